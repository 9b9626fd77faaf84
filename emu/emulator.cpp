#include "emu/emulator.h"

#include "sim/chip/host_cpu.h"

#include <unicorn/unicorn.h>

#include "emu/debug_agent.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
// Unicorn 2.1 keeps one 32-byte block from uc_open for good (uc_close does not give it back). LeakSanitizer
// reads its default suppressions from this function in every program that runs the emulator; only leaks
// whose stack lies in unicorn's library are suppressed, the project's own stay errors.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libunicorn.so\n";
}
#endif

namespace linecar::emu {
namespace {

constexpr uint32_t kThumbBit = 1u << 24;
constexpr uint32_t kStackAlignBit = 1u << 9;  // stacked xPSR: the frame was moved down 4 bytes to 8-align
constexpr uint32_t kItBits = 0x0600FC00u;
constexpr uint32_t kIpsrMask = 0x1FFu;
constexpr uint32_t kFlagBits = 0xF0000000u;  // N, Z, C, V
constexpr uint32_t kWfi = 0xBF30u;
constexpr int kFirstIrq = chip::kFirstIrqException;
// Unicorn reports a return through an EXC_RETURN value in handler mode as this CPU exception.
constexpr uint32_t kExceptionExit = 8;
constexpr uint32_t kSupervisorCall = 2;
constexpr uint32_t kBreakpoint = 7;

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) {
    throw Fault(std::string("unicorn: ") + what + ": " + uc_strerror(err));
  }
}

const char* accessKind(int type) {
  switch (type) {
    case UC_MEM_READ_UNMAPPED:
      return "read of unmapped memory";
    case UC_MEM_WRITE_UNMAPPED:
      return "write to unmapped memory";
    case UC_MEM_FETCH_UNMAPPED:
      return "instruction fetch from unmapped memory";
    case UC_MEM_WRITE_PROT:
      return "write to flash";
    case UC_MEM_FETCH_PROT:
      return "instruction fetch from non-executable memory";
    default:
      return "invalid memory access";
  }
}

}  // namespace

Emulator::Emulator(chip::Chip& chip, const ElfImage& image)
    : chip_(chip),
      clock_(chip.clock()),
      image_(image),
      memory_(std::make_unique<Memory>()),
      exceptions_(chip.nvic()),
      account_(chip.clock()),
      handlerFigures_(kExceptionEntryCycles, kExceptionReturnCycles, account_.ran()),
      functionFigures_(image),
      blocks_(memory_->flash, kFlashSize, memory_->sram, kSramBase, kSramSize, functionFigures_),
      stack_(memory_->sram, kSramBase, kSramSize) {
  for (size_t i = 0; i < batch_.size(); ++i) {
    batchAt_[i] = &batch_[i];
  }
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "open");
  try {
    setUp();
  } catch (...) {
    uc_close(uc_);  // the destructor does not run for an object that was never made
    throw;
  }
}

std::string Emulator::unicornVersion() {
  unsigned major = 0;
  unsigned minor = 0;
  const unsigned version = uc_version(&major, &minor);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string((version >> 8) & 0xFFu);
}

void Emulator::setUp() {
  // UC_MODE_MCLASS would be a Cortex-M33; the model must be chosen before the first mapping.
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "select the Cortex-M4");
  // Host memory behind flash and SRAM: exception frames and figures need no call into unicorn.
  check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, memory_->flash),
        "map flash");
  check(uc_mem_map_ptr(uc_, kSramBase, kSramSize, UC_PROT_ALL, memory_->sram), "map SRAM");
  check(uc_mmio_map(uc_, kPeripheralBase, kPeripheralSize, onMmioRead, &peripherals_, onMmioWrite,
                    &peripherals_),
        "map the peripherals");
  check(uc_mmio_map(uc_, kSystemBase, kSystemSize, onMmioRead, &system_, onMmioWrite, &system_),
        "map the system control space");
  // No exit address: runs end only when a hook stops them.
  check(uc_ctl_exits_enable(uc_), "enable exits");
  check(uc_ctl_set_exits(uc_, nullptr, 0), "clear exits");
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(onBlock), this, 1, 0), "block hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(onInterrupt), this, 1, 0), "intr hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(onInvalidAccess), this, 1, 0),
        "invalid access hook");
  program();
}

Emulator::~Emulator() {
  uc_close(uc_);
}

void Emulator::program() {
  std::memset(memory_->flash, 0xFF, kFlashSize);  // erased flash: what the image does not cover reads 0xFF
  for (const Segment& s : image_.segments()) {
    if (s.loadAddress < kFlashBase || s.loadAddress - kFlashBase + s.bytes.size() > kFlashSize) {
      throw ImageError(image_.name() + ": a segment of " + std::to_string(s.bytes.size()) + " bytes at " +
                       hex(s.loadAddress) + " lies outside the 128 KiB flash");
    }
    std::memcpy(memory_->flash + (s.loadAddress - kFlashBase), s.bytes.data(), s.bytes.size());
  }
  if (const auto f = image_.find("Default_Handler")) {
    defaultHandler_ = f->address;
    blocks_.stopAt(f->address);
  }
  const uint32_t initialSp = memoryWord(0);
  const uint32_t resetVector = memoryWord(4);
  const uint32_t stackTop = image_.find("__StackTop") ? image_.symbol("__StackTop").address : initialSp;
  const auto limit = image_.find("__StackLimit");
  const uint32_t stackLimit = limit ? limit->address : 0;
  // Paint from the end of .bss (newlib's crt0 needs __bss_end__), else from the stack's lower limit.
  const auto bssEnd = image_.find("__bss_end__");
  const uint32_t paintBottom = bssEnd ? bssEnd->address : stackLimit;
  if (!stack_.paint(paintBottom, stackTop, stackLimit)) {
    throw ImageError(image_.name() + ": the stack (" + hex(paintBottom) + ".." + hex(stackTop) +
                     ") is not inside the SRAM");
  }

  setReg(UC_ARM_REG_MSP, initialSp);
  setReg(UC_ARM_REG_PC, resetVector | 1u);
  if ((resetVector & 1u) == 0) {
    fail("the reset vector " + hex(resetVector) + " has no Thumb bit");
  }
}

uint32_t Emulator::reg(int id) const {
  uint32_t value = 0;
  uc_reg_read(uc_, id, &value);
  return value;
}

void Emulator::setReg(int id, uint32_t value) {
  uc_reg_write(uc_, id, &value);
}

void Emulator::readBatch(const int* ids, int count) {
  uc_reg_read_batch(uc_, const_cast<int*>(ids), batchAt_.data(), count);
}

void Emulator::writeBatch(const int* ids, int count) {
  uc_reg_write_batch(uc_, const_cast<int*>(ids), batchAt_.data(), count);
}

uint8_t* Emulator::host(uint32_t address, uint32_t size) const {
  if (address - kFlashBase <= kFlashSize && size <= kFlashSize - (address - kFlashBase)) {
    return memory_->flash + (address - kFlashBase);
  }
  if (address - kSramBase <= kSramSize && size <= kSramSize - (address - kSramBase)) {
    return memory_->sram + (address - kSramBase);
  }
  return nullptr;
}

uint32_t Emulator::memoryWord(uint32_t address) const {
  const uint8_t* at = host(address, 4);
  if (at == nullptr) {
    fail("the word at " + hex(address) + " is not in flash or SRAM");
  }
  uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

uint32_t Emulator::pc() const {
  return reg(UC_ARM_REG_PC);
}

std::vector<uint8_t> Emulator::readMemory(uint32_t address, uint32_t size) const {
  const uint8_t* at = host(address, size);
  if (at == nullptr) {
    throw Fault(std::to_string(size) + " bytes at " + hex(address) + " are not in flash or SRAM");
  }
  return {at, at + size};
}

void Emulator::writeMemory(uint32_t address, const void* data, uint32_t size) {
  uint8_t* at = host(address, size);
  if (at == nullptr) {
    throw Fault(std::to_string(size) + " bytes at " + hex(address) + " are not in flash or SRAM");
  }
  std::memcpy(at, data, size);
  if (address < kFlashSize) {
    vectors_.fill(0);  // the vector table may be among them
  }
}

std::string Emulator::where() const {
  std::string context = "thread mode";
  if (const int running = handlerFigures_.running(); running != 0) {
    const std::string& name = handlerFigures_.name(running);
    context = name.empty() ? "exception " + std::to_string(running) : name;
  }
  return " (block at " + hex(lastBlock_) + ", " + context + ", model cycle " + std::to_string(chip_.now()) +
         ")";
}

void Emulator::fail(const std::string& what) const {
  throw Fault(what + where());
}

void Emulator::stopRun(const std::string& what) {
  try {
    fail(what);
  } catch (...) {
    failure_ = std::current_exception();
    throw;
  }
}

void Emulator::stopWith(std::exception_ptr failure) {
  if (!failure_) {
    failure_ = failure;
  }
  uc_emu_stop(uc_);
}

// ---- running --------------------------------------------------------------------------------------------

void Emulator::run(uint64_t cycles) {
  deadline_ = chip_.now() + cycles;
  watch_ = 1;
  attention_.watch = false;
  execute();
}

bool Emulator::runTo(uint32_t address, uint64_t cycles) {
  deadline_ = chip_.now() + cycles;
  watch_ = address & ~1u;
  attention_.watch = true;
  reached_ = false;
  execute();
  watch_ = 1;
  attention_.watch = false;
  return reached_;
}

void Emulator::execute() {
  const auto start = std::chrono::steady_clock::now();
  struct WallTime {
    double& total;
    std::chrono::steady_clock::time_point start;
    ~WallTime() { total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }
  } wall{wallSeconds_, start};

  if (failure_) {
    std::rethrow_exception(failure_);  // a stopped run stays stopped
  }
  attention_.interruptLook = true;  // the host side may have written the NVIC between runs
  pollSteady_ = false;              // and changed what a register reads
  if (sleeping_ && !idleInWfi()) {
    return;
  }
  for (;;) {
    stopped_ = false;
    const uc_err err = uc_emu_start(uc_, pc() | 1u, 0, 0, 0);
    if (failure_) {
      std::rethrow_exception(failure_);
    }
    if (err != UC_ERR_OK) {
      stopRun(std::string("the core stopped: ") + uc_strerror(err) + " at pc " + hex(pc()));
    }
    if (debug_ && debug_->haltPending()) {
      debug_->serveHalt();
      continue;
    }
    if (stopped_) {
      // The block hook's address, not the PC register: with a code hook in place unicorn leaves the PC of
      // the last hooked instruction there.
      setReg(UC_ARM_REG_PC, static_cast<uint32_t>(lastBlock_) | 1u);
      return;
    }
    const uint32_t at = pc();
    const uint8_t* previous = host(at - 2, 2);
    if (previous == nullptr || (previous[0] | previous[1] << 8) != kWfi) {
      stopRun("the core stopped at pc " + hex(at) + " for no reason the front end knows");
    }
    if (!idleInWfi()) {
      return;
    }
  }
}

// WFI: time passes event by event until an interrupt could preempt (PRIMASK does not keep the core asleep).
// False when the run's end came first: the core sleeps on into the next run.
bool Emulator::idleInWfi() {
  chip::Clock& clock = chip_.clock();
  const chip::NvicModel& nvic = chip_.nvic();
  for (;;) {
    if (nvic.preempts(false, 0)) {  // PRIMASK does not keep the core asleep
      attention_.interruptLook = true;
      sleeping_ = false;
      return true;
    }
    if (clock.now() >= deadline_) {
      sleeping_ = true;
      return false;
    }
    const uint64_t until = std::min(clock.nextEventTime(), deadline_);
    account_.skipTo(until);
  }
}

// ---- hooks ----------------------------------------------------------------------------------------------

void Emulator::onBlock(uc_struct*, uint64_t address, uint32_t size, void* self) {
  Emulator& e = *static_cast<Emulator*>(self);
  if (!e.quickBlock(address, size)) {
    e.block(address, size);
  }
}

// The ordinary block start, which block() would take to the same state: no debugger, no busy-wait skip, no
// exception return or entry in progress, no interrupt due (looked at when a look is asked for), no polling
// loop running (whose state then is left as it is: only a block of the loop reads it, and a loop that starts
// sets it anew), a plain flash block decoded before, and neither a model event nor the run's end before the
// block's end. Checked first, then done; false, with nothing changed, for block() to do it.
inline bool Emulator::quickBlock(uint64_t address, uint32_t size) {
  constexpr uint64_t onlyInterruptLook = std::bit_cast<uint64_t>(Attention{.interruptLook = true});
  const uint64_t attention = attention_.word();
  if (attention != 0 && (attention != onlyInterruptLook || exceptions_.due(false, 0))) {
    return false;
  }
  const Block* found = blocks_.find(address, size);
  if (found == nullptr || !found->plain) {
    return false;
  }
  const Block& block = *found;
  const uint64_t refill = branchPending_ && address != fallThrough_ ? block.refill : 0;
  const uint64_t now = clock_.now();
  const uint64_t end = now + refill + block.cycles;
  if (end >= clock_.nextEventTime() || now + refill >= deadline_) {
    return false;
  }
  attention_.interruptLook = false;  // none is due
  lastBlock_ = address;
  // What account() and charge() do for a block without divides, and the clock's step to a time before its
  // next event: no call on this path.
  if (refill != 0) {
    FunctionFigureBook::extraCycles(*branchCounters_, refill);
  }
  account_.code(block.instructions, refill + block.cycles);
  functionFigures_.ran(*block.counters, block.entry);
  account_.advanceQuietly(refill + block.cycles);  // no event falls in it
  branchPending_ = block.endsInBranch;
  fallThrough_ = address + size;
  branchCounters_ = block.counters;
  return true;
}

void Emulator::onInterrupt(uc_struct*, uint32_t number, void* self) {
  static_cast<Emulator*>(self)->interrupt(number);
}

bool Emulator::onInvalidAccess(uc_struct*, int type, uint64_t address, int size, int64_t value, void* self) {
  Emulator& e = *static_cast<Emulator*>(self);
  std::string what =
      std::string(accessKind(type)) + ": " + std::to_string(size) + " byte(s) at " + hex(address);
  if (type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT) {
    what += " (value " + hex(static_cast<uint64_t>(value)) + ")";
  }
  try {
    e.fail(what);
  } catch (...) {
    e.stopWith(std::current_exception());
  }
  return false;
}

uint64_t Emulator::onMmioRead(uc_struct*, uint64_t offset, unsigned size, void* window) {
  const Window& w = *static_cast<Window*>(window);
  Emulator& e = *w.self;
  try {
    // A read only clears flags and lowers lines: it never makes an interrupt takeable, so unlike a write
    // it needs no look at the NVIC (the status polls of the UART and I2C waits would do one per block).
    const uint32_t address = w.base + static_cast<uint32_t>(offset);
    const uint32_t value = e.chip_.pollingRead(address, size);
    // Stopping here would repeat the access on resumption: the skip waits for the next block start.
    if (e.timeModel_ == Timing::HostCore) {
      // The host core's rule: the poll's next read sees this value only when no event falls due before it.
      const chip::Clock& clock = e.chip_.clock();
      e.attention_.pollSkip =
          e.chip_.repeatedPoll() && clock.nextEventTime() > clock.now() + chip::HostCpu::kCyclesPerAccess;
      e.advanceClock(chip::HostCpu::kCyclesPerAccess);
    } else if (e.lastBlock_ == e.pollBlock_) {
      // A pass that reads only a register whose reads repeat (the first since the loop started, or the
      // same register as the pass before, also repeating) tells what the next pass will load.
      e.pollSteady_ = e.chip_.readRepeats(address, size) &&
                      (!e.pollLoaded_ || (address == e.pollAddress_ && e.pollSteady_));
      // No skip while an interrupt may be due: it is taken first, at the next block start.
      const bool repeated =
          e.pollLoaded_ && address == e.pollAddress_ && value == e.pollValue_ && !e.attention_.interruptLook;
      (e.pollCounted_ ? e.passesDue_ : e.attention_.pollSkip) = repeated;
      e.pollNextEvent_ = e.chip_.clock().nextEventTime();
      e.pollLoaded_ = true;
      e.pollAddress_ = address;
      e.pollValue_ = value;
    } else if (e.lastBlock_ == e.pollTail_) {
      e.pollSteady_ = false;
    }
    if (!e.attention_.pollSkip) {
      e.pollConfirmed_ = false;
    }
    return value;
  } catch (...) {
    e.stopWithBusError();
  }
  return 0;
}

void Emulator::onMmioWrite(uc_struct*, uint64_t offset, unsigned size, uint64_t value, void* window) {
  const Window& w = *static_cast<Window*>(window);
  Emulator& e = *w.self;
  try {
    const uint32_t address = w.base + static_cast<uint32_t>(offset);
    e.chip_.write(address, static_cast<uint32_t>(value), size);
    e.attention_.interruptLook = true;
    e.pollLoaded_ = false;
    if (e.timeModel_ == Timing::HostCore) {
      e.advanceClock(chip::HostCpu::kCyclesPerAccess);
    }
  } catch (...) {
    e.stopWithBusError();
  }
}

// Called in a catch block: the chip model rejected an access.
void Emulator::stopWithBusError() {
  std::string what;
  try {
    throw;
  } catch (const chip::BusFault& fault) {
    what = std::string("bus fault: ") + fault.what();
  } catch (const chip::NotModelled& gap) {
    what = std::string("not modelled: ") + gap.what();
  } catch (const std::exception& other) {
    what = other.what();
  }
  try {
    fail(what);
  } catch (...) {
    stopWith(std::current_exception());
  }
}

void Emulator::block(uint64_t address, uint32_t size) {
  // The PC is written last, after everything with a destructor is gone: unicorn restarts at the new PC.
  // Once more at the same address when a polling loop's pass was counted without running: the block start
  // after it is due there.
  for (;;) {
    int exception = 0;
    try {
      if (debug_ && debug_->block(address, size)) {
        return;
      }
      lastBlock_ = address;
      if (address == defaultHandler_) {
        fail("the firmware reached Default_Handler");
      }
      if (branchPending_) {
        settleBranch(address);
      }
      if (attention_.pollSkip && timeModel_ == Timing::HostCore && !pollConfirmed_) {
        // A loop that counts its polls reads the same value with another count in a register: it is no fixed
        // point. Only a second pass of this block with every core register as in the first is skipped, so the
        // host build's counted waits, which it runs in model time poll by poll, are run here poll by poll
        // too.
        static constexpr int kPollRegisters[15] = {
            UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4,
            UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,
            UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
        std::array<uint32_t, 15> registers{};
        readBatch(kPollRegisters, 15);
        std::copy_n(batch_.begin(), 15, registers.begin());
        pollConfirmed_ = address == confirmBlock_ && registers == confirmRegisters_;
        attention_.pollSkip = pollConfirmed_;
        confirmBlock_ = address;
        confirmRegisters_ = registers;
      }
      if (attention_.pollSkip && timeModel_ == Timing::Instructions && chip_.now() >= pollNextEvent_) {
        attention_.pollSkip = false;  // a model event came between the load and here: the loop looks again
      }
      if (attention_.pollSkip) {
        chip::Clock& clock = chip_.clock();
        const uint64_t next = clock.nextEventTime();
        uint64_t until = std::min(next, deadline_);
        if (timeModel_ == Timing::HostCore && until > clock.now()) {
          // On the host core's grid: the first read at or after the event, every 4 cycles from now, as the
          // host build's skip and the reads one by one would have it.
          const uint64_t step = chip::HostCpu::kCyclesPerAccess;
          until = clock.now() + (until - clock.now() + step - 1) / step * step;
        }
        // Cut short by the run's end, the skip goes on at the start of the next run, before the poll would
        // run again: a run in slices passes the same instructions as one run.
        attention_.pollSkip = until < next;
        if (until > clock.now()) {
          account_.skipTo(until);
          attention_.interruptLook = true;
        }
      }
      if (chip_.now() >= deadline_ || address == watch_) {
        reached_ = address == watch_;
        stopped_ = true;
        uc_emu_stop(uc_);
        return;
      }
      uint64_t entryCycles = kExceptionEntryCycles;
      if (attention_.returnPending) {
        attention_.returnPending = false;
        const bool hostCore = timeModel_ == Timing::HostCore;
        if (attention_.interruptLook && interruptTakeable(exception)) {
          // A tail-chain: straight from the handler that returned, no unstacking, no stacking (the host
          // core's return and its next entry: 12 cycles, as any entry). One whose entry a late arrival
          // displaced was charged its entry then: its tail-chain costs the return into its handler.
          if (exceptions_.displaced(exception)) {
            entryCycles = hostCore ? 0 : kExceptionReturnCycles;
          } else if (!hostCore) {
            entryCycles = kTailChainCycles;
          }
        } else if (!hostCore) {
          exceptionTime(kExceptionReturnCycles);
        }
      }
      if (exception != 0) {
        enterException(exception, static_cast<uint32_t>(address), entryCycles);
      } else if (attention_.interruptLook && interruptTakeable(exception)) {
        if (attention_.entering) {
          // The handler's first instruction: a more urgent interrupt that became pending during the stacking
          // runs in its place (the model's late arrival), and is looked for again after its own switch.
          switchException(exception);
        } else {
          enterException(exception, static_cast<uint32_t>(address), entryCycles);
        }
      } else {
        attention_.entering = false;
        exception = 0;
        const Block& decoded = decode(address, size);
        // A pass that will load what the last did (a register whose reads repeat, read again without reading
        // it) needs no running to find the loop unchanged: a counting wait's closed-form passes start a pass
        // earlier, as they would have after it; a fixed point's pass is counted as run (confirmPass).
        const bool known = address == pollBlock_ && pollLoaded_ && pollSteady_ && !attention_.interruptLook &&
                           chip_.repeatingRead(pollAddress_) == pollValue_;
        if (known) {
          pollNextEvent_ = chip_.clock().nextEventTime();  // as the pass's load would note it
        }
        if (address == pollBlock_ && (passesDue_ || (pollCounted_ && known))) {
          runCountedPasses(address, decoded);
        }
        passesDue_ = passesDue_ && address == pollTail_;  // due at the head, after the tail
        if (address != pollBlock_ && address != pollTail_) {
          pollLoaded_ = false;
          pollCounted_ = decoded.countRegister >= 0 && !debug_;
          pollBlock_ = decoded.pollLoop || pollCounted_ ? address : 1;
          pollTail_ = pollCounted_ ? decoded.tail : 1;
          attention_.polling = pollBlock_ != 1 || pollTail_ != 1;
        }
        if (address == pollBlock_ && !pollCounted_ && known && !attention_.pollSkip && !debug_ &&
            timeModel_ == Timing::Instructions && confirmPass(address, decoded)) {
          continue;  // the block start after the pass, where the skip is due
        }
        // The block runs now, with no block start before its end: a look from the next one on sees what it
        // wrote. (One whose start took an interrupt has not run: it comes here when it does.)
        masksKnown_ = masksKnown_ && !decoded.writesMasks;
        controlKnown_ = controlKnown_ && !decoded.writesControl;
        const uint64_t cycles = account(decoded);
        if (timeModel_ == Timing::Instructions) {
          advanceClock(cycles);
          if (decoded.endsInBranch) {
            branchPending_ = true;
            fallThrough_ = address + size;
            branchCounters_ = decoded.counters;
          }
        }
        if (resumeLoop_ && resumedPass(address, decoded)) {
          continue;  // the block start after the pass
        }
        threadRegistersKnown_ = false;  // the core runs the block
      }
    } catch (...) {
      stopWith(std::current_exception());
    }
    return;
  }
}

void Emulator::interrupt(uint32_t number) {
  try {
    if (number == kExceptionExit) {
      branchPending_ = false;  // the branch to EXC_RETURN costs the return, not a refill
      attention_.returnPending = true;
      returnFromException();
      return;
    } else if (number == kSupervisorCall) {
      fail("SVC: supervisor calls are not modelled");
    } else if (number == kBreakpoint) {
      fail("BKPT at pc " + hex(pc()));
    } else {
      fail("the core raised exception " + std::to_string(number) + " at pc " + hex(pc()));
    }
  } catch (...) {
    stopWith(std::current_exception());
  }
}

// ---- interrupts -----------------------------------------------------------------------------------------

// The exception model's answer under PRIMASK and BASEPRI as the core holds them: asked at block starts after
// a register write, a model event or an exception return.
bool Emulator::maskedInterrupt(int& exception) {
  if (!masksKnown_) {
    static constexpr int kMasks[2] = {UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI};
    readBatch(kMasks, 2);
    primask_ = (batch_[0] & 1u) != 0;
    basepri_ = static_cast<uint8_t>(batch_[1]);
    masksKnown_ = true;
  }
  exception = exceptions_.preempting(primask_, basepri_);
  if (exception == 0) {
    attention_.interruptLook =
        true;  // CPSIE i and MSR BASEPRI start a new block: look at every block start until then
    return false;
  }
  return true;
}

uint32_t Emulator::vectorOf(int exception) {
  uint32_t& known = vectors_[static_cast<size_t>(exception)];
  if (known != 0) {
    return known;
  }
  const uint32_t vector = memoryWord(static_cast<uint32_t>(4 * exception)) & ~1u;
  if (!handlerFigures_.named(exception)) {
    const Symbol* handler = image_.functionAt(vector);
    handlerFigures_.setName(exception, handler != nullptr ? handler->name : hex(vector));
  }
  if (vector == defaultHandler_) {
    fail("IRQ " + std::to_string(exception - kFirstIrq) + " (exception " + std::to_string(exception) +
         ") was taken, but its vector is Default_Handler: the firmware stops there");
  }
  known = vector;
  return vector;
}

void Emulator::startHandler(uint64_t cycles) {
  chip_.breakPoll();
  pollBlock_ = 1;
  attention_.polling = pollTail_ != 1;
  functionFigures_.newStart();
  account_.exceptionCycles(cycles);
  const bool eventDue = account_.advance(cycles);
  // Nothing happens between here and the handler's first block start, unless the run ends there (and the
  // host or a debugger acts in between). With no event in the stacking, nothing waiting that would preempt
  // the handler and that block start inside this run, no late arrival can come: it needs no look.
  const bool lateArrival = eventDue || exceptions_.due(false, 0) || chip_.now() >= deadline_ || debug_ ||
                           attention_.watch || timeModel_ != Timing::Instructions;
  attention_.interruptLook = lateArrival;
  attention_.entering = lateArrival;
}

void Emulator::enterException(int exception, uint32_t returnAddress, uint64_t cycles) {
  const uint32_t vector = vectorOf(exception);
  // One batch each way: every call into unicorn costs more than the work it does.
  // The stack pointer as R13: in handler mode and in thread mode on the main stack (CONTROL.SPSEL 0, checked
  // here) it is the MSP, without the banked-register look-up of a read of MSP. CONTROL is read in thread
  // mode only: in handler mode the main stack is in use whatever it holds.
  const bool fromThread = !exceptions_.handlerMode();
  static constexpr int kEntryReads[9] = {UC_ARM_REG_R0, UC_ARM_REG_R1,   UC_ARM_REG_R2,
                                         UC_ARM_REG_R3, UC_ARM_REG_R12,  UC_ARM_REG_LR,
                                         UC_ARM_REG_SP, UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL};
  uint32_t* const io = batch_.data();
  if (fromThread && threadRegistersKnown_ && controlKnown_ && !debug_) {
    std::copy(threadRegisters_.begin(), threadRegisters_.end(), io);
    io[8] = control_;
  } else {
    readBatch(kEntryReads, fromThread ? 9 : 8);
    if (fromThread) {
      control_ = io[8];
      controlKnown_ = true;
    }
  }
  threadRegistersKnown_ = false;
  const uint32_t xpsr = io[7];
  if (fromThread && (io[8] & 2u) != 0) {
    fail("thread mode on the process stack is not modelled");
  }
  uint32_t sp = io[6];
  const uint32_t base = sp;
  const bool realign = (sp & 4u) != 0;
  sp = (sp - 32u) & ~4u;
  // R0-R3, R12 and LR as read, in the frame's order.
  const uint32_t frameEnd[2] = {returnAddress & ~1u,
                                (xpsr & ~kStackAlignBit) | kThumbBit | (realign ? kStackAlignBit : 0u)};
  uint8_t* stacked = sp >= kSramBase ? host(sp, 32) : nullptr;
  if (stacked == nullptr) {
    fail("exception entry: the stack pointer " + hex(sp) + " is outside the SRAM");
  }
  stack_.entered(exception, base);
  std::memcpy(stacked, io, 24);
  std::memcpy(stacked + 24, frameEnd, 8);
  if (fromThread) {
    // Between two passes of a loop of frame registers (or a tail-chain at the start of its resumed pass,
    // on a frame stacked again from what the first one held).
    if (pollBlock_ == returnAddress && pollLoaded_ && pollSteady_ && !pollCounted_ &&
        returnAddress < kFlashSize && blocks_.flashBlock(returnAddress).frameLoop) {
      loopAtEntry_.valid = true;
      loopAtEntry_.block = returnAddress;
      loopAtEntry_.address = pollAddress_;
      loopAtEntry_.value = pollValue_;
    } else {
      loopAtEntry_.valid = loopAtEntry_.valid && resumeLoop_ && loopAtEntry_.block == returnAddress;
    }
    loopAtEntry_.sp = sp;
    std::memcpy(loopAtEntry_.frame.data(), stacked, 32);
  }
  resumeLoop_ = false;
  // From thread mode the flags are written again (APSR_NZCV), which makes unicorn rebuild the core's state
  // for handler mode; without it a return through EXC_RETURN is a prefetch abort. A nested entry stays in
  // handler mode: nothing to rebuild. The handler's address last, in the same batch, written as the entry's
  // last step.
  static constexpr int kEntryWrites[4] = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR_NZCVQG,
                                          UC_ARM_REG_PC};
  static constexpr int kThreadEntryWrites[5] = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR_NZCVQG,
                                                UC_ARM_REG_APSR_NZCV, UC_ARM_REG_PC};
  const uint32_t returnValue = exceptions_.returnValue();
  exceptions_.enter(exception);
  handlerFigures_.entered(exception, chip_.now());
  startHandler(cycles);
  io[0] = sp;
  io[1] = returnValue;
  io[2] = (xpsr & ~(kIpsrMask | kItBits)) | static_cast<uint32_t>(exception);
  if (fromThread) {
    io[3] = xpsr & kFlagBits;
    io[4] = vector | 1u;
  } else {
    io[3] = vector | 1u;
  }
  // Last: a PC write makes unicorn leave the block it is in.
  writeBatch(fromThread ? kThreadEntryWrites : kEntryWrites, fromThread ? 5 : 4);
}

// The frame stays as the entry stacked it, and so does EXC_RETURN; the core's exception number and PC
// become the late arriver's (handler mode stays: no rebuild of the core's state). It costs what a nested
// entry would.
void Emulator::switchException(int exception) {
  const uint32_t vector = vectorOf(exception);
  const uint32_t xpsr = reg(UC_ARM_REG_XPSR);
  static constexpr int kSwitchWrites[2] = {UC_ARM_REG_XPSR_NZCVQG, UC_ARM_REG_PC};
  exceptions_.switchTo(exception);
  handlerFigures_.replaced(exception, chip_.now());
  stack_.replaced(exception);
  startHandler(kExceptionEntryCycles);
  batch_[0] = (xpsr & ~(kIpsrMask | kItBits)) | static_cast<uint32_t>(exception);
  batch_[1] = vector | 1u;
  writeBatch(kSwitchWrites, 2);
}

void Emulator::returnFromException() {
  static constexpr int kReturnReads[2] = {UC_ARM_REG_PC, UC_ARM_REG_SP};  // handler mode: SP is the MSP
  uint32_t* const io = batch_.data();
  readBatch(kReturnReads, 2);
  const uint32_t excReturn = io[0] | 1u;
  const uint32_t sp = io[1];
  try {
    exceptions_.exceptionReturn(excReturn);
  } catch (const chip::ExceptionReturnError& bad) {
    fail(bad.what());
  }
  handlerFigures_.returned(chip_.now());

  const uint8_t* stacked = sp >= kSramBase ? host(sp, 32) : nullptr;
  if (stacked == nullptr) {
    fail("exception return: the stack pointer " + hex(sp) + " is outside the SRAM");
  }
  resumeLoop_ = !exceptions_.handlerMode() && loopAtEntry_.valid && sp == loopAtEntry_.sp &&
                std::memcmp(stacked, loopAtEntry_.frame.data(), 32) == 0;
  uint32_t frameEnd[2];  // the return address and xPSR; R0-R3, R12 and LR go straight to the batch
  std::memcpy(io, stacked, 24);
  std::memcpy(frameEnd, stacked + 24, 8);
  stack_.returned(sp);
  const uint32_t xpsr = frameEnd[1];
  // The return address last, in the same batch: unicorn resumes there. Written as the return's last step.
  // Into thread mode the flags are written again (APSR_NZCV), so that unicorn rebuilds the core's state for
  // thread mode; a return into a handler stays in handler mode.
  static constexpr int kReturnWrites[9] = {UC_ARM_REG_R0,          UC_ARM_REG_R1,  UC_ARM_REG_R2,
                                           UC_ARM_REG_R3,          UC_ARM_REG_R12, UC_ARM_REG_LR,
                                           UC_ARM_REG_XPSR_NZCVQG, UC_ARM_REG_SP,  UC_ARM_REG_PC};
  static constexpr int kThreadReturnWrites[10] = {
      UC_ARM_REG_R0, UC_ARM_REG_R1,          UC_ARM_REG_R2,        UC_ARM_REG_R3, UC_ARM_REG_R12,
      UC_ARM_REG_LR, UC_ARM_REG_XPSR_NZCVQG, UC_ARM_REG_APSR_NZCV, UC_ARM_REG_SP, UC_ARM_REG_PC};
  const uint32_t returnSp = sp + 32u + ((xpsr & kStackAlignBit) != 0 ? 4u : 0u);
  const uint32_t resumeAt = frameEnd[0] | 1u;

  functionFigures_.newStart();
  chip_.breakPoll();
  pollBlock_ = 1;
  attention_.polling = pollTail_ != 1;
  attention_.interruptLook = true;
  io[6] = xpsr & ~(kStackAlignBit | kItBits);
  if (exceptions_.handlerMode()) {
    io[7] = returnSp;
    io[8] = resumeAt;
    writeBatch(kReturnWrites, 9);
  } else {
    // What the entry at the resumed block's start would read, while no instruction runs: xPSR in the fields
    // the core keeps of it (flags, GE, IT, T, the exception number).
    constexpr uint32_t kXpsrFields = 0xFF0FFDFFu;
    std::copy_n(io, 6, threadRegisters_.begin());
    threadRegisters_[6] = returnSp;
    threadRegisters_[7] = io[6] & kXpsrFields;
    io[7] = xpsr & kFlagBits;
    io[8] = returnSp;
    io[9] = resumeAt;
    writeBatch(kThreadReturnWrites, 10);
    if (xpsrAsWritten_ < 0) {
      xpsrAsWritten_ = reg(UC_ARM_REG_XPSR) == threadRegisters_[7] ? 1 : 0;
    }
    threadRegistersKnown_ = xpsrAsWritten_ == 1;
  }
}

// ---- counting -------------------------------------------------------------------------------------------

const Block& Emulator::decodeAnew(uint64_t address, uint32_t size) {
  const Block* block = blocks_.decode(address, size);
  if (block == nullptr) {
    fail("cannot read the block at " + hex(address));
  }
  return *block;
}

// Passes of a counting polling loop whose load stays as it was, up to the next model event (never past it,
// nor past the run's end), all at once: each costs the head, the branch into the tail, the tail and the
// branch back, and the counter goes down by one. At least one pass is left to the core, so that the loop ends
// as it would.
void Emulator::runCountedPasses(uint64_t address, const Block& head) {
  const Block& tail = blocks_.flashBlock(head.tail);
  if (tail.size != head.tailSize || head.divides != 0 || tail.divides != 0 || head.countRegister < 0) {
    return;
  }
  const uint64_t intoTail = refillAt(head.tail);
  const uint64_t intoHead = refillAt(address);
  const uint64_t pass = head.cycles + intoTail + tail.cycles + intoHead;
  const chip::Clock& clock = chip_.clock();
  const uint64_t until = std::min(clock.nextEventTime(), deadline_);
  // A model event that came between the last load and here may have changed what the loop loads.
  if (clock.now() >= pollNextEvent_ || until <= clock.now() + pass) {
    return;
  }
  static constexpr int kRegisters[13] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                         UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                         UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                         UC_ARM_REG_R12};
  const int id = kRegisters[head.countRegister];
  const uint32_t counter = reg(id);
  const uint64_t passes = std::min<uint64_t>((until - clock.now() - 1) / pass, counter > 0 ? counter - 1 : 0);
  if (passes == 0) {
    return;
  }
  setReg(id, counter - static_cast<uint32_t>(passes));
  threadRegistersKnown_ = false;
  const uint64_t instructions = passes * (head.instructions + tail.instructions);
  account_.code(instructions, passes * pass);
  functionFigures_.ranAgain(*head.counters, passes, intoTail);
  functionFigures_.ranAgain(*tail.counters, passes, intoHead);
  advanceClock(passes * pass);  // no event falls in it
}

// The pass of a fixed-point polling loop that will load what the pass before it did (a register whose reads
// repeat, looked at without a read), counted as if it ran, when no model event falls in it nor in the refill
// of its branch back: it would have found the loop a fixed point, so the skip comes at the next block start,
// which the caller runs next. Instructions, cycles and model time are those of the pass run by the core.
bool Emulator::confirmPass(uint64_t address, const Block& loop) {
  if (loop.divides != 0 || !loop.endsInBranch ||
      chip_.now() + loop.cycles + refillAt(address) >= pollNextEvent_) {
    return false;
  }
  account(loop);
  advanceClock(loop.cycles);  // no event falls in it
  branchPending_ = true;
  fallThrough_ = address + loop.size;
  branchCounters_ = loop.counters;
  attention_.pollSkip = true;
  return true;
}

// The first pass after the return into a loop of frame registers whose frame came back as stacked (its
// state as at the interrupt), started and counted by the caller: when its load will give what the last pass's
// did (a register whose reads repeat, looked at without a read), the pass leaves the core as it is, and only
// its load is made, through the chip model at the moment the core would make it (the clock at the block's
// end, as at any register access in a block). What the front end notes of a loop's load is noted as for the
// core's.
bool Emulator::resumedPass(uint64_t address, const Block& loop) {
  resumeLoop_ = false;
  const uint32_t at = loopAtEntry_.address;
  if (address != loopAtEntry_.block || address != pollBlock_ || pollLoaded_ || !loop.frameLoop || debug_ ||
      timeModel_ != Timing::Instructions || !chip_.readRepeats(at, 1) ||
      chip_.repeatingRead(at) != loopAtEntry_.value) {
    return false;
  }
  uint32_t value = 0;
  try {
    value = chip_.pollingRead(at, 1);
  } catch (...) {
    stopWithBusError();
    return false;
  }
  if (value != loopAtEntry_.value) {
    fail("the chip model read " + hex(value) + " at " + hex(at) + " where it looked " +
         hex(loopAtEntry_.value));
  }
  pollSteady_ = true;
  attention_.pollSkip = false;  // the first load since the loop started
  pollConfirmed_ = false;
  pollNextEvent_ = chip_.clock().nextEventTime();
  pollLoaded_ = true;
  pollAddress_ = at;
  pollValue_ = value;
  return true;
}

void Emulator::settleBranch(uint64_t address) {
  branchPending_ = false;
  if (address == fallThrough_) {
    return;
  }
  const uint32_t refill = refillAt(address);
  charge(refill, *branchCounters_);
  advanceClock(refill);
}

void Emulator::charge(uint64_t cycles, FunctionFigureBook::BlockCounters& block) {
  account_.codeCycles(cycles);
  FunctionFigureBook::extraCycles(block, cycles);
}

uint64_t Emulator::divideCycles(const Block& block) {
  uint64_t cycles = 0;
  for (const DivideTiming& d : blocks_.divides(block)) {
    // The operands as the block starts, when nothing before the divide in the block changes them.
    static constexpr int kRegisters[13] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                           UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                           UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                           UC_ARM_REG_R12};
    const uint32_t divide =
        d.dividend > 12 || d.divisor > 12
            ? ThumbTiming::kMostDivideCycles
            : ThumbTiming::divide(reg(kRegisters[d.dividend]), reg(kRegisters[d.divisor]), d.isSigned);
    charge(divide - ThumbTiming::kLeastDivideCycles, *block.counters);
    cycles += divide - ThumbTiming::kLeastDivideCycles;
  }
  return cycles;
}

// ---- figures --------------------------------------------------------------------------------------------

std::vector<StackUse> Emulator::stackUse() const {
  std::vector<StackUse> use = stack_.use(reg(UC_ARM_REG_MSP));
  for (StackUse& u : use) {
    u.name = u.exception == 0 ? "thread mode" : handlerFigures_.name(u.exception);
  }
  return use;
}

}  // namespace linecar::emu
