// What linecar-telemetry --serve costs the decoding thread per frame on this machine: turning a frame into
// its event (with the line positions of the car's own extraction) and handing it to the browsers' queues,
// with browsers that keep up and with browsers whose queues are full. The car sends at most 73.4 frames/s.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "tools/telemetry/serve_events.h"
#include "tools/telemetry/serve_hub.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<linecar::telemetry::Frame> makeFrames(int n) {
  std::mt19937 random(1);
  std::vector<linecar::telemetry::Frame> frames(static_cast<std::size_t>(n));
  for (linecar::telemetry::Frame& f : frames) {
    f.image.fill(200);  // a light floor with two dark lines that wander
    const int at = static_cast<int>(random() % 40);
    for (int i = 0; i < 4; ++i) {
      f.image[static_cast<std::size_t>(10 + at + i)] = 20;
      f.image[static_cast<std::size_t>(80 + at + i)] = 20;
    }
  }
  return frames;
}

template <typename F>
double framesPerSecond(int n, F&& each) {
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
      each(i);
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return n / best;
}

}  // namespace

int main() {
  constexpr int kFrames = 20000;
  const std::vector<linecar::telemetry::Frame> frames = makeFrames(kFrames);
  const linecar::telemetry::Counts counts;
  std::vector<std::string> events(kFrames);
  const double format = framesPerSecond(kFrames, [&](int i) {
    events[static_cast<std::size_t>(i)] =
        linecar::telemetry::frameEvent({.frame = frames[static_cast<std::size_t>(i)], .counts = counts});
  });
  std::printf("--serve, per frame on the decoding thread (best of 5 runs of %d frames):\n", kFrames);
  std::printf("  frame event with line positions: %9.0f frames/s (%zu bytes each)\n", format,
              events[0].size());
  for (const bool keepingUp : {true, false}) {
    linecar::telemetry::StreamHub hub(1024, 600);
    std::vector<std::shared_ptr<linecar::telemetry::StreamHub::Client>> browsers;
    for (int b = 0; b < 4; ++b) {
      browsers.push_back(hub.join("bench", 16));
    }
    std::vector<std::string> taken;
    const double publish = framesPerSecond(kFrames, [&](int i) {
      hub.publish(events[static_cast<std::size_t>(i)], true);
      if (keepingUp) {
        for (const auto& b : browsers) {
          taken.clear();
          b->take(taken, std::chrono::milliseconds(0));
        }
      }
    });
    std::printf("  publish to 4 browsers %s: %9.0f frames/s\n",
                keepingUp ? "that keep up (their takes included)" : "whose queues are full", publish);
  }
}
