// The figures of an emulated run as text: instructions per handler and per frame, nesting, the stack's
// high-water mark and the emulator's speed.
#ifndef LINECAR_EMU_FIGURES_H
#define LINECAR_EMU_FIGURES_H

#include <cstdint>
#include <ostream>
#include <string>

#include "emu/emulator.h"

namespace linecar::emu {

// A symbol's C++ name as the source writes it ("(anonymous namespace)::store(char*, int&, unsigned int)").
std::string readable(const std::string& symbol);
// `frames`: camera frames completed in the run (0 leaves out the per-frame figures).
void printFigures(std::ostream& out, const Emulator& emulator, uint64_t modelCycles, uint64_t frames);
// The `count` functions with the most instructions of their own.
void printFunctions(std::ostream& out, const Emulator& emulator, size_t count);

}  // namespace linecar::emu

#endif
