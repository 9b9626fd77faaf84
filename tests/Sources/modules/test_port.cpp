// Pin interrupts through the chip model: receiver pulse trains on PTC8 and PTD4 measured by the receiver
// tick, the wheel encoder with the velocity window, the push-button, and flags that match no branch.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "MK20D5.h"
#include "Sources/common.h"
#include "Sources/drivers/pit/pit.h"
#include "Sources/modules/drive.h"
#include "Sources/modules/logger.h"
#include "Sources/modules/port.h"
#include "tests/support/frame_cycle_rig.h"
#include "tests/support/sensing_rig.h"

namespace {

using linecar::board::RcChannel;
using linecar::chip::Pin;
using linecar::chip::Port;
using linecar::test::InputsRig;

constexpr int kPit0 = 30, kPit2 = 32, kPortC = 42, kPortD = 43;
// One receiver tick is one cycle of the 48 MHz clock; the tables give high and low times in the units of
// their ratios, and a scale of 960 makes 75 : 1000 a 1.5 ms pulse in a 21.5 ms period.
constexpr uint64_t kScale = 960;
// A command no ratio of the tables gives: a value the handlers leave alone stays at it.
constexpr char kUntouched = 33;

// Starts pulses at rest with a rising edge now, and stops in the middle of the first high phase (that
// rising edge ends no measured period: it evaluates the counts from before).
void startPulses(InputsRig& car, RcChannel& channel, uint64_t high, uint64_t low) {
  channel.setPulses(high, low);
  car.idleFor(high / 2);
}

// Starts pulses and runs `periods` whole periods: the rising edge that ends the last one has acted.
void runPeriods(InputsRig& car, RcChannel& channel, uint64_t high, uint64_t low, int periods) {
  startPulses(car, channel, high, low);
  car.idleFor(static_cast<uint64_t>(periods) * (high + low));
}

struct RatioCase {
  uint64_t high, low;  // in ratio units
  int command;         // kUntouched: no command
};

TEST(SteeringChannel, HighOverLowGivesTheServoCommandInsideTheWindowOnly) {
  const RatioCase cases[] = {
      {75, 1000, 0},           {90, 1000, 75},
      {60, 1000, -75},         {50, 1000, -124},  // single precision: 0.05000000075 lies just above 0.05
      {100, 1000, kUntouched},                    // 0.1000000015 is not below 0.1
      {51, 1000, -120},        {99, 1000, 119},
      {40, 1000, kUntouched},  {120, 1000, kUntouched},
  };
  for (const RatioCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.high << " : " << c.low);
    InputsRig car;
    startPulses(car, car.receiver().steering(), c.high * kScale, c.low * kScale);
    setServo(kUntouched);
    car.idleFor((c.high + c.low) * kScale);
    EXPECT_EQ(logSteer, static_cast<char>(c.command));
    EXPECT_EQ(msTickerSteer, 0u) << "reset by the rising edge";
    EXPECT_EQ(mssSteer, 0);
  }
}

TEST(DriveChannel, HighOverLowGivesBothWantedSpeedsAndStopsOutsideTheWindows) {
  const RatioCase cases[] = {
      {75, 1000, 0},  // neutral band
      {60, 1000, -75},    {90, 1000, 75},   {100, 1000, 125},
      {70, 1000, 0},  // at the band edges the single-precision ratios lie outside both windows
      {80, 1000, 0},      {495, 10000, 0},   // 0.0494999997 lies below 0.0495
      {50, 1000, -124},   {104, 1000, 127},  // 145 is limited to 127 rather than wrapping to reverse
      {1049, 10000, 127}, {105, 1000, 127},  // 0.1049999967 is still inside
      {106, 1000, 0},     {40, 1000, 0},
  };
  for (const RatioCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.high << " : " << c.low);
    InputsRig car;
    // 495 : 10000 at a scale of 96 keeps the period near 20 ms; the exact quotient is the same.
    const uint64_t scale = c.low == 10000 ? kScale / 10 : kScale;
    startPulses(car, car.receiver().drive(), c.high * scale, c.low * scale);
    setEngine(kUntouched, kUntouched);
    car.idleFor((c.high + c.low) * scale);
    EXPECT_EQ(wantedSpeedL, static_cast<char>(c.command));
    EXPECT_EQ(wantedSpeedR, static_cast<char>(c.command));
    EXPECT_EQ(msTickerDrive, 0u);
    EXPECT_EQ(mssDrive, 0);
  }
}

TEST(ReceiverChannels, AFallingEdgeRecordsTheHighTimeAndNothingElse) {
  InputsRig car;
  runPeriods(car, car.receiver().steering(), 90 * kScale, 1000 * kScale, 1);
  runPeriods(car, car.receiver().drive(), 90 * kScale, 1000 * kScale, 1);
  setServo(kUntouched);
  setEngine(kUntouched, kUntouched);
  car.chip().startTrace();
  car.idleFor(90 * kScale / 2 + 1000);  // past both falling edges
  EXPECT_EQ(mssSteer, 90 * static_cast<int>(kScale)) << "one tick per 48 MHz cycle";
  EXPECT_EQ(msTickerSteer, 90 * kScale) << "the ticks since the rising edge, as the handler read them";
  EXPECT_EQ(mssDrive, 90 * static_cast<int>(kScale));
  EXPECT_EQ(msTickerDrive, 90 * kScale);
  EXPECT_EQ(logSteer, kUntouched);
  for (const linecar::chip::Access& a : car.chip().trace()) {
    EXPECT_FALSE(a.write && a.address == 0x40039018u) << "no setServo: FTM1 C1V written";
  }
  EXPECT_EQ(wantedSpeedL, kUntouched);
  EXPECT_EQ(wantedSpeedR, kUntouched);
}

TEST(ReceiverChannels, BothMeasureWhileTheProcessingTickHoldsPriorityOne) {
  InputsRig car;
  NVIC_SetPriority(PIT2_IRQn, 1);
  runPeriods(car, car.receiver().steering(), 90 * kScale, 1000 * kScale, 1);
  runPeriods(car, car.receiver().drive(), 90 * kScale, 1000 * kScale, 1);
  ASSERT_EQ(logSteer, 75);
  ASSERT_EQ(wantedSpeedL, 75);
  // The processing tick (frame cycle, priority 1) runs for longer than two receiver periods: the test
  // holds the execution priority at 1 as that handler does, so only priority 0 is taken meanwhile.
  car.chip().nvic().activate(kPit2);
  car.receiver().steering().setPulses(85 * kScale, 1000 * kScale);  // 0.085: 50
  car.receiver().drive().setPulses(60 * kScale, 1000 * kScale);     // -75
  const uint64_t driveEntries = car.rig().cpu().entries(kPortD);
  uint64_t driveEdges = 0;
  car.chip().onPinChange({Port::D, 4}, [&](Pin, bool) { ++driveEdges; });
  car.idleFor(3 * 1085 * kScale);
  EXPECT_EQ(logSteer, 50) << "the steering pulse was measured during the processing tick";
  EXPECT_EQ(wantedSpeedL, -75) << "the drive pulse was measured during the processing tick";
  EXPECT_EQ(wantedSpeedR, -75);
  EXPECT_EQ(car.rig().cpu().entries(kPortD) - driveEntries, driveEdges)
      << "one handler run per drive edge: none merged behind the processing tick";
  car.chip().nvic().deactivate(kPit2);
}

// The frame cycle's own processing tick (telemetry and line extraction, about 14 ms) with the receiver
// pulsing on one channel: 0.09 (75) until the first rising edge inside the processing tick, 0.085 (50) from
// the next one on, periods of 5.4 ms, so whole periods fit into the processing tick. The pin set-up and
// priorities are the bring-up's.
TEST(ReceiverChannels, BothMeasureWholePulsesDuringTheFrameCyclesProcessingTick) {
  struct Case {
    const char* name;
    Pin pin;
    RcChannel& (*channel)(linecar::board::RcReceiver&);
    char (*command)();
  };
  const Case cases[] = {
      {"steering",
       {Port::C, 8},
       [](linecar::board::RcReceiver& r) -> RcChannel& { return r.steering(); },
       [] { return logSteer; }},
      {"drive",
       {Port::D, 4},
       [](linecar::board::RcReceiver& r) -> RcChannel& { return r.drive(); },
       [] { return wantedSpeedL; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    linecar::test::FrameCycleRig car;
    car.runFrame();
    ASSERT_NE(c.command(), 50) << "what the frame leaves is not the command looked for";
    linecar::board::RcReceiver receiver(car.chip());
    car.rig().run(
        [] {
          DisableInterrupts;
          PORTC->PCR[8] = 0x010B0114;
          PORTD->PCR[4] = 0x010B0114;
          NVIC_EnableIRQ(PORTC_IRQn);
          NVIC_EnableIRQ(PORTD_IRQn);
          receiver_tick_init();
          NVIC_SetPriority(PORTC_IRQn, 0);
          NVIC_SetPriority(PORTD_IRQn, 0);
          EnableInterrupts;
        },
        1'000'000);
    constexpr uint64_t kK = 240;
    struct Edge {
      bool rising, inProcessing;
      char commandBefore;
    };
    std::vector<Edge> edges;
    bool switched = false;
    RcChannel& channel = c.channel(receiver);
    car.chip().onPinChange(c.pin, [&](Pin, bool level) {
      const bool inProcessing = car.chip().nvic().active(kPit2) && counter == 260;
      edges.push_back({level, inProcessing, c.command()});
      if (level && inProcessing && !switched) {
        channel.setPulses(85 * kK, 1000 * kK);
        switched = true;
      }
    });
    channel.setPulses(90 * kK, 1000 * kK);
    car.runFrame();
    car.runFrame();
    ASSERT_TRUE(switched);
    // A falling edge, a rising edge and a falling edge, all inside one processing tick, after the switch:
    // the rising edge's command is there at the second falling edge.
    bool measured = false;
    for (size_t i = 0; i + 2 < edges.size(); ++i) {
      const Edge &a = edges[i], &b = edges[i + 1], &e = edges[i + 2];
      if (!a.rising && b.rising && !e.rising && a.inProcessing && b.inProcessing && e.inProcessing &&
          e.commandBefore == 50) {
        measured = true;
      }
    }
    EXPECT_TRUE(measured) << "no command from a pulse measured during the processing tick";
  }
}

TEST(ReceiverChannels, ASilenceLongerThanTheTickSpanGivesNoCommandFromAWrappedCount) {
  constexpr uint64_t kSpan = uint64_t{1} << 24;  // 349.5 ms of ticks
  constexpr uint64_t kHigh = 90 * kScale, kLow = 1000 * kScale;
  constexpr uint64_t kMs = 48'000;
  struct Case {
    const char* name;
    Pin pin;
    RcChannel& (*channel)(InputsRig&);
    char (*command)();  // what the channel last commanded
    char silent;        // what a rising edge after the silence leaves
  };
  const Case cases[] = {
      {"steering",
       {Port::C, 8},
       [](InputsRig& car) -> RcChannel& { return car.receiver().steering(); },
       [] { return logSteer; },
       kUntouched},
      // The drive channel stops on a rising edge without a ratio in a window, as for any such edge.
      {"drive",
       {Port::D, 4},
       [](InputsRig& car) -> RcChannel& { return car.receiver().drive(); },
       [] { return wantedSpeedL; },
       0},
  };
  // The silence from the last rising edge to the next is one counter span and one period, 371.3 ms. Where
  // the pulses start after a velocity window has closed decides how many windows close in it: four, or
  // exactly three, the fewest that a silence longer than the span can see.
  struct Silence {
    uint64_t startAfterWindow;
    uint64_t windows;
  };
  const Silence silences[] = {{0, 4}, {70 * kMs, 3}};
  for (const Case& c : cases) {
    for (const Silence& silence : silences) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << silence.windows << " windows");
      InputsRig car;
      car.runHandlers(kPit0, 1);
      car.idleFor(silence.startAfterWindow);
      uint64_t lastRise = 0;
      car.chip().onPinChange(c.pin, [&](Pin, bool level) { lastRise = level ? car.chip().now() : lastRise; });
      RcChannel& channel = c.channel(car);
      runPeriods(car, channel, kHigh, kLow, 2);
      ASSERT_EQ(c.command(), 75);
      car.idleFor(kHigh);  // past the falling edge: the receiver goes quiet, its output low
      channel.hold(false);
      setServo(kUntouched);
      setEngine(kUntouched, kUntouched);
      const uint64_t windowsBefore = car.rig().cpu().entries(kPit0);
      // The next rising edge comes one counter span after the one that would end a normal period: the
      // wrapped count gives exactly the last period again, 0.09.
      car.idleFor(lastRise + kSpan + kHigh + kLow - car.chip().now());
      startPulses(car, channel, kHigh, kLow);
      EXPECT_EQ(car.rig().cpu().entries(kPit0) - windowsBefore, silence.windows);
      EXPECT_EQ(c.command(), c.silent) << "no command from the wrapped count";
      car.idleFor(kHigh + kLow);
      EXPECT_EQ(c.command(), 75) << "the next whole period is measured again";
    }
  }
}

TEST(PortC, SeveralFlagsAtOnceOrAnUnhandledPinChangeNothingButAreCleared) {
  InputsRig car;
  runPeriods(car, car.receiver().steering(), 90 * kScale, 1000 * kScale, 1);
  car.receiver().steering().hold(true);
  const unsigned tickerBefore = msTickerSteer;
  setServo(kUntouched);
  // An encoder edge and a steering edge in the same instant.
  car.encoder().edge();
  car.receiver().steering().hold(false);
  car.idleFor(100);
  EXPECT_EQ(odometryL, 0u);
  EXPECT_EQ(velocityCounter, 0u);
  EXPECT_EQ(mssSteer, 0) << "the falling edge was not measured";
  EXPECT_EQ(msTickerSteer, tickerBefore);
  EXPECT_EQ(logSteer, kUntouched);
  EXPECT_EQ(car.chip().port(Port::C).isfr(), 0u);
  // PTC5 has an interrupt but no role.
  const uint64_t entries = car.rig().cpu().entries(kPortC);
  car.chip().drivePin({Port::C, 5}, true);
  car.idleFor(100);
  EXPECT_EQ(car.rig().cpu().entries(kPortC), entries + 1);
  EXPECT_EQ(car.chip().port(Port::C).isfr(), 0u);
  EXPECT_EQ(odometryL, 0u);
  EXPECT_EQ(wantedSpeedL, 0);
}

TEST(WheelEncoder, EveryEdgeCountsAndTheWindowGivesEdgesPerSecond) {
  InputsRig car;
  car.runHandlers(kPit0, 1);
  car.encoder().emitEdges(37, 48'000);  // 37 edges, 1 ms apart, inside one 100 ms window
  car.runHandlers(kPit0, 1);
  EXPECT_EQ(velocity, 370u);
  EXPECT_EQ(velocityCounter, 0u);
  EXPECT_EQ(odometryL, 37u);
  EXPECT_EQ(car.encoder().edges(), 37u);
  odometryL = 24;                          // the steering decision presets it at a segment boundary
  car.encoder().setEdgeInterval(480'000);  // 100 edges a second
  car.runHandlers(kPit0, 2);
  EXPECT_EQ(velocity, 100u);
  EXPECT_GE(odometryL, 24u + 19u);
}

TEST(PushButton, SetsBothWantedSpeedsOnItsFallingEdgeOnly) {
  InputsRig car;
  car.button().press();
  car.idleFor(100);
  EXPECT_EQ(wantedSpeedL, 80);
  EXPECT_EQ(wantedSpeedR, 80);
  setEngine(0, 0);
  const uint64_t entries = car.rig().cpu().entries(kPortC);
  car.button().release();
  car.idleFor(100);
  EXPECT_EQ(car.rig().cpu().entries(kPortC), entries) << "a rising edge on PTC4 raises no interrupt";
  EXPECT_EQ(wantedSpeedL, 0);
}

}  // namespace
