// The host register layer: every register expression of the firmware reaches the chip model at the
// register's target address, with its width, as the target build's volatile accesses would.
#include <gtest/gtest.h>

#include "MK20D5.h"
#include "sim/host/rig.h"

namespace {

using linecar::host::targetAddress;

// Only the addresses of the registers are taken and nothing is read or written, so this works
// without a rig. PIT channels are 0x10 apart from offset 0x100, which puts LDVAL of channel 2 at
// 0x120.
TEST(HostRegisters, ProxiesStandAtTheirTargetAddresses) {
  struct Case {
    const void* reg;
    uint32_t address;
  };
  for (const Case& c :
       {Case{&PIT->CHANNEL[2].LDVAL, 0x40037120u}, Case{&PTD->PSOR, 0x400FF0C4u},
        Case{&PORTC->ISFR, 0x4004B0A0u}, Case{&UART1->S1, 0x4006B004u}, Case{&ADC0->R[0], 0x4003B010u},
        Case{&FTM1->CONTROLS[1].CnV, 0x40039018u}, Case{&I2C0->S, 0x40066003u}, Case{&MCG->S, 0x40064006u},
        Case{&NVIC->IP[42], 0xE000E42Au}, Case{&NVIC->ISER[1], 0xE000E104u}, Case{&SCB->SHP[11], 0xE000ED23u},
        Case{&SIM->CLKDIV1, 0x40048044u}, Case{&WDOG->UNLOCK, 0x4005200Eu},
        Case{&SysTick->VAL, 0xE000E018u}}) {
    EXPECT_EQ(targetAddress(c.reg), c.address);
  }
}

TEST(HostRegisters, AccessesReachTheChipWithTheRegisterWidth) {
  linecar::host::HostRig rig;
  rig.chip().startTrace();
  // On the chip, the PIT's registers fault while its clock gate is closed, so the gate opens
  // first.
  SIM->SCGC6 |= SIM_SCGC6_PIT_MASK;
  PIT->CHANNEL[1].LDVAL = 120000;
  NVIC->IP[31] = 0x80;
  const uint32_t ldval = PIT->CHANNEL[1].LDVAL;
  EXPECT_EQ(ldval, 120000u);

  const auto& trace = rig.chip().trace();
  // Two for the |=, one for each of the two plain writes, and one for reading LDVAL back.
  ASSERT_EQ(trace.size(), 5u);
  EXPECT_FALSE(trace[0].write);  // |= reads, then writes
  EXPECT_TRUE(trace[1].write);
  EXPECT_EQ(trace[1].value, 0x40000001u | SIM_SCGC6_PIT_MASK);
  EXPECT_EQ(trace[2].address, 0x40037110u);
  EXPECT_EQ(trace[3].size, 1u);
  // Priorities are an array of bytes: a wider write would also touch the neighbouring interrupts.
  EXPECT_EQ(rig.chip().nvic().priority(31), 0x80u);
}

TEST(HostRegisters, NvicOperationsWriteOneBitAndTheUpperPriorityBits) {
  linecar::host::HostRig rig;
  NVIC_EnableIRQ(PORTC_IRQn);
  NVIC_EnableIRQ(ADC0_IRQn);
  // Each ISER word covers 32 interrupts, so IRQ 42 is bit 10 of the second word.
  EXPECT_EQ(NVIC->ISER[1], 1u << (42 - 32));
  EXPECT_EQ(NVIC->ISER[0], 1u << 22);
  // The priority goes into the upper four bits of its byte: 15 becomes 0xF0 and 3 becomes 0x30.
  // SysTick has a negative number, as a core exception, and so lands in SHP[11] of the SCB and not
  // in the NVIC.
  NVIC_SetPriority(PORTD_IRQn, 15);
  NVIC_SetPriority(PORTC_IRQn, 0);
  NVIC_SetPriority(SysTick_IRQn, 3);
  EXPECT_EQ(rig.chip().nvic().priority(43), 0xF0u);
  EXPECT_EQ(rig.chip().nvic().priority(42), 0x00u);
  EXPECT_EQ(rig.chip().scb().systemPriority(11), 0x30u);
}

TEST(HostRegisters, AccessWithoutAChipModelIsAnError) {
  // The inner cast forces the read, since naming the register alone would not access it. No rig
  // exists in this test.
  EXPECT_THROW(static_cast<void>(static_cast<uint32_t>(PTA->PDIR)), std::logic_error);
}

}  // namespace
