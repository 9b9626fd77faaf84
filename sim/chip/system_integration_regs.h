// SIM register layout: offsets from the block's base, the clock gate bits of the peripherals the model
// has, and the gate type the bus checks. The model's own statement of the reference manual's facts: it
// does not use the firmware's platform header, so a wrong address or bit there shows up as a test failure.
#ifndef LINECAR_SIM_CHIP_SYSTEM_INTEGRATION_REGS_H
#define LINECAR_SIM_CHIP_SYSTEM_INTEGRATION_REGS_H

#include <cstdint>

namespace linecar::chip {

// A clock gate: bit `mask` of SCGC4, SCGC5, SCGC6 or SCGC7.
struct ClockGate {
  unsigned scgc;  // 4..7; 0 for a block without a gate
  uint32_t mask;
};

namespace system_integration_regs {

constexpr uint32_t kBase = 0x40047000u;
constexpr uint32_t kSize = 0x1064;

constexpr uint32_t kSopt1 = 0x0000, kSopt1cfg = 0x0004, kSopt2 = 0x1004, kSopt4 = 0x100C, kSopt5 = 0x1010,
                   kSopt7 = 0x1018, kSdid = 0x1024, kScgc4 = 0x1034, kScgc5 = 0x1038, kScgc6 = 0x103C,
                   kScgc7 = 0x1040, kClkdiv1 = 0x1044, kClkdiv2 = 0x1048, kFcfg1 = 0x104C, kFcfg2 = 0x1050,
                   kUidh = 0x1054, kUidmh = 0x1058, kUidml = 0x105C, kUidl = 0x1060;

// Clock gates.
constexpr ClockGate kI2c0Gate{4, 1u << 6};
constexpr ClockGate kUartGate[3] = {{4, 1u << 10}, {4, 1u << 11}, {4, 1u << 12}};
constexpr ClockGate kPortGate[5] = {{5, 1u << 9}, {5, 1u << 10}, {5, 1u << 11}, {5, 1u << 12}, {5, 1u << 13}};
constexpr ClockGate kPitGate{6, 1u << 23};
constexpr ClockGate kFtm0Gate{6, 1u << 24};
constexpr ClockGate kFtm1Gate{6, 1u << 25};
constexpr ClockGate kAdc0Gate{6, 1u << 27};

}  // namespace system_integration_regs
}  // namespace linecar::chip

#endif
