#include "sim/scene/scripted_board.h"

#include <algorithm>

namespace scene {

namespace {

using board::kCarWiring;

// Encoder edges of a frame come this far apart from its SI pulse on: ten of them end 88,000 cycles later,
// before count 260 even at the shortest tick period (260 x 450 = 117,000 cycles).
constexpr uint64_t kEdgeSpacing = 8'000;
// The button is held 1 ms.
constexpr uint64_t kButtonHold = 48'000;

// Floor and line brightness of the scripted picture, and the width of a drawn line in samples.
constexpr double kFloor = 0.7;
constexpr double kLine = 0.12;
constexpr int kLineWidth = 4;

// FTM channel value register: CnSC at 0x0C + 8n, CnV after it.
constexpr uint32_t cnv(unsigned n) {
  return 0x10u + 8u * n;
}
constexpr uint32_t kGpioPdor = 0x00;

bool onLine(int sample, int position) {
  return position != 0 && sample >= position - kLineWidth / 2 && sample < position + kLineWidth / 2;
}

}  // namespace

ScriptedBoard::ScriptedBoard(chip::Chip& chip, const Script& script)
    : chip_(chip),
      script_(script),
      board_(chip),
      button_(chip, kCarWiring.button),
      encoder_(chip, kCarWiring.encoder),
      receiver_(chip, kCarWiring.rcSteering, kCarWiring.rcDrive),
      release_([this] { button_.release(); }) {
  board_.camera().setExposureIndependent(true);
  board_.accelerometer().setSampleOnStatusRead(true);
  board_.accelerometer().setSource([this](uint64_t) {
    if (script_.accelerations.empty()) {
      return board::Acceleration{0, 0, 1};
    }
    const size_t i = std::min(sample_, script_.accelerations.size() - 1);
    ++sample_;
    return script_.accelerations[i];
  });
  chip_.onPinChange(kCarWiring.camera.si, [this](chip::Pin, bool level) {
    if (level) {
      frameStart();
    }
  });
  for (const uint8_t bit : {2, 3}) {
    chip_.onPinChange(chip::Pin{chip::Port::D, bit}, [this](chip::Pin, bool) { ++ptdChanges_; });
  }
}

void ScriptedBoard::train(board::RcChannel& channel, const Pulses& pulses) {
  if (pulses.period == 0) {
    channel.hold(false);
  } else {
    channel.setPulses(pulses.high, pulses.period - pulses.high);
  }
}

void ScriptedBoard::frameStart() {
  // The first SI pulse starts the first readout; each later one follows a frame's processing.
  if (siPulses_ > 0) {
    outputs_.push_back(readOutputs());
    ptdChanges_ = 0;
    if (onFrameDone_) {
      onFrameDone_(framesDone());
    }
  }
  const size_t index = static_cast<size_t>(siPulses_);
  ++siPulses_;
  if (index >= script_.frames.size()) {
    return;  // past the script: the last picture stays, nothing else happens
  }
  const FrameEvents& events = script_.frames[index];
  const View view = events.view;
  // Sample n is sensor pixel n - 1.
  board_.camera().setScene([view](int pixel) {
    const int sample = pixel + 1;
    return onLine(sample, view.right) || onLine(sample, view.centre) || onLine(sample, view.left) ? kLine
                                                                                                  : kFloor;
  });
  if (events.encoderEdges > 0) {
    encoder_.emitEdges(static_cast<uint64_t>(events.encoderEdges), kEdgeSpacing);
  }
  if (events.pressButton) {
    button_.press();
    chip_.clock().schedule(release_, chip_.now() + kButtonHold);
  }
  if (!events.console.empty()) {
    board_.host().send(events.console);
  }
  if (events.drive) {
    train(receiver_.drive(), *events.drive);
  }
  if (events.steering) {
    train(receiver_.steering(), *events.steering);
  }
}

FrameOutputs ScriptedBoard::readOutputs() {
  FrameOutputs out;
  out.servoCompare = chip_.ftm1().read(cnv(1), 4);
  out.motorCompare1 = chip_.ftm0().read(cnv(1), 4);
  out.motorCompare2 = chip_.ftm0().read(cnv(2), 4);
  const auto mux = [this](chip::Pin pin) {
    return (chip_.port(pin.port).read(4u * pin.number, 4) >> 8) & 0x7u;
  };
  out.motorMux = mux(kCarWiring.rightMotor.forward) | mux(kCarWiring.leftMotor.forward) << 4 |
                 mux(kCarWiring.rightMotor.reverse) << 8 | mux(kCarWiring.leftMotor.reverse) << 12;
  const uint32_t ptb = chip_.gpio(chip::Port::B).read(kGpioPdor, 4);
  const uint32_t ptd = chip_.gpio(chip::Port::D).read(kGpioPdor, 4);
  out.outputLevels = ((ptb >> 2) & 0x3u) | ((ptd >> 2) & 0x3u) << 2;
  out.ptdChanges = ptdChanges_;
  return out;
}

}  // namespace scene
