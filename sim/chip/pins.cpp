#include "pins.h"

#include "gpio.h"
#include "port.h"

namespace chip {

std::string pinName(Pin pin) {
  return std::string("PT") + static_cast<char>('A' + static_cast<int>(pin.port)) + std::to_string(pin.number);
}

void Pins::connect(std::array<PortModel*, kPorts> ports, std::array<GpioModel*, kPorts> gpios) {
  ports_ = ports;
  gpios_ = gpios;
}

std::optional<PinOutput> Pins::drivenOutput(Pin pin) const {
  const int p = static_cast<int>(pin.port);
  const unsigned mux = ports_[p]->mux(pin.number);
  if (mux == 1) {
    const uint32_t bit = 1u << pin.number;
    if ((gpios_[p]->pddr() & bit) != 0) {
      return PinOutput{(gpios_[p]->pdor() & bit) != 0};
    }
    return std::nullopt;
  }
  const State& s = state(pin);
  if (const OutputSource& f = s.functions[mux]; mux >= 2 && f) {
    return f();
  }
  return std::nullopt;
}

PinOutput Pins::output(Pin pin) const {
  if (auto out = drivenOutput(pin)) {
    return *out;
  }
  return PinOutput{level(pin)};
}

bool Pins::level(Pin pin) const {
  // drivenOutput()'s order, without building a PinOutput: every GPIO write of a pin comes here.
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
  if (s.driven) {
    return *s.driven;
  }
  return port.pullEnabled(pin.number) && port.pullUp(pin.number);
}

void Pins::drive(Pin pin, bool level) {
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

void Pins::setFunctionOutput(Pin pin, unsigned mux, OutputSource source) {
  state(pin).functions.at(mux) = std::move(source);
  refresh(pin);
}

void Pins::refresh(Pin pin) {
  if (ports_[0] == nullptr) {
    return;
  }
  const bool now = level(pin);
  State& s = state(pin);
  if (now == s.level) {
    return;
  }
  s.level = now;
  ports_[static_cast<int>(pin.port)]->levelChanged(pin.number, now);
  for (const Listener& listener : s.listeners) {
    listener(pin, now);
  }
}

void Pins::refreshPort(Port port) {
  for (uint8_t n = 0; n < 32; ++n) {
    refresh(Pin{port, n});
  }
}

}  // namespace chip
