// The real image, linecar_fw, booted on the emulated core with the board's devices: reset path and clock
// start-up into main, the frame cycle with its 128 samples a frame, exposure control stepping the tick
// period frame by frame in soft double, telemetry frames out of UART1, the stack inside its region, and
// the image driving the car along a straight lane in the closed loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "emu/emulator.h"
#include "sim/board/car_board.h"
#include "sim/board/push_button.h"
#include "sim/chip/chip.h"
#include "sim/chip/ftm_regs.h"
#include "sim/world/closed_loop.h"
#include "sim/world/track.h"

namespace {

constexpr uint64_t kMillisecond = 48'000;
constexpr int kTicksPerFrame = 271;
constexpr int kSamplesPerFrame = 128;
constexpr size_t kFrameSize = 157;

// CRC-16/CCITT-FALSE (polynomial 0x1021, from 0xFFFF, most significant bit first), bit by bit.
uint16_t crc16(const uint8_t* bytes, size_t count) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < count; ++i) {
    crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000u) != 0 ? (crc << 1) ^ 0x1021u : crc << 1);
    }
  }
  return crc;
}

const linecar::emu::ElfImage& firmware() {
  static const linecar::emu::ElfImage image = linecar::emu::ElfImage::load(LINECAR_FW_ELF);
  return image;
}

using Frame = std::array<uint8_t, kFrameSize>;

// The frames in a byte stream that may begin or end inside one: BOF, DEOF 156 bytes later, a matching CRC.
std::vector<Frame> intactFrames(const std::vector<uint8_t>& bytes) {
  std::vector<Frame> frames;
  for (size_t i = 0; i + kFrameSize <= bytes.size();) {
    const uint8_t* f = bytes.data() + i;
    if (f[0] == 0x1E && f[156] == 0x1F && ((f[154] << 8) | f[155]) == crc16(f + 1, 152)) {
      frames.emplace_back();
      std::copy(f, f + kFrameSize, frames.back().begin());
      i += kFrameSize;
    } else {
      ++i;
    }
  }
  return frames;
}

class FirmwareImage : public ::testing::Test {
 protected:
  uint64_t entries(const char* handler) const {
    for (const linecar::emu::HandlerFigures& h : emulator.handlers()) {
      if (h.name == handler) {
        return h.entries;
      }
    }
    return 0;
  }
  // The tick period (PIT channel 2 LDVAL) each time it changes, until `frames` frames have passed.
  std::vector<uint32_t> periodsOverFrames(uint64_t frames) {
    std::vector<uint32_t> periods;
    while (board.camera().frames() < frames) {
      emulator.run(kMillisecond / 4);
      const uint32_t ldval = chip.pit().ldval(2);
      if (ldval != 0 && (periods.empty() || periods.back() != ldval)) {
        periods.push_back(ldval);
      }
    }
    return periods;
  }

  linecar::chip::Chip chip;
  linecar::board::CarBoard board{chip};
  linecar::emu::Emulator emulator{chip, firmware()};
};

TEST_F(FirmwareImage, ResetPathReachesMainWithThePllRunningAndDataCopied) {
  ASSERT_TRUE(emulator.runTo(firmware().symbol("main").address, 10 * kMillisecond));
  EXPECT_EQ(emulator.read<uint32_t>("SystemCoreClock"), 48'000'000u);
  const uint8_t mcgS = static_cast<uint8_t>(chip.read(0x40064006u, 1));
  EXPECT_EQ((mcgS >> 2) & 3u, 3u) << "MCG_S CLKST: MCGOUT from the PLL";
  EXPECT_NE(mcgS & 0x40u, 0u) << "MCG_S LOCK0";
}

// Every even tick up to count 254 starts a conversion (a write of ADC0_SC1A), 128 in each frame of 271 ticks;
// the camera sees one SI pulse per frame.
TEST_F(FirmwareImage, FramesRunWith128ConversionsEach) {
  board.camera().setScene([](int) { return 0.5; });
  chip.startTrace();
  emulator.run(200 * kMillisecond);
  const uint64_t ticks = entries("PIT2_IRQHandler");
  const uint64_t frames = ticks / kTicksPerFrame;
  const uint64_t partial = ticks % kTicksPerFrame;
  ASSERT_GE(frames, 5u);
  EXPECT_EQ(board.camera().frames(), frames + (partial > 2 ? 1 : 0));
  const auto conversions =
      std::count_if(chip.trace().begin(), chip.trace().end(),
                    [](const linecar::chip::Access& a) { return a.write && a.address == 0x4003B000u; });
  // InitADC's own write starts one more.
  EXPECT_EQ(static_cast<uint64_t>(conversions),
            1 + frames * kSamplesPerFrame + std::min<uint64_t>((partial + 1) / 2, kSamplesPerFrame));
  EXPECT_LE(emulator.stackHighWater(), emulator.stackSize()) << "the stack stayed inside its region";
}

// The waits on UART1 S1 (uart_putchar, uart_getchar) and I2C0 S (i2c_wait) read registers whose reads
// repeat, so the pass that would confirm a fixed point, the first closed-form passes of the counting wait,
// and the first pass of uart_getchar's loop after each interrupt (its frame back as stacked) are counted
// without being run; an interrupt that comes in before any instruction ran since the last return stacks the
// registers that return wrote without reading them. Console commands come in while the main loop waits for
// them, at moments that drift against the handlers. With the chip tracing, every pass runs on the core: the
// figures, the model time and the telemetry must be the same either way.
TEST_F(FirmwareImage, WaitsKnownFromRepeatingStatusReadsCountAsIfRun) {
  struct Run {
    linecar::chip::Chip chip;
    linecar::board::CarBoard board{chip};
    linecar::emu::Emulator emulator{chip, firmware()};
  };
  Run known, ran;
  ran.chip.startTrace();
  for (Run* r : {&known, &ran}) {
    r->board.camera().setScene([](int pixel) { return pixel < 64 ? 0.25 : 0.75; });
    for (uint64_t slice = 0; slice < 24; ++slice) {
      r->emulator.run(5 * kMillisecond + 997 * slice);
      r->board.host().send(slice % 2 == 0 ? "1" : "0");
    }
  }
  ASSERT_FALSE(known.chip.readRepeats(0x4006B004u, 1) == ran.chip.readRepeats(0x4006B004u, 1));
  EXPECT_EQ(known.emulator.instructions(), ran.emulator.instructions());
  EXPECT_EQ(known.emulator.executedCycles(), ran.emulator.executedCycles());
  EXPECT_EQ(known.emulator.skippedCycles(), ran.emulator.skippedCycles());
  EXPECT_EQ(known.chip.now(), ran.chip.now());
  EXPECT_EQ(known.board.host().receivedBytes(), ran.board.host().receivedBytes());
  // The RAM too, the exception frames left below the stack pointer among it.
  EXPECT_TRUE(known.emulator.readMemory(linecar::emu::kSramBase, linecar::emu::kSramSize) ==
              ran.emulator.readMemory(linecar::emu::kSramBase, linecar::emu::kSramSize));
  const std::vector<linecar::emu::FunctionFigures> a = known.emulator.functions();
  const std::vector<linecar::emu::FunctionFigures> b = ran.emulator.functions();
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(a[i].name);
    EXPECT_EQ(a[i].name, b[i].name);
    EXPECT_EQ(a[i].calls, b[i].calls);
    EXPECT_EQ(a[i].instructions, b[i].instructions);
    EXPECT_EQ(a[i].cycles, b[i].cycles);
  }
  const auto wait = std::find_if(a.begin(), a.end(), [](const auto& f) { return f.name == "i2c_wait"; });
  ASSERT_NE(wait, a.end());
  EXPECT_GT(wait->instructions, 0u) << "the accelerometer was read";
}

// Each processing tick sends one 157-byte frame: BOF, the raw line, the fields, the counter, a CRC over
// offsets 1..152, DEOF; counters follow each other.
TEST_F(FirmwareImage, EveryFrameSendsOneIntactTelemetryFrameOnUart1) {
  board.camera().setExposureIndependent(true);
  // ADC codes 60 for the sensor's pixels 0..63, 190 for the rest; sample n is pixel n - 1.
  board.camera().setScene([](int pixel) { return (pixel < 64 ? 60.5 : 190.5) / 256.0; });
  emulator.run(150 * kMillisecond);
  const std::vector<uint8_t> bytes = board.host().receivedBytes();
  const std::vector<Frame> frames = intactFrames(bytes);
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames.size(), bytes.size() / kFrameSize) << "every whole frame is intact";
  for (size_t n = 0; n < frames.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(frames[n][153], static_cast<uint8_t>(n)) << "frame counter";
    EXPECT_EQ(frames[n][1 + 10], 60);
    EXPECT_EQ(frames[n][1 + 100], 190);
  }
}

// "1" from the host makes the console loop select the edge mask: the following frames carry only 0x00 and
// 0xFF, with the first and last three pixels 0x00; "0" brings the raw line back.
TEST_F(FirmwareImage, ConsoleCommandsSwitchTheTelemetryImage) {
  board.camera().setExposureIndependent(true);
  board.camera().setScene([](int pixel) { return (pixel / 16 % 2 == 0 ? 50.5 : 200.5) / 256.0; });
  // Frames that began after the command went through: a frame of 157 bytes lasts 13.6 ms, a period 19 ms.
  auto framesAfter = [this](const char* command) {
    board.host().send(command);
    emulator.run(40 * kMillisecond);
    board.host().clearReceived();
    emulator.run(60 * kMillisecond);
    return intactFrames(board.host().receivedBytes());
  };
  emulator.run(30 * kMillisecond);
  const std::vector<Frame> edges = framesAfter("1");
  const std::vector<Frame> raw = framesAfter("0");

  ASSERT_GE(edges.size(), 2u);
  int marked = 0;
  for (size_t i = 0; i < 128; ++i) {
    const uint8_t pixel = edges.back()[1 + i];
    EXPECT_TRUE(pixel == 0x00 || pixel == 0xFF) << "pixel " << i << ": " << int{pixel};
    EXPECT_TRUE(pixel == 0x00 || (i >= 3 && i <= 124)) << "pixel " << i;
    marked += pixel == 0xFF ? 1 : 0;
  }
  EXPECT_GT(marked, 0) << "the stripes have edges";
  ASSERT_GE(raw.size(), 2u);
  EXPECT_EQ(raw.back()[1 + 20], 200) << "sample 20 is pixel 19, in the second stripe";
}

// The cross-compiled image steers as the host build does: the push-button sets the car going, and it keeps
// to the middle of the straight 0.44 m lane for two seconds.
TEST_F(FirmwareImage, DrivesTheStraightLaneInItsMiddle) {
  linecar::world::ClosedLoop loop(chip, board.camera(), linecar::world::Track::named("straight"));
  linecar::board::PushButton button(chip);
  linecar::chip::Event press([&button] { button.press(); });
  linecar::chip::Event release([&button] { button.release(); });
  chip.clock().schedule(press, 50 * kMillisecond);
  chip.clock().schedule(release, 100 * kMillisecond);
  double worstOffset = 0.0;
  for (int step = 0; step < 200; ++step) {
    emulator.run(10 * kMillisecond);
    worstOffset = std::fmax(worstOffset, std::fabs(loop.car().pose().position.y));
  }
  EXPECT_GT(loop.car().pose().position.x, 2.0) << "two seconds at over 1 m/s";
  EXPECT_LT(worstOffset, 0.05);
  EXPECT_LE(emulator.stackHighWater(), emulator.stackSize());
}

// setServo runs in thread mode and in the port C handler, which may preempt it at any instruction. The
// test asks, at every instruction of main's setServo(0) (the call that fills the scale cache: MOD 7500,
// where reset left the cache at 0), what a setServo(25) preempting it there would write. Halted there, the
// core calls setServo(25) as a handler would and returns into main's first instruction (run once, at
// reset); then registers, RAM and the compare register are put back, so the outer call goes on as in a free
// run. Interrupts stay masked meanwhile: the injected calls are the only preemption. Every nested call must
// write the undisturbed compare value, (25 + 518) x 7500 / 6900 = 590. With the cache's MOD and scale stored
// one after the other and nothing for a reader to check, the call preempting between the two stores took
// the new MOD with the old scale and wrote 0.
TEST_F(FirmwareImage, SetServoPreemptingAScaleUpdateAnywhereWritesTheRightPulse) {
  using linecar::emu::CoreRegister;
  constexpr uint32_t kFtm1C1v = linecar::chip::ftm_regs::kFtm1Base + linecar::chip::ftm_regs::cnv(1);
  constexpr uint32_t kUnwritten = 0xFFFF;
  const uint32_t servo = firmware().symbol("setServo").address;
  const uint32_t trampoline = firmware().symbol("main").address;
  ASSERT_TRUE(emulator.runTo(servo, 20 * kMillisecond)) << "main's setServo(0)";
  const uint32_t back = emulator.coreRegister(CoreRegister::kLr) & ~1u;
  ASSERT_EQ(chip.ftm1().activeMod(), 7500u);
  ASSERT_EQ(emulator.coreRegister(CoreRegister::kPrimask), 0u);
  emulator.setCoreRegister(CoreRegister::kPrimask, 1);

  struct Saved {
    std::array<uint32_t, 16> core;  // r0 .. r12, sp, lr, pc
    uint32_t xpsr, cnv;
    std::vector<uint8_t> ram;
  } saved{};
  const auto preempt = [&] {
    for (int r = 0; r < 16; ++r) {
      saved.core[r] = emulator.coreRegister(static_cast<CoreRegister>(r));
    }
    saved.xpsr = emulator.coreRegister(CoreRegister::kXpsr);
    saved.ram = emulator.readMemory(linecar::emu::kSramBase, linecar::emu::kSramSize);
    saved.cnv = chip.peek(kFtm1C1v, 4);
    chip.debugWrite(kFtm1C1v, kUnwritten, 4);
    emulator.setCoreRegister(CoreRegister::kSp, (saved.core[13] - 32) & ~7u);  // below the frame, aligned
    emulator.setCoreRegister(CoreRegister::kR0, 25);
    emulator.setCoreRegister(CoreRegister::kLr, trampoline | 1u);
    emulator.setCoreRegister(CoreRegister::kPc, servo | 1u);
  };
  std::string wrong;  // the preempted places where the nested call wrote another value
  const auto putBack = [&] {
    if (const uint32_t written = chip.peek(kFtm1C1v, 4); written != 590u) {
      char item[48];
      std::snprintf(item, sizeof item, " 0x%X: %u", saved.core[15], written);
      wrong += item;
    }
    emulator.writeMemory(linecar::emu::kSramBase, saved.ram.data(), linecar::emu::kSramSize);
    chip.debugWrite(kFtm1C1v, saved.cnv, 4);
    for (int r = 0; r < 16; ++r) {
      emulator.setCoreRegister(static_cast<CoreRegister>(r), saved.core[r]);
    }
    emulator.setCoreRegister(CoreRegister::kXpsr, saved.xpsr);
  };

  int preempted = 0;
  bool nested = false;
  bool returned = false;
  // Every halt is a step: stepping on through the nested call, rather than running it, keeps the
  // emulator's hooks as they are (a change of hooks translates the code again).
  class Stepper : public linecar::emu::Debugger {
   public:
    explicit Stepper(std::function<void(const linecar::emu::DebugStop&)> f) : f_(std::move(f)) {}
    linecar::emu::Resume halted(const linecar::emu::DebugStop& stop) override {
      f_(stop);
      return linecar::emu::Resume::kStep;
    }
    bool poll() override { return false; }

   private:
    std::function<void(const linecar::emu::DebugStop&)> f_;
  } debugger([&](const linecar::emu::DebugStop& stop) {
    if (returned) {
      return;  // the steps until the run stops
    }
    if (nested) {
      if (stop.pc == trampoline) {
        putBack();
        nested = false;
      }
    } else if (stop.pc == back) {
      returned = true;
      emulator.setCoreRegister(CoreRegister::kPrimask, 0);
      emulator.requestStop();
    } else if (preempted == 0 || stop.pc != saved.core[15]) {  // the step after a put-back halts there
      preempt();
      nested = true;
      ++preempted;
    }
  });
  emulator.attachDebugger(&debugger);
  emulator.requestHalt();
  emulator.run(20 * kMillisecond);
  emulator.attachDebugger(nullptr);

  ASSERT_TRUE(returned) << "main's setServo(0) returned";
  EXPECT_GT(preempted, 500) << "every instruction of the call, the soft-double division's among them";
  EXPECT_EQ(wrong, "") << "pc: compare value written";
  EXPECT_EQ(chip.peek(kFtm1C1v, 4), 563u) << "main's own call: straight ahead";
}

struct Exposure {
  double brightness;
  double factor;
};

class FirmwareExposure : public FirmwareImage, public ::testing::WithParamInterface<Exposure> {};

// A line too bright shortens the period by 10 % a frame until it is below the 48000/96 bound, a dark one
// lengthens it until it is above 48000/36; each step truncates a double product, as the host computes it.
TEST_P(FirmwareExposure, StepsThePeriodFrameByFramePastItsBound) {
  const Exposure c = GetParam();
  board.camera().setExposureIndependent(true);
  board.camera().setScene([&c](int) { return c.brightness; });
  std::vector<uint32_t> expected{857};
  while (c.factor < 1.0 ? expected.back() > 48000u / 96 : expected.back() < 48000u / 36) {
    expected.push_back(static_cast<uint32_t>(static_cast<double>(expected.back()) * c.factor));
  }
  EXPECT_EQ(periodsOverFrames(expected.size() + 3), expected);
}

INSTANTIATE_TEST_SUITE_P(FirmwareImage, FirmwareExposure,
                         ::testing::Values(Exposure{1.0, 0.9}, Exposure{0.0, 1.1}));

}  // namespace
