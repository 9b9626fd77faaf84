// The stack measures of an emulated run, from painted RAM: RAM from the end of .bss to the top of the stack
// holds kPaint at reset; the lowest word no longer holding it is the deepest the stack went. Measured per
// context on request: at every exception entry and return the painted RAM below the stack pointer is scanned
// for the deepest word written since the last look, credited to the context that ran, and painted again.
//
// An observer of the emulator's exception entries and returns; it keeps, per entry it was told of, only the
// stack pointer before the exception frame (where that context's use is measured from).
#ifndef LINECAR_EMU_STACK_WATCH_H
#define LINECAR_EMU_STACK_WATCH_H

#include <cstdint>
#include <string>
#include <vector>

namespace linecar::emu {

// The most stack a context used: bytes from where it started (the stack pointer before its exception frame,
// the frame included; the top of the stack for thread mode) to the deepest word it wrote itself.
struct StackUse {
  int exception = 0;  // 0: thread mode
  std::string name;
  uint32_t bytes = 0;
};

class StackWatch {
 public:
  static constexpr uint32_t kPaint = 0xC5C5C5C5u;

  // The RAM at `base` (host memory `ram`, `size` bytes) that the stack lies in.
  StackWatch(uint8_t* ram, uint32_t base, uint32_t size) : ram_(ram), ramBase_(base), ramSize_(size) {}
  // Paints [bottom, top) (bottom rounded up to a word); `limit`: the stack region's lower end, 0 if unknown.
  // False when the range is not inside the RAM.
  bool paint(uint32_t bottom, uint32_t top, uint32_t limit);

  uint32_t top() const { return top_; }
  uint32_t size() const { return limit_ != 0 ? top_ - limit_ : 0; }
  // Bytes below the top of the stack that were ever written.
  uint32_t highWater() const;

  void measurePerContext();
  // An exception entry with the stack pointer `sp` before its frame.
  void entered(int exception, uint32_t sp) {  // inline: at every entry
    if (perContext_) {
      note(open_.empty() ? 0 : open_.back().exception, open_.empty() ? top_ : open_.back().base, sp, sp);
    }
    open_.push_back(Open{exception, sp});
  }
  // The entry just made turned out to be another exception's (a late arrival), on the same frame.
  void replaced(int exception) { open_.back().exception = exception; }
  // The innermost entry returned; `sp`: the stack pointer at its frame, before the unstacking.
  void returned(uint32_t sp);
  // Per context that ran since measurePerContext, its deepest own use (names left empty); `sp`: the stack
  // pointer now.
  std::vector<StackUse> use(uint32_t sp) const;

 private:
  struct Open {
    int exception;
    uint32_t base;  // the stack pointer before the exception frame
  };
  uint32_t word(uint32_t address) const;
  // The lowest word in [bottom, top) that no longer holds the paint, `top` when all do.
  uint32_t lowestWritten(uint32_t bottom, uint32_t top) const;
  void note(int context, uint32_t base, uint32_t sp, uint32_t top);

  uint8_t* ram_;
  uint32_t ramBase_;
  uint32_t ramSize_;
  uint32_t top_ = 0;
  uint32_t limit_ = 0;
  uint32_t paintBottom_ = 0;
  bool perContext_ = false;
  uint32_t lowestSeen_ = 0xFFFFFFFFu;  // the lowest word written before a scan painted it again
  std::vector<uint32_t> deepest_;      // by exception number, 0 for thread mode
  std::vector<Open> open_;
};

}  // namespace linecar::emu

#endif
