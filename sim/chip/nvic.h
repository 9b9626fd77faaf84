// NVIC: enable, pending, active and priority state of the 46 peripheral interrupt lines.
//
// Peripherals drive a line per interrupt; a line that goes high sets the interrupt pending, and an
// interrupt whose line is still high when its handler returns is pending again (a level interrupt such as a
// PORT flag or an ADC result that was not read). The CPU side (the host dispatcher or the emulator) asks for
// the most urgent enabled pending interrupt and activates and deactivates it around the handler. Priorities
// keep their upper four bits; every bit is a preemption bit (AIRCR PRIGROUP 0).
#ifndef LINECAR_SIM_CHIP_NVIC_H
#define LINECAR_SIM_CHIP_NVIC_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "peripheral.h"

namespace linecar::chip {

inline constexpr int kIrqCount = 46;
// Execution priority of thread mode with nothing active: below every configurable priority.
inline constexpr int kThreadPriority = 256;

class NvicModel : public Peripheral {
 public:
  NvicModel();
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

  // Inline: peripherals report their line at every change of their flags, mostly with no new edge.
  void setLine(int irq, bool level) {
    checkIrq(irq);
    driveLine(irq, level);
  }
  bool enabled(int irq) const { return bit(enabled_, irq); }
  bool pending(int irq) const { return bit(pending_, irq); }
  bool active(int irq) const { return bit(active_, irq); }
  uint8_t priority(int irq) const { return priority_[irq]; }

  // The enabled, pending interrupt of the most urgent priority (lowest number first among equals).
  std::optional<int> mostUrgentPending() const {
    return urgent_ >= 0 ? std::optional<int>(urgent_) : std::nullopt;
  }
  // The priority of mostUrgentPending(), or kThreadPriority + 1 (less urgent than anything) without one.
  int urgentPriority() const { return urgentPriority_; }
  // The most urgent priority among the active interrupts, or kThreadPriority.
  int activePriority() const { return activePriority_; }
  // The core's execution priority: that of the active interrupts, raised by BASEPRI (a nonzero value masks
  // every priority at or below its own; only its upper four bits exist) and by PRIMASK (everything
  // configurable masked). The one rule of what may preempt, for the host dispatcher and the emulated core
  // alike.
  int executionPriority(bool primask, uint8_t basepri) const {
    const int masked = (basepri & 0xF0u) != 0 ? std::min(activePriority_, static_cast<int>(basepri & 0xF0u))
                                              : activePriority_;
    return primask ? 0 : masked;
  }
  // The most urgent pending interrupt preempts what runs now.
  bool preempts(bool primask, uint8_t basepri) const {
    return urgentPriority_ < executionPriority(primask, basepri);
  }
  void activate(int irq) {
    checkIrq(irq);
    activateLine(irq);
  }
  void deactivate(int irq) {
    checkIrq(irq);
    deactivateLine(irq);
  }
  // Pending again without an edge: an entry that a late arrival displaced (ExceptionModel).
  void pend(int irq);

 private:
  friend class ExceptionModel;  // its interrupts come from here and are lines that exist
  // Inline, as both run at every entry and return.
  void activateLine(int irq) {
    const Lines mask = Lines{1} << irq;
    pending_ &= ~mask;
    active_ |= mask;
    activePriority_ = std::min<int>(activePriority_, priority_[irq]);
    if (irq == urgent_) {
      updateUrgent();  // any other waiting interrupt was less urgent and still waits
    }
  }
  void deactivateLine(int irq) {
    const Lines mask = Lines{1} << irq;
    active_ &= ~mask;
    if ((line_ & mask) != 0) {
      pending_ |= mask;
    }
    updateActivePriority();
    consider(irq);  // pending again, or made pending while it ran
  }
  // One bit per line, IRQ n in bit n.
  using Lines = uint64_t;
  static bool bit(Lines lines, int irq) { return ((lines >> irq) & 1u) != 0; }
  static void checkIrq(int irq) {
    if (irq < 0 || irq >= kIrqCount) {
      noLine(irq);
    }
  }
  [[noreturn]] static void noLine(int irq);
  friend class IrqLine;
  // setLine for a line that exists (an IrqLine's, checked when it was made).
  void driveLine(int irq, bool level) {
    const Lines mask = Lines{1} << irq;
    if (!level) {
      line_ &= ~mask;
      return;
    }
    if ((line_ & mask) != 0) {
      return;  // high already: no edge
    }
    line_ |= mask;
    if ((pending_ & mask) == 0) {
      pending_ |= mask;
      consider(irq);
    }
  }
  // The CPU side asks after every register access; the state changes far less often. So both answers are
  // kept: update() computes them anew after a register write (enable, pending, priority state);
  // interrupts that become pending, and activation and return, change them by what they change.
  void update();
  // `irq` has become pending or inactive: it is the most urgent now if it waits (enabled, pending, not
  // active) and is more urgent than the one so far, or as urgent with a lower number.
  void consider(int irq) {
    const int p = priority_[irq];
    if (bit(enabled_ & pending_ & ~active_, irq) &&
        (p < urgentPriority_ || (p == urgentPriority_ && irq < urgent_))) {
      urgent_ = irq;
      urgentPriority_ = p;
    }
  }
  // Inline up to the search, which with one interrupt at a time, as mostly, finds nothing to search.
  void updateUrgent() {
    if ((enabled_ & pending_ & ~active_) == 0) {
      urgent_ = -1;
      urgentPriority_ = kThreadPriority + 1;
    } else {
      findUrgent();
    }
  }
  void updateActivePriority() {
    if (active_ == 0) {
      activePriority_ = kThreadPriority;
    } else {
      findActivePriority();
    }
  }
  void findUrgent();
  void findActivePriority();
  Lines enabled_ = 0;
  Lines pending_ = 0;
  Lines active_ = 0;
  Lines line_ = 0;
  std::array<uint8_t, kIrqCount> priority_{};
  int urgent_ = -1;
  int urgentPriority_ = kThreadPriority + 1;
  int activePriority_ = kThreadPriority;
};

// A peripheral's interrupt line into the NVIC (IRQ `irq`), which the peripheral alone drives: a direct
// call, as peripherals report their line at every change of their flags, and the NVIC hears of it only when
// its level changes (mostly it does not).
class IrqLine {
 public:
  IrqLine(NvicModel& nvic, int irq) : nvic_(&nvic), irq_(irq) { NvicModel::checkIrq(irq); }
  void operator()(bool level) {
    if (level != level_) {
      level_ = level;
      nvic_->driveLine(irq_, level);
    }
  }

 private:
  NvicModel* nvic_;
  int irq_;
  bool level_ = false;  // the level last driven (low out of reset)
};

// SCB: identification, interrupt control and the system exception priorities. Moving the vector table
// (VTOR) and the fault status registers' behaviour are not modelled.
class ScbModel : public Peripheral {
 public:
  ScbModel();
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  uint8_t systemPriority(unsigned index) const { return shp_[index]; }

 private:
  std::array<uint8_t, 12> shp_{};
  uint32_t aircr_ = 0;
  uint32_t scr_ = 0;
  uint32_t ccr_ = 0x200;  // STKALIGN
  uint32_t shcsr_ = 0;
  uint32_t cpacr_ = 0;
};

}  // namespace linecar::chip

#endif
