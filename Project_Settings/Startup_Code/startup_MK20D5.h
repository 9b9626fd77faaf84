// Vector table and reset path.
#ifndef LINECAR_STARTUP_STARTUP_MK20D5_H
#define LINECAR_STARTUP_STARTUP_MK20D5_H

#include <stdint.h>

extern "C" {

typedef void (*vector_entry)(void);

// 256 words: initial stack pointer, the 15 system exceptions, the peripheral vectors (IRQ n at word
// 16 + n), and 0xFFFFFFFF as the last word.
#define VECTOR_TABLE_WORDS 256
extern const vector_entry vector_table[];

// Top of the stack region, from the linker script.
extern char __StackTop[];

// Every vector without a handler of its own: an endless branch to itself.
void Default_Handler(void);

// Reset vector: interrupts off in the NVIC, clock start-up, .data from flash, then the C runtime start
// (which clears .bss and calls main). Never returns.
void Reset_Handler(void);

// Flash configuration field at 0x400: backdoor key, program flash protection, FSEC, FOPT, FEPROT, FDPROT.
#define FLASH_CONFIG_BYTES 16
extern const uint8_t flash_config[FLASH_CONFIG_BYTES];
}

#endif
