/*
 * Prints an emulated run's totals and tables from the counters the Emulator already holds; nothing
 * here changes the emulator. printFigures() turns bus cycles into model time and sets the other
 * figures against it, taking each handler's median and 99 % column from its histogram of cycles
 * per entry. printFunctions() prints the head of the list that Emulator::functions() returns and
 * passes the names through readable(). Divisors that may be zero, such as the model time, the
 * frames and the wall time, are tested before they are used.
 */
#include "emu/figures.h"

#include <cxxabi.h>

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <cstdlib>
#include <string>

#include "sim/chip/clock.h"

namespace linecar::emu {

std::string readable(const std::string& symbol) {
  int status = 0;
  char* plain = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
  // A name that does not demangle gives a nonzero status and comes back as it is, so C and
  // assembler symbols still print.
  std::string name = status == 0 && plain != nullptr ? plain : symbol;
  // __cxa_demangle allocates its result with malloc, so it is freed here, after the copy into
  // `name`; freeing the null of a failed call does nothing.
  std::free(plain);
  return name;
}

namespace {

// The own cycles that `share` of a handler's completed entries stay within (0.5: the median).
uint64_t entryQuantile(const Emulator& e, int exception, double share) {
  // The map runs from the fewest cycles to the most, which is what lets one running sum find the
  // quantile.
  const std::map<uint64_t, uint64_t> counts = e.entryCycles(exception);
  uint64_t total = 0;
  for (const auto& [cycles, n] : counts) {
    total += n;
  }
  uint64_t seen = 0;
  for (const auto& [cycles, n] : counts) {
    seen += n;
    // With 3 entries of 10 cycles and 1 of 50, the median needs 2 entries and is 10; the 0.99
    // quantile needs 3.96, so it is 50.
    if (static_cast<double>(seen) >= share * static_cast<double>(total)) {
      return cycles;
    }
  }
  // Reached when the handler has no completed entry: the map is empty and the loop never ran.
  return 0;
}

}  // namespace

void printFigures(std::ostream& out, const Emulator& e, uint64_t modelCycles, uint64_t frames) {
  const double seconds = static_cast<double>(modelCycles) / static_cast<double>(chip::kBusHz);
  fmt::print(out, "model time            {:.3f} ms ({} bus cycles at 48 MHz)\n", seconds * 1e3, modelCycles);
  fmt::print(out, "instructions          {} ({} in thread mode)\n", e.instructions(), e.threadInstructions());
  fmt::print(out, "cycles executed       {} ({} in thread mode; Cortex-M4 timing, flash at 24 MHz)\n",
             e.executedCycles(), e.threadCycles());
  fmt::print(out,
             "cycles skipped        {} (busy-waits and WFI: no instruction counted, the chip would spin)\n",
             e.skippedCycles());
  auto share = [modelCycles](uint64_t cycles) {
    return modelCycles > 0 ? 100.0 * static_cast<double>(cycles) / static_cast<double>(modelCycles) : 0.0;
  };
  fmt::print(out, "in handlers           {:.1f} % of the model time ({:.1f} % executing instructions)\n",
             share(e.handlerCycles()), share(e.executedCycles() - e.threadCycles()));
  fmt::print(out, "deepest nesting       {}\n", e.maxNesting());
  // Two heading rows with the same widths; the empty strings fill the columns that have no second
  // line. A width changed here must change in the row format below too, where "longest" is 8
  // digits plus " ms", 11 in all.
  fmt::print(out,
             "\n{:<4} {:<20} {:>8} {:>12} {:>9} {:>8} {:>12} {:>9} {:>8} {:>8} {:>8} {:>11}\n"
             "{:<4} {:<20} {:>8} {:>12} {:>9} {:>8} {:>12} {:>9} {:>8} {:>8} {:>8} {:>11}\n",
             "exc", "handler", "entries", "instructions", "mean", "most", "cycles", "mean", "median", "99 %",
             "most", "longest", "", "", "", "", "/entry", "/entry", "", "/entry", "/entry", "/entry",
             "/entry", "");
  for (const HandlerFigures& h : e.handlers()) {
    const double entries = static_cast<double>(h.entries);
    fmt::print(out,
               "{:<4} {:<20.20} {:>8} {:>12} {:>9.1f} {:>8} {:>12} {:>9.1f} {:>8} {:>8} {:>8} {:>8.3f} ms\n",
               h.exception, h.name, h.entries, h.instructions, static_cast<double>(h.instructions) / entries,
               h.maxPerEntry, h.cycles, static_cast<double>(h.cycles) / entries,
               entryQuantile(e, h.exception, 0.5), entryQuantile(e, h.exception, 0.99), h.maxCyclesPerEntry,
               static_cast<double>(h.maxCycles) / static_cast<double>(chip::kBusHz) * 1e3);
  }
  fmt::print(out,
             "(cycles of its own: its instructions, the entry and the return; \"99 %\": what 99 % of the "
             "entries stay "
             "within;\n \"longest\" is entry to return in model time, preemption and busy-waits included)\n");
  if (frames > 0) {
    fmt::print(out, "\nframes                {}\n", frames);
    fmt::print(out,
               "per frame             {:.1f} instructions, {:.1f} cycles (all code, thread mode included)\n",
               static_cast<double>(e.instructions()) / static_cast<double>(frames),
               static_cast<double>(e.executedCycles()) / static_cast<double>(frames));
  }
  fmt::print(out, "\nstack high-water mark {} bytes below the top 0x{:08X}", e.stackHighWater(),
             e.stackTop());
  if (e.stackSize() != 0) {
    fmt::print(out, " (stack region {} bytes{})", e.stackSize(),
               e.stackHighWater() > e.stackSize() ? ": OVERFLOWED below __StackLimit" : "");
  }
  // 96,000,000 instructions in 2 s of wall time print as 48.0 MIPS. The real-time factor below is
  // model seconds over wall seconds, so above 1 the emulator outruns the chip.
  const double mips =
      e.wallSeconds() > 0 ? static_cast<double>(e.instructions()) / e.wallSeconds() / 1e6 : 0.0;
  fmt::print(out, "\nemulator speed        {:.1f} MIPS ({:.3f} s wall time, {:.2f}x real time)\n", mips,
             e.wallSeconds(), e.wallSeconds() > 0 ? seconds / e.wallSeconds() : 0.0);
}

void printFunctions(std::ostream& out, const Emulator& e, size_t count) {
  const std::vector<FunctionFigures> functions = e.functions();
  fmt::print(out, "\n{:<40} {:>10} {:>14} {:>14} {:>8}  (its own code, not its callees')\n", "function",
             "calls", "instructions", "cycles", "share");
  for (size_t i = 0; i < functions.size() && i < count; ++i) {
    const FunctionFigures& f = functions[i];
    // The name is cut to 40 characters after demangling, so a long signature loses its end and the
    // columns stay aligned.
    fmt::print(out, "{:<40.40} {:>10} {:>14} {:>14} {:>7.1f}%\n", readable(f.name), f.calls, f.instructions,
               f.cycles, 100.0 * static_cast<double>(f.cycles) / static_cast<double>(e.executedCycles()));
  }
}

}  // namespace linecar::emu
