/*
 * Resolves a pin's level from its multiplexer setting, the GPIO registers, registered peripheral
 * outputs and attached devices, and reports changes. Whoever alters one of these inputs stores it
 * and has refresh() called, which compares the resolved level with the last one reported and, if
 * they differ, tells the PORT block first and the listeners after it. connect() must come before
 * level() or output(), which use the block pointers unchecked.
 */
#include "pins.h"

#include "gpio.h"
#include "port.h"

namespace linecar::chip {

std::string pinName(Pin pin) {
  return std::string("PT") + static_cast<char>('A' + static_cast<int>(pin.port)) + std::to_string(pin.number);
}

void Pins::connect(std::array<PortModel*, kPorts> ports, std::array<GpioModel*, kPorts> gpios) {
  ports_ = ports;
  gpios_ = gpios;
}

PinOutput Pins::output(Pin pin) const {
  // level()'s order, with the waveform of a peripheral output: the motors' inputs at every world step.
  const int p = static_cast<int>(pin.port);
  const PortModel& port = *ports_[p];
  const unsigned mux = port.mux(pin.number);
  const State& s = state(pin);
  if (mux == 1) {
    const uint32_t bit = 1u << pin.number;
    if ((gpios_[p]->pddr() & bit) != 0) {
      return PinOutput{(gpios_[p]->pdor() & bit) != 0};
    }
  } else if (const OutputSource& f = s.functions[mux]; mux >= 2 && f) {
    return f();
  }
  return PinOutput{inputLevel(port, s, pin.number)};
}

// Inline in refresh(), which every GPIO write of a pin calls.
[[gnu::always_inline]] inline bool Pins::levelOf(Pin pin) const {
  // output()'s order, without building a PinOutput.
  const int p = static_cast<int>(pin.port);
  const PortModel& port = *ports_[p];
  const unsigned mux = port.mux(pin.number);
  const State& s = state(pin);
  if (mux == 1) {
    const uint32_t bit = 1u << pin.number;
    if ((gpios_[p]->pddr() & bit) != 0) {
      return (gpios_[p]->pdor() & bit) != 0;
    }
  } else if (const OutputSource& f = s.functions[mux]; mux >= 2 && f) {
    return f().level;
  }
  return inputLevel(port, s, pin.number);
}

bool Pins::level(Pin pin) const {
  return levelOf(pin);
}

bool Pins::inputLevel(const PortModel& port, const State& s, unsigned number) {
  if (s.driven) {
    return *s.driven;
  }
  return port.pullEnabled(number) && port.pullUp(number);
}

void Pins::drive(Pin pin, bool level) {
  // Kept even while a chip output holds the pin; it shows once the pin becomes an input.
  state(pin).driven = level;
  refresh(pin);
}

void Pins::release(Pin pin) {
  state(pin).driven.reset();
  refresh(pin);
}

void Pins::onChange(Pin pin, Listener listener) {
  state(pin).listeners.push_back(std::move(listener));
}

void Pins::onRise(Pin pin, Listener listener) {
  state(pin).riseListeners.push_back(std::move(listener));
}

void Pins::setFunctionOutput(Pin pin, unsigned mux, OutputSource source) {
  // at() throws std::out_of_range for a mux above 7.
  state(pin).functions.at(mux) = std::move(source);
  refresh(pin);
}

void Pins::refresh(Pin pin) {
  // connect() sets all ports together, so the first stands for the rest. Before that s.level stays
  // as it was, and a later refresh() still finds the change.
  if (ports_[0] == nullptr) {
    return;
  }
  const bool now = levelOf(pin);
  State& s = state(pin);
  if (now == s.level) {
    return;
  }
  // Stored before anyone is told, so that a refresh() from within a listener does not report the
  // same change again.
  s.level = now;
  ports_[static_cast<int>(pin.port)]->levelChanged(pin.number, now);
  for (const Listener& listener : s.listeners) {
    listener(pin, now);
  }
  if (now) {
    for (const Listener& listener : s.riseListeners) {
      listener(pin, now);
    }
  }
}

void Pins::refreshPort(Port port) {
  for (uint8_t n = 0; n < 32; ++n) {
    refresh(Pin{port, n});
  }
}

}  // namespace linecar::chip
