// Vector table, flash configuration field and reset path of the MK20D5. Faults and interrupts without a
// handler of their own stop in Default_Handler, leaving the outputs at their last values.
#include "Project_Settings/Startup_Code/startup_MK20D5.h"

#include "MK20D5.h"
#include "Project_Settings/Startup_Code/system_MK20D5.h"
#include "Sources/drivers/ftm/ftm.h"
#include "Sources/drivers/pit/pit.h"
#include "Sources/modules/cam.h"
#include "Sources/modules/port.h"

#if defined(LINECAR_HOST)
#include "Sources/main.h"
#endif

void Default_Handler(void) {
  for (;;) {
  }
}

// Flash configuration field, read by the flash controller at reset: no backdoor key (erased bytes), no
// program flash protected, FSEC 0xFE (security off, backdoor key access disabled), FOPT, FEPROT and FDPROT
// erased.
__attribute__((section(".FlashConfig"), used)) const uint8_t flash_config[FLASH_CONFIG_BYTES] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // backdoor comparison key
    0xFF, 0xFF, 0xFF, 0xFF,                          // FPROT3..FPROT0
    0xFE, 0xFF, 0xFF, 0xFF,                          // FSEC, FOPT, FEPROT, FDPROT
};

#if !defined(LINECAR_HOST)
extern "C" {
// From the linker script: the flash image of .data just after the code, and .data in RAM.
extern uint32_t __etext[];
extern uint32_t __data_start__[];
extern uint32_t __data_end__[];
// The C library's runtime start: clears .bss, runs the initialisation lists, calls main.
[[noreturn]] void _start(void);
}

namespace {

// Word by word; kept a loop (not a call of memcpy, 308 bytes more) at every optimisation level.
__attribute__((optimize("no-tree-loop-distribute-patterns"))) void copyInitialisedData() {
  const uint32_t* from = __etext;
  for (uint32_t* to = __data_start__; to < __data_end__; ++to, ++from) {
    *to = *from;
  }
}

}  // namespace
#endif

void Reset_Handler(void) {
  __disable_irq();
  for (unsigned n = 0; n < 8; ++n) {
    NVIC->ICER[n] = 0xFFFFFFFFu;  // nothing enabled
    NVIC->ICPR[n] = 0xFFFFFFFFu;  // nothing pending
  }
  SystemInit();
  __enable_irq();  // no peripheral interrupt is enabled yet
#if defined(LINECAR_HOST)
  // The host process has set up .data and .bss (and a HostRig puts them back); main stands in for _start.
  main();
#else
  copyInitialisedData();
  _start();
#endif
}

#define DEFAULT Default_Handler
#define DEFAULT_8 DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT
#define DEFAULT_64 DEFAULT_8, DEFAULT_8, DEFAULT_8, DEFAULT_8, DEFAULT_8, DEFAULT_8, DEFAULT_8, DEFAULT_8

// clang-format off: one vector word per line, at its number
__attribute__((section(".isr_vector"), used)) const vector_entry vector_table[] = {
    reinterpret_cast<vector_entry>(__StackTop),  // 0: initial stack pointer
    Reset_Handler,                               // 1: reset
    DEFAULT,                                     // 2: NMI
    DEFAULT,                                     // 3: HardFault
    DEFAULT,                                     // 4: MemManage
    DEFAULT,                                     // 5: BusFault
    DEFAULT,                                     // 6: UsageFault
    nullptr, nullptr, nullptr, nullptr,          // 7..10: reserved
    DEFAULT,                                     // 11: SVCall
    DEFAULT,                                     // 12: DebugMonitor
    nullptr,                                     // 13: reserved
    DEFAULT,                                     // 14: PendSV
    DEFAULT,                                     // 15: SysTick
    // IRQ 0..21
    DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT,
    DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT,
    ADC0_IRQHandler,                                                         // IRQ 22
    DEFAULT, DEFAULT,                                                        // IRQ 23, 24
    FTM0_IRQHandler,                                                         // IRQ 25
    DEFAULT, DEFAULT, DEFAULT, DEFAULT,                                      // IRQ 26..29
    PIT0_IRQHandler,                                                         // IRQ 30
    PIT1_IRQHandler,                                                         // IRQ 31
    PIT2_IRQHandler,                                                         // IRQ 32
    PIT3_IRQHandler,                                                         // IRQ 33
    DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT,  // IRQ 34..41
    PORTC_IRQHandler,                                                        // IRQ 42
    PORTD_IRQHandler,                                                        // IRQ 43
    DEFAULT, DEFAULT,                                                        // IRQ 44, 45
    // Words 62..254: no interrupt source on this chip.
    DEFAULT_64, DEFAULT_64, DEFAULT_64, DEFAULT,
    reinterpret_cast<vector_entry>(0xFFFFFFFFu),  // 255: end of the table
};
// clang-format on

static_assert(sizeof(vector_table) / sizeof(vector_table[0]) == VECTOR_TABLE_WORDS, "256 vector words");
