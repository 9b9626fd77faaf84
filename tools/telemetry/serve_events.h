// The server-sent events that carry the decoded stream to the browser page, as JSON in their data lines.
//   hello  what the input is and which controls apply (sent first)
//   frame  one decoded frame with its time, the line positions and the counts after it
//   status the counts and the frame rate, the replay's place and whether it is paused
//   reset  the stream starts over at another place; frames before the new place follow
#ifndef LINECAR_TOOLS_TELEMETRY_SERVE_EVENTS_H
#define LINECAR_TOOLS_TELEMETRY_SERVE_EVENTS_H

#include <cstdint>
#include <string>

#include "tools/telemetry/decoder.h"
#include "tools/telemetry/frame.h"

namespace linecar::telemetry {

enum class InputKind { Port, File, Stdin };

struct StreamInfo {
  InputKind kind = InputKind::Stdin;
  std::string name;          // device or file
  uint64_t totalFrames = 0;  // of a replayed file
  double speed = 1;          // of a replayed file
  bool timed = true;         // the frames' times are receive times (false: a recording without its index)
};

struct StreamState {
  Counts counts;
  double framesPerSecond = 0;
  uint64_t position = 0;  // a replay's next frame
  bool paused = false;
};

// One frame as it goes out: `index` counts the frames of the stream from 0, `time` is seconds since the
// stream began (host receive time, or a recording's transmission time). The event also carries whether the
// image looks like the edge mask and the line positions that the car's own extraction finds in a raw line.
struct FrameEvent {
  const Frame& frame;
  uint64_t index = 0;
  double time = 0;
  const Counts& counts;
  double framesPerSecond = 0;
};

// True when the image is the car's edge mask rather than the raw line: only 0 and 255, and the three pixels
// at each end that the edge kernel never reaches are 0.
bool carriesEdgeMask(const Frame& frame);

std::string helloEvent(const StreamInfo& info);
std::string frameEvent(const FrameEvent& event);
std::string statusEvent(const StreamState& state);
std::string resetEvent();

// RFC 4648 base64, which carries the 128 pixels in 172 characters.
std::string base64(const uint8_t* bytes, std::size_t size);

}  // namespace linecar::telemetry

#endif
