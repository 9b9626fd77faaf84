// The Cortex-M4 core peripherals (ARMv7-M system control space): NVIC, SCB, SysTick, and the interrupt
// masking and interrupt-controller operations the firmware uses. Included by MK20D5.h.
#ifndef LINECAR_PLATFORM_CORTEX_M4_H
#define LINECAR_PLATFORM_CORTEX_M4_H

#include <stddef.h>
#include <stdint.h>

#include "register_access.h"

typedef struct {
  RW32 ISER[8];
  LINECAR_RESERVED(RESERVED0, 96);
  RW32 ICER[8];
  LINECAR_RESERVED(RESERVED1, 96);
  RW32 ISPR[8];
  LINECAR_RESERVED(RESERVED2, 96);
  RW32 ICPR[8];
  LINECAR_RESERVED(RESERVED3, 96);
  RO32 IABR[8];
  LINECAR_RESERVED(RESERVED4, 224);
  RW8 IP[240];
  LINECAR_RESERVED(RESERVED5, 2576);
  WO32 STIR;
} NVIC_Type;

typedef struct {
  RO32 CPUID;
  RW32 ICSR;
  RW32 VTOR;
  RW32 AIRCR;
  RW32 SCR;
  RW32 CCR;
  RW8 SHP[12];  // priority of system exception k + 4 in byte k
  RW32 SHCSR;
  RW32 CFSR;
  RW32 HFSR;
  RW32 DFSR;
  RW32 MMFAR;
  RW32 BFAR;
  RW32 AFSR;
  RO32 PFR[2];
  RO32 DFR;
  RO32 ADR;
  RO32 MMFR[4];
  RO32 ISAR[5];
  LINECAR_RESERVED(RESERVED0, 20);
  RW32 CPACR;
} SCB_Type;

typedef struct {
  RW32 CTRL;
  RW32 LOAD;
  RW32 VAL;
  RO32 CALIB;
} SysTick_Type;

#define SysTick_CTRL_ENABLE_MASK 0x1u
#define SysTick_CTRL_TICKINT_MASK 0x2u
#define SysTick_CTRL_CLKSOURCE_MASK 0x4u
#define SysTick_CTRL_COUNTFLAG_MASK 0x10000u
#define SysTick_LOAD_RELOAD_MASK 0xFFFFFFu

#define SysTick LINECAR_REGISTER_BLOCK(SysTick_Type, 0xE000E010u)
#define NVIC LINECAR_REGISTER_BLOCK(NVIC_Type, 0xE000E100u)
#define SCB LINECAR_REGISTER_BLOCK(SCB_Type, 0xE000ED00u)

static_assert(offsetof(NVIC_Type, ICER[0]) == 0x080, "NVIC layout");
static_assert(offsetof(NVIC_Type, ISPR[0]) == 0x100, "NVIC layout");
static_assert(offsetof(NVIC_Type, ICPR[0]) == 0x180, "NVIC layout");
static_assert(offsetof(NVIC_Type, IABR[0]) == 0x200, "NVIC layout");
static_assert(offsetof(NVIC_Type, IP[0]) == 0x300, "NVIC layout");
static_assert(offsetof(NVIC_Type, STIR) == 0xE00, "NVIC layout");
static_assert(sizeof(NVIC_Type) == 0xE04, "NVIC size");
static_assert(offsetof(SCB_Type, AIRCR) == 0x0C, "SCB layout");
static_assert(offsetof(SCB_Type, SHP[0]) == 0x18, "SCB layout");
static_assert(offsetof(SCB_Type, SHCSR) == 0x24, "SCB layout");
static_assert(offsetof(SCB_Type, CPACR) == 0x88, "SCB layout");
static_assert(sizeof(SCB_Type) == 0x8C, "SCB size");
static_assert(offsetof(SysTick_Type, CALIB) == 0xC, "SysTick layout");
static_assert(sizeof(SysTick_Type) == 0x10, "SysTick size");

// PRIMASK: CPSID i masks every configurable interrupt, CPSIE i unmasks them.
#if defined(LINECAR_HOST)
inline void __disable_irq(void) {
  linecar::host::bus().setPrimask(true);
}
inline void __enable_irq(void) {
  linecar::host::bus().setPrimask(false);
}
#else
static inline void __disable_irq(void) {
  __asm volatile("cpsid i" ::: "memory");
}
static inline void __enable_irq(void) {
  __asm volatile("cpsie i" ::: "memory");
}
#endif

// Sets the interrupt's bit in its set-enable word; the write of a single bit leaves other lines alone.
static inline void NVIC_EnableIRQ(IRQn_Type IRQn) {
  NVIC->ISER[(uint32_t)IRQn >> 5] = 1u << ((uint32_t)IRQn & 0x1Fu);
}

// Priority in the upper four bits of the interrupt's byte: 0 most urgent, 15 least.
static inline void NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority) {
  const uint8_t value = (uint8_t)((priority << (8u - __NVIC_PRIO_BITS)) & 0xFFu);
  if ((int32_t)IRQn >= 0) {
    NVIC->IP[(uint32_t)IRQn] = value;
  } else {
    SCB->SHP[((uint32_t)IRQn & 0xFu) - 4u] = value;
  }
}

#endif
