// NVIC and SCB register layout: where the blocks sit in the system control space, offsets from a block's
// base and the bits the model acts on, with the architecture manual's names; and the chip's interrupt
// numbers of the blocks the model has. The model states these itself rather than taking the firmware's
// platform header, so an error in that header shows up as a test failure.
#ifndef LINECAR_SIM_CHIP_NVIC_REGS_H
#define LINECAR_SIM_CHIP_NVIC_REGS_H

#include <cstdint>

namespace linecar::chip::nvic_regs {

constexpr uint32_t kBase = 0xE000E100u;
constexpr uint32_t kSize = 0x3F0;  // ISER .. IP
// STIR, at 0xE000EF00, is taken with offsets from kBase too.
constexpr uint32_t kStirAddress = 0xE000EF00u, kStirSize = 0x4;

// Each bit register is eight words, of which IRQ 0..45 use the first two.
constexpr uint32_t kIser = 0x000, kIcer = 0x080, kIspr = 0x100, kIcpr = 0x180, kIabr = 0x200;
constexpr uint32_t kIp = 0x300, kIpEnd = 0x3F0;  // one priority byte per IRQ
constexpr uint32_t kStir = kStirAddress - kBase;

// IP bytes keep their upper four bits
constexpr uint8_t kPriorityBits = 0xF0;
// STIR
constexpr uint32_t kIntid = 0x1FF;

// Interrupt numbers (vector number - 16).
constexpr int kI2c0Irq = 11;
constexpr int kAdc0Irq = 22;
constexpr int kPitIrq[4] = {30, 31, 32, 33};
constexpr int kPortIrq[5] = {40, 41, 42, 43, 44};  // PORTA..E

}  // namespace linecar::chip::nvic_regs

namespace linecar::chip::scb_regs {

constexpr uint32_t kBase = 0xE000ED00u;
constexpr uint32_t kSize = 0x8C;

constexpr uint32_t kCpuid = 0x00, kIcsr = 0x04, kVtor = 0x08, kAircr = 0x0C, kScr = 0x10, kCcr = 0x14,
                   kShpr1 = 0x18, kShcsr = 0x24, kCpacr = 0x88;
constexpr unsigned kShprBytes = 12;  // SHPR1..3: the priority bytes of system exceptions 4..15

constexpr uint32_t kCpuidM4r0p1 = 0x410FC241u;
// AIRCR: VECTKEY in the upper half (reads VECTKEYSTAT)
constexpr uint32_t kVectkey = 0x05FA, kVectkeystat = 0xFA05, kPrigroup = 0x700, kSysresetreq = 0x4;
// SCR: SEVONPEND, SLEEPDEEP, SLEEPONEXIT
constexpr uint32_t kScrWritable = 0x16;
// CCR: STKALIGN, BFHFNMIGN, DIV_0_TRP, UNALIGN_TRP, USERSETMPEND, NONBASETHRDENA
constexpr uint32_t kCcrWritable = 0x31B, kStkalign = 0x200;

}  // namespace linecar::chip::scb_regs

#endif
