// The chip's pins as devices see them.
//
// A pin carries the output of whatever its PORT multiplexer selects: the GPIO data latch while MUX is 1 and
// its data-direction bit is set, a peripheral output (timer channel, UART transmitter) when that function is
// selected and registered here; otherwise it is an input, at the level a device drives or its pull resistor
// holds (an undriven pin without pull reads low). Every change of level is reported to the pin's PORT block,
// which detects interrupt edges, and to the listeners that devices attach.
#ifndef LINECAR_SIM_CHIP_PINS_H
#define LINECAR_SIM_CHIP_PINS_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace linecar::chip {

enum class Port : uint8_t { A, B, C, D, E };
inline constexpr int kPorts = 5;

struct Pin {
  Port port;
  uint8_t number;
  bool operator==(const Pin&) const = default;
};
std::string pinName(Pin pin);  // "PTC8"

// What an output drives: a steady level, or a PWM waveform of `period` cycles that is high for `high`.
struct PinOutput {
  bool level = false;
  uint64_t period = 0;
  uint64_t high = 0;
  bool isPwm() const { return period != 0; }
};

class PortModel;
class GpioModel;

class Pins {
 public:
  using Listener = std::function<void(Pin, bool level)>;
  using OutputSource = std::function<PinOutput()>;

  void connect(std::array<PortModel*, kPorts> ports, std::array<GpioModel*, kPorts> gpios);

  // Device side.
  void drive(Pin pin, bool level);
  void release(Pin pin);
  bool level(Pin pin) const;
  PinOutput output(Pin pin) const;
  void onChange(Pin pin, Listener listener);
  // A listener of the rising edges only (a clock input): a falling edge calls nothing.
  void onRise(Pin pin, Listener listener);

  // Peripheral side: the output of function `mux` on `pin`; call refresh() when it changes.
  void setFunctionOutput(Pin pin, unsigned mux, OutputSource source);
  void refresh(Pin pin);
  void refreshPort(Port port);

 private:
  struct State {
    std::optional<bool> driven;
    bool level = false;
    std::vector<Listener> listeners;
    std::vector<Listener> riseListeners;
    std::array<OutputSource, 8> functions;  // by the PORT multiplexer's 3-bit MUX field
  };
  State& state(Pin pin) { return states_[static_cast<int>(pin.port)][pin.number]; }
  const State& state(Pin pin) const { return states_[static_cast<int>(pin.port)][pin.number]; }
  bool levelOf(Pin pin) const;
  // A pin that no chip output drives: the device's level, or its pull (low without one).
  static bool inputLevel(const PortModel& port, const State& s, unsigned number);

  std::array<std::array<State, 32>, kPorts> states_{};
  std::array<PortModel*, kPorts> ports_{};
  std::array<GpioModel*, kPorts> gpios_{};
};

}  // namespace linecar::chip

#endif
