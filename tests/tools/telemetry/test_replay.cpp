// Replaying a recorded file to the browsers: the frames' times on the link, the counts at each frame, and
// pause, step, jump and play as a browser sees them.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "tools/telemetry/replay.h"

namespace {

using namespace linecar::telemetry;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The frames are encoded one after another with nothing between them. An encoded frame is 157
// bytes, which gives the ends at 157, 314 and 471 used in these tests.
Bytes frames(std::initializer_list<int> counters) {
  Bytes out;
  for (const int c : counters) {
    Frame f;
    f.counter = static_cast<uint8_t>(c);
    const auto b = encodeFrame(f);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// The kind and index of each event a browser was given: "frame 3", "status", "reset".
std::vector<std::string> seen(StreamHub::Client& client) {
  std::vector<std::string> events, out;
  client.take(events, 0ms);
  for (const std::string& e : events) {
    // "event: " is 7 characters, so with the first line break at 12 the name is the 5 characters
    // "frame".
    const std::string name = e.substr(7, e.find('\n') - 7);
    const std::size_t index = e.find("\"index\":");
    // The key with its quotes and colon is 8 characters, and the number runs up to the next comma:
    // "index":3, gives "frame 3". An event without the key keeps its bare name.
    out.push_back(
        index == std::string::npos ? name : name + " " + e.substr(index + 8, e.find(',', index) - index - 8));
  }
  return out;
}

TEST(Recording, TimesOnTheLinkAndCountsAtEachFrame) {
  Bytes stream = Bytes{0x00, 0x1E, 0x2F};
  // The gap at counter 2 is what makes one lost frame at the third frame; the three bytes in front
  // of the first count as skipped.
  const Bytes good = frames({0, 1, 3});
  stream.insert(stream.end(), good.begin(), good.end());
  stream.insert(stream.end(), good.begin(), good.begin() + 10);  // a frame cut off by the end
  const Recording r = Recording::decode(stream);
  ASSERT_EQ(r.frames.size(), 3u);
  // 10 bits a byte make 11520 bytes a second. The first frame ends at byte 3 + 157 = 160, about
  // 13.9 ms in: the skipped bytes take link time too.
  EXPECT_DOUBLE_EQ(r.timeOf(0), (3 + 157) / 11520.0)
      << "its last byte's arrival at 115200 bit/s, 10 bits a byte";
  EXPECT_DOUBLE_EQ(r.timeOf(2), (3 + 3 * 157) / 11520.0);
  EXPECT_EQ(r.countsAfter[0].goodFrames, 1u);
  EXPECT_EQ(r.countsAfter[0].skippedBytes, 3u);
  EXPECT_EQ(r.countsAfter[0].bytes, 160u) << "read so far, not the whole file";
  EXPECT_EQ(r.countsAfter[1].lostFrames, 0u);
  EXPECT_EQ(r.countsAfter[2].lostFrames, 1u);
  EXPECT_EQ(r.cutBytes, 10u);
  // The total takes in the skipped and the cut bytes as well: 3 + 471 + 10 = 484.
  EXPECT_EQ(r.counts.bytes, stream.size());
}

// A recording with its index is paced by the index: the times the frames were received, not the link's.
TEST(Recording, TimesFromItsIndexWhenItHasOne) {
  Bytes stream = Bytes{0x00};
  const Bytes good = frames({0, 1, 2});
  stream.insert(stream.end(), good.begin(), good.end());
  // The leading byte moves the frame ends to 158, 315 and 472, which these entries name. By the
  // link the first frame would come at 158 / 11520, about 0.014 s, so 1.5 can come from the index
  // alone.
  RecordingTimes times{"model", {{158, 1.5}, {315, 1.52}, {472, 1.6}}};
  const Recording r = Recording::decode(stream, times);
  ASSERT_TRUE(r.timed());
  EXPECT_DOUBLE_EQ(r.timeOf(0), 1.5);
  EXPECT_DOUBLE_EQ(r.timeOf(2), 1.6);
  times.frames.pop_back();
  EXPECT_FALSE(Recording::decode(stream, times).timed()) << "an index cut short times no frame";
  EXPECT_FALSE(Recording::decode(stream).timed());
}

TEST(RecordingTimes, WrittenAsFramesComeAndCutWithTheRecording) {
  const std::string bin = testing::TempDir() + "linecar_replay_times.bin";
  {
    TimesWriter w(bin, "host");
    w.add(157, 0.0);
    w.add(314, 0.02);
    w.add(471, 0.05);
    // Closing at 314 bytes keeps the entries that end there or before and drops the one at 471, so
    // that 315 finds nothing below.
    w.close(314);
  }
  const std::optional<RecordingTimes> t = readTimes(bin);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->clock, "host");
  ASSERT_EQ(t->frames.size(), 2u);
  EXPECT_EQ(t->at(1), 0.0) << "the first entry at or after the frame's end";
  EXPECT_EQ(t->at(314), 0.02);
  EXPECT_FALSE(t->at(315)) << "past the index";
  EXPECT_FALSE(readTimes(bin + ".none")) << "no index: no times";
}

TEST(RecordingTimes, AnIndexThatIsNoneIsRefusedWithItsLine) {
  const std::string bin = testing::TempDir() + "linecar_replay_bad.bin";
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"157 0.1\n", ".times:1: not an index of frame times"},
      {"linecar-telemetry times, model clock\n157 x\n", ".times:2: '157 x' is not END SECONDS"},
      {"linecar-telemetry times, model clock\n157\n", ".times:2: '157' is not END SECONDS"},
      {"linecar-telemetry times, model clock\n157 -1\n", ".times:2: '157 -1' is not END SECONDS"},
      {"linecar-telemetry times, model clock\n314 0.1\n157 0.2\n", ".times:3: an entry goes back"},
      {"linecar-telemetry times, model clock\n157 0.2\n314 0.1\n", ".times:3: an entry goes back"},
  };
  for (const auto& c : cases) {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // readTimes opens it.
    std::ofstream(bin + ".times") << c.text;
    try {
      readTimes(bin);
      ADD_FAILURE() << c.text;
    } catch (const TimesError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST(Recording, FrameRateOfBackToBackFrames) {
  Bytes stream;
  for (int i = 0; i < 200; ++i) {
    const Bytes f = frames({i});
    stream.insert(stream.end(), f.begin(), f.end());
  }
  const Recording r = Recording::decode(stream);
  EXPECT_EQ(r.rateAt(0), 0.0) << "one frame has no rate";
  // 157 bytes at 11520 a second give about 73.4 frames a second, with 10 frames behind this one as
  // with 199.
  EXPECT_NEAR(r.rateAt(10), 11520.0 / 157, 1e-9);
  EXPECT_NEAR(r.rateAt(199), 11520.0 / 157, 1e-9);
}

class ReplayTest : public testing::Test {
 protected:
  ReplayTest() : recording_(Recording::decode(frames({0, 1, 2, 3, 4, 5, 6, 7}))), hub_(64, 64) {}
  Recording recording_;
  StreamHub hub_;
};

TEST_F(ReplayTest, StepAndSeekWhilePaused) {
  // No thread calls run here: the replay moves inside handle, so its events are queued by the time
  // handle returns.
  Replay replay(recording_, hub_, 1, true);
  const auto browser = hub_.join("b", 4);
  EXPECT_EQ(replay.handle({ReplayRequest::Action::Step}), std::nullopt);
  EXPECT_EQ(replay.handle({ReplayRequest::Action::Step}), std::nullopt);
  EXPECT_EQ(seen(*browser), (std::vector<std::string>{"frame 0", "status", "frame 1", "status"}));
  // The position counts the frames already sent, which makes it the index of the next one.
  EXPECT_EQ(replay.state().position, 2u);
  EXPECT_EQ(replay.state().counts.goodFrames, 2u);

  EXPECT_EQ(replay.handle({ReplayRequest::Action::Seek, 5}), std::nullopt);
  // Even a jump forward, from 2 to 5, resets the browser and sends the frames from 0 again.
  EXPECT_EQ(seen(*browser), (std::vector<std::string>{"reset", "frame 0", "frame 1", "frame 2", "frame 3",
                                                      "frame 4", "status"}))
      << "the frames before the new place, then where it is";
  EXPECT_TRUE(replay.state().paused) << "a jump keeps the replay paused";
  EXPECT_EQ(replay.handle({ReplayRequest::Action::Step}), std::nullopt);
  EXPECT_EQ(seen(*browser), (std::vector<std::string>{"frame 5", "status"}));

  EXPECT_NE(replay.handle({ReplayRequest::Action::Seek, 9}), std::nullopt) << "past the end of 8 frames";
  EXPECT_EQ(replay.state().position, 6u) << "a refused jump leaves the place";
  EXPECT_EQ(replay.handle({ReplayRequest::Action::Seek, 8}), std::nullopt) << "the end itself";
  EXPECT_EQ(replay.state().counts.goodFrames, 8u);
}

TEST_F(ReplayTest, PlaysEveryFrameInOrderAndEndsWithTheFileCounts) {
  Replay replay(recording_, hub_, 1000);
  const auto browser = hub_.join("b", 4);
  std::atomic<bool> stop = false;
  std::thread player([&] { replay.run([&] { return stop.load(); }); });
  std::vector<std::string> events;
  // Polls until a status is the newest event, which is expected after the last frame. The 10 s
  // bound turns missing events into a failed comparison below.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       (events.empty() || events.back() != "status") && std::chrono::steady_clock::now() < until;) {
    const std::vector<std::string> more = seen(*browser);
    events.insert(events.end(), more.begin(), more.end());
    std::this_thread::sleep_for(1ms);
  }
  // run learns of the stop through its callback, so the flag is set before the join that waits for
  // run to return.
  stop = true;
  player.join();
  EXPECT_EQ(events, (std::vector<std::string>{"frame 0", "frame 1", "frame 2", "frame 3", "frame 4",
                                              "frame 5", "frame 6", "frame 7", "status"}));
  EXPECT_EQ(replay.state().counts.goodFrames, 8u);
  EXPECT_FALSE(replay.state().paused);
}

}  // namespace
