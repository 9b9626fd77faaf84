/*
 * Splits the running totals of executed code among handlers by taking differences at exception
 * boundaries. Each boundary first settles the code just run onto the innermost open entry, and
 * only then changes the stack of entries. A return folds the finished entry into its exception's
 * totals; queries add the unfinished part to copies, so asking changes nothing.
 */
#include "emu/handler_figures.h"

#include <algorithm>

namespace linecar::emu {

namespace {
// Exception numbers index the tables unchecked, except in entryCycles(), so they must stay within
// 0 to 255.
constexpr int kExceptions = 256;
}

HandlerFigureBook::HandlerFigureBook(uint64_t entryCycles, uint64_t returnCycles, const CodeRun& ran)
    : entryCycles_(entryCycles),
      returnCycles_(returnCycles),
      ran_(ran),
      settled_(ran),
      figures_(kExceptions),
      ownCycles_(kExceptions) {}

// Needs an open entry. That entry keeps its place on the stack and the entry cycles already
// charged to it.
void HandlerFigureBook::replaced(int exception, uint64_t now) {
  settle();
  Open& entry = open_.back();
  --figures_[entry.exception].entries;
  figures_[exception].exception = exception;
  ++figures_[exception].entries;
  entry.exception = exception;
  entry.enteredAt = now;
}

void HandlerFigureBook::returned(uint64_t now) {
  settle();
  const Open done = open_.back();
  open_.pop_back();
  HandlerFigures& figures = figures_[done.exception];
  figures.instructions += done.instructions;
  figures.maxPerEntry = std::max(figures.maxPerEntry, done.instructions);
  // The return's unstacking is charged after it (or saved by a tail-chain); the handler's figures count it
  // whole.
  const uint64_t own = done.cycles + returnCycles_;
  figures.cycles += own;
  figures.maxCyclesPerEntry = std::max(figures.maxCyclesPerEntry, own);
  ++ownCycles_[done.exception][own];
  // With now 100, returnCycles_ 12 and an entry at 40, this gives 72.
  const uint64_t duration = now + returnCycles_ - done.enteredAt;
  figures.maxCycles = std::max(figures.maxCycles, duration);
  // Only the outermost return adds its time, since nested handlers ran within it.
  if (open_.empty()) {
    handlerCycles_ += duration;
  }
}

std::vector<HandlerFigures> HandlerFigureBook::handlers() const {
  std::vector<HandlerFigures> result;
  for (const HandlerFigures& f : figures_) {
    if (f.entries == 0) {
      continue;
    }
    HandlerFigures h = f;
    for (const Open& a : open_) {
      if (a.exception == f.exception) {
        h.instructions += a.instructions;
        h.cycles += a.cycles;
      }
    }
    if (!open_.empty() && open_.back().exception == f.exception) {  // what it ran since it last settled
      h.instructions += ran_.instructions - settled_.instructions;
      h.cycles += ran_.cycles - settled_.cycles;
    }
    result.push_back(h);
  }
  return result;
}

std::map<uint64_t, uint64_t> HandlerFigureBook::entryCycles(int exception) const {
  return exception >= 0 && exception < static_cast<int>(ownCycles_.size()) ? ownCycles_[exception]
                                                                           : std::map<uint64_t, uint64_t>{};
}

uint64_t HandlerFigureBook::handlerCycles(uint64_t now) const {
  // The front entry is the outermost, so its span covers all nested ones.
  return handlerCycles_ + (open_.empty() ? 0 : now - open_.front().enteredAt);
}

}  // namespace linecar::emu
