/* The emulator's own test image: a vector table, a reset path, PIT interrupts that nest, a soft-double
   computation preempted by them, an MMIO busy-wait, instruction sequences of known length, a deep stack and
   the faults that must stop a run. The test selects what main does through `scenario` before the first
   instruction runs (.noinit: the reset path leaves it alone). */
#include <stdint.h>

#include "test_image_scenarios.h"

#define REG32(address) (*(volatile uint32_t*)(address))
#define REG8(address) (*(volatile uint8_t*)(address))

#define SIM_SCGC4 REG32(0x40048034u)
#define SIM_SCGC4_UART1 (1u << 11)
#define SIM_SCGC6 REG32(0x4004803Cu)
#define SIM_SCGC6_PIT (1u << 23)
#define PIT_MCR REG32(0x40037000u)
#define PIT_LDVAL(n) REG32(0x40037100u + 0x10u * (n))
#define PIT_CVAL_ADDRESS(n) (0x40037104u + 0x10u * (n))
#define PIT_TCTRL(n) REG32(0x40037108u + 0x10u * (n))
#define PIT_TFLG(n) REG32(0x4003710Cu + 0x10u * (n))
#define PIT_TCTRL_TEN 1u
#define PIT_TCTRL_TIE 2u
#define NVIC_ISER(n) REG32(0xE000E100u + 4u * (n))
#define NVIC_ISPR(n) REG32(0xE000E200u + 4u * (n))
#define NVIC_IP(irq) REG8(0xE000E400u + (irq))
#define IRQ_PIT0 30
#define IRQ_PIT1 31
#define IRQ_PIT2 32
#define IRQ_PIT3 33
#define IRQ_PENDED 35  /* made pending by NVIC_ISPR1 only */
#define IRQ_RELEASE 36 /* made pending by the test */
#define UART1_BASE 0x4006B000u
#define IRQ_PORTA 40

__attribute__((section(".noinit"))) volatile uint32_t scenario;
/* The interrupt lines that kTailChain makes pending at once (NVIC_ISPR1: bit 0 PIT2, bit 1 PIT3). */
__attribute__((section(".noinit"))) volatile uint32_t pend_mask;

volatile uint32_t pit0_entries;
volatile uint32_t pit1_entries;
volatile uint32_t preemptions;
volatile uint32_t in_pit0;
volatile uint32_t polls_done;
volatile uint32_t finished;
volatile uint32_t counted_cycles;
volatile uint32_t deepest_sp;
volatile uint32_t registers_intact;
volatile uint32_t divide_cycles[3];
volatile uint32_t mask_stage;
volatile uint32_t pended_entries;
volatile uint32_t pended_log[8];
volatile uint32_t release_words[2];
volatile uint32_t released;
volatile double result;
volatile uint32_t data_word = 0x12345678u;

extern uint32_t __data_start__[], __data_end__[], __data_load__[], __bss_start__[], __bss_end__[];
extern char __StackTop[];

int main(void);

__attribute__((noinline)) void Default_Handler(void) {
  for (;;) {
  }
}

__attribute__((noreturn)) void Reset_Handler(void) {
  uint32_t* from = __data_load__;
  for (uint32_t* to = __data_start__; to < __data_end__;) {
    *to++ = *from++;
  }
  for (uint32_t* to = __bss_start__; to < __bss_end__;) {
    *to++ = 0;
  }
  main();
  for (;;) {
  }
}

/* Long enough (about 2000 instructions) that PIT1, every 1200 cycles, preempts it. */
void PIT0_IRQHandler(void) {
  PIT_TFLG(0) = 1;
  in_pit0 = 1;
  for (volatile int i = 0; i < 300; ++i) {
  }
  in_pit0 = 0;
  ++pit0_entries;
}

void PIT1_IRQHandler(void) {
  PIT_TFLG(1) = 1;
  if (in_pit0) {
    ++preemptions;
  }
  ++pit1_entries;
}

/* Exactly five instructions per entry. */
__attribute__((naked)) void PIT3_IRQHandler(void) {
  __asm__ volatile(
      "ldr r0, =0x4003713C\n"
      "movs r1, #1\n"
      "str r1, [r0]\n"
      "ldr r0, [r0]\n"
      "bx lr\n"
      ".ltorg\n");
}

/* The same five instructions for channel 2. */
__attribute__((naked)) void PIT2_IRQHandler(void) {
  __asm__ volatile(
      "ldr r0, =0x4003712C\n"
      "movs r1, #1\n"
      "str r1, [r0]\n"
      "ldr r0, [r0]\n"
      "bx lr\n"
      ".ltorg\n");
}

/* Logs the stage of kMasking that it interrupted. */
void Pended_IRQHandler(void) {
  if (pended_entries < 8) {
    pended_log[pended_entries] = mask_stage;
  }
  ++pended_entries;
}

/* Points the interrupted code's r0, on its stacked frame, at release_words. */
__attribute__((naked)) void Release_IRQHandler(void) {
  __asm__ volatile(
      "ldr r1, =release_words\n"
      "str r1, [sp]\n"
      "bx lr\n"
      ".ltorg\n");
}

typedef void (*vector_entry)(void);
#define D Default_Handler
__attribute__((section(".isr_vector"), used)) const vector_entry vectors[16 + 46] = {(vector_entry)__StackTop,
                                                                                     Reset_Handler,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     0,
                                                                                     0,
                                                                                     0,
                                                                                     0,
                                                                                     D,
                                                                                     D,
                                                                                     0,
                                                                                     D,
                                                                                     D,
                                                                                     /* IRQ 0..29 */ D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     PIT0_IRQHandler,
                                                                                     PIT1_IRQHandler,
                                                                                     PIT2_IRQHandler,
                                                                                     PIT3_IRQHandler,
                                                                                     /* IRQ 34..45 */ D,
                                                                                     Pended_IRQHandler,
                                                                                     Release_IRQHandler,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D,
                                                                                     D};

static void start_pit(int channel, uint32_t ldval, uint32_t tctrl) {
  PIT_LDVAL(channel) = ldval;
  PIT_TCTRL(channel) = tctrl;
}

static void enable_irq(int irq, uint8_t priority) {
  NVIC_IP(irq) = priority;
  NVIC_ISER(irq / 32) = 1u << (irq % 32);
}

static void interrupts(void) {
  SIM_SCGC6 |= SIM_SCGC6_PIT;
  PIT_MCR = 0;
  start_pit(0, 5999, PIT_TCTRL_TIE | PIT_TCTRL_TEN);
  start_pit(1, 1199, PIT_TCTRL_TIE | PIT_TCTRL_TEN);
  enable_irq(IRQ_PIT0, 0x20);
  enable_irq(IRQ_PIT1, 0x10);
  __asm__ volatile("cpsie i");
  double acc = 0.0;
  for (int i = 1; i <= 3000; ++i) {
    acc = acc * 0.999 + (double)i / 7.0;
  }
  result = acc;
}

/* 299 instructions between the two reads of CVAL (the loop holds a 32-bit instruction): 300 cycles, and 99
   taken branches back into flash. */
__attribute__((naked, aligned(64))) static uint32_t timed_sequence(uint32_t cval_address
                                                                   __attribute__((unused))) {
  __asm__ volatile(
      "ldr r1, [r0]\n"
      "movs r2, #100\n"
      "1: subs r2, #1\n"
      "add.w r3, r3, #1\n"
      "bne 1b\n"
      "ldr r3, [r0]\n"
      "b 2f\n"
      "2: subs r0, r1, r3\n"
      "bx lr\n");
}

/* Model cycles from a read of CVAL to one after a UDIV in a block of its own (at a word address): two
   branches' refills (2 each), the divide and its b (1), and the 4 cycles of the block holding the second read. */
__attribute__((naked, aligned(64))) static uint32_t timed_divide(uint32_t cval_address __attribute__((unused)),
                                                                 uint32_t dividend __attribute__((unused)),
                                                                 uint32_t divisor __attribute__((unused))) {
  __asm__ volatile(
      "ldr r3, [r0]\n"
      "b 1f\n"
      "nop\n"
      "nop\n"
      "1: udiv r1, r1, r2\n"
      "b 2f\n"
      "nop\n"
      "2: ldr r2, [r0]\n"
      "subs r0, r3, r2\n"
      "bx lr\n");
}

static void dividing(void) {
  SIM_SCGC6 |= SIM_SCGC6_PIT;
  PIT_MCR = 0;
  start_pit(2, 0xFFFFFFFFu, PIT_TCTRL_TEN);
  divide_cycles[0] = timed_divide(PIT_CVAL_ADDRESS(2), 5, 10);
  divide_cycles[1] = timed_divide(PIT_CVAL_ADDRESS(2), 100, 10);
  divide_cycles[2] = timed_divide(PIT_CVAL_ADDRESS(2), 0xFFFFFFFFu, 1);
}

__attribute__((noinline)) void tail_chain_done(void) {
  __asm__ volatile("");
}

/* Both handlers pending at once (pend_mask 3) run back to back, the second tail-chained to the first. */
static void tail_chain(void) {
  SIM_SCGC6 |= SIM_SCGC6_PIT; /* the handlers write the timer flags */
  PIT_MCR = 0;
  __asm__ volatile("cpsid i");
  enable_irq(IRQ_PIT2, 0x30);
  enable_irq(IRQ_PIT3, 0x30);
  NVIC_ISPR(1) = pend_mask;
  __asm__ volatile("cpsie i");
  tail_chain_done();
}

/* PRIMASK and BASEPRI through their writes, stage by stage (mask_stage), with IRQ 35 (priority 0x40) made
   pending: its handler logs the stage it interrupts. Each write ends its block (the b to the next label), so
   an interrupt it lets in is taken at the next block start, before the next stage is stored. */
__attribute__((naked, noinline)) static void mask_walk(void) {
  __asm__ volatile(
      "ldr r2, =mask_stage\n"
      "ldr r3, =0xE000E204\n" /* NVIC_ISPR1: bit 3 is IRQ 35 */
      "movs r1, #8\n"
      "movs r0, #1\n" /* 1: CPSID i, then pending: PRIMASK masks it */
      "str r0, [r2]\n"
      "cpsid i\n"
      "str r1, [r3]\n"
      "b 1f\n"
      "1: movs r0, #2\n" /* 2: BASEPRI 0x40 masks priority 0x40 too */
      "str r0, [r2]\n"
      "movs r0, #0x40\n"
      "msr basepri, r0\n"
      "b 2f\n"
      "2: movs r0, #3\n" /* 3: CPSIE i, BASEPRI still masks */
      "str r0, [r2]\n"
      "cpsie i\n"
      "b 3f\n"
      "3: movs r0, #4\n" /* 4: a write of another special register */
      "str r0, [r2]\n"
      "movs r0, #0\n"
      "msr control, r0\n"
      "b 4f\n"
      "4: movs r0, #5\n" /* 5: BASEPRI_MAX raises the mask to 0x20 */
      "str r0, [r2]\n"
      "movs r0, #0x20\n"
      "msr basepri_max, r0\n"
      "b 5f\n"
      "5: movs r0, #6\n" /* 6: BASEPRI_MAX 0x60 would lower it: ignored */
      "str r0, [r2]\n"
      "movs r0, #0x60\n"
      "msr basepri_max, r0\n"
      "b 6f\n"
      "6: movs r0, #7\n" /* 7: BASEPRI 0: taken at the next block start */
      "str r0, [r2]\n"
      "movs r0, #0\n"
      "msr basepri, r0\n"
      "b 7f\n"
      "7: movs r0, #8\n" /* 8: pending with nothing masked before a block that starts with CPSID */
      "str r0, [r2]\n"
      "str r1, [r3]\n"
      "b 8f\n"
      "8: cpsid i\n" /* taken at this block's start: the CPSID runs after the return */
      "movs r0, #9\n" /* 9: pending again: masked */
      "str r0, [r2]\n"
      "str r1, [r3]\n"
      "b 9f\n"
      "9: movs r0, #10\n" /* 10: CPSIE i lets it in */
      "str r0, [r2]\n"
      "cpsie i\n"
      "b 10f\n"
      "10: bx lr\n"
      ".ltorg\n");
}

/* The walk, then pending once more under PRIMASK for good (stage 11): only a debugger's write lets it in. */
static void masking(void) {
  enable_irq(IRQ_PENDED, 0x40);
  mask_walk();
  __asm__ volatile("cpsid i" ::: "memory");
  NVIC_ISPR(IRQ_PENDED / 32) = 1u << (IRQ_PENDED % 32);
  mask_stage = 11;
  for (;;) {
  }
}

/* Waits for RDRF in the UART status register at `uart` + 4 (uart_getchar's loop). */
__attribute__((naked, noinline)) static void wait_for_rdrf(uint32_t uart __attribute__((unused))) {
  __asm__ volatile(
      "1: ldrb r3, [r0, #4]\n"
      "lsls r3, r3, #26\n"
      "bpl 1b\n"
      "bx lr\n");
}

/* A wait on UART1 S1 for a byte that never comes, until IRQ 36 points it at release_words, whose RDRF bit
   is set. */
static void resumed_wait(void) {
  SIM_SCGC4 |= SIM_SCGC4_UART1;
  release_words[1] = 1u << 5;
  enable_irq(IRQ_RELEASE, 0x40);
  __asm__ volatile("cpsie i");
  wait_for_rdrf(UART1_BASE);
  released = 1;
}

/* An interrupt from thread mode on the main stack, then thread mode on the process stack (MSR CONTROL) and
   another interrupt, which the emulator refuses: it models the main stack only. */
static void process_stack(void) {
  enable_irq(IRQ_PENDED, 0x40);
  __asm__ volatile("cpsie i");
  NVIC_ISPR(IRQ_PENDED / 32) = 1u << (IRQ_PENDED % 32);
  while (pended_entries == 0) {
  }
  __asm__ volatile(
      "mov r0, sp\n"
      "msr psp, r0\n"
      "movs r0, #2\n"
      "msr control, r0\n"
      "isb\n" ::
          : "r0", "memory");
  NVIC_ISPR(IRQ_PENDED / 32) = 1u << (IRQ_PENDED % 32);
  while (pended_entries < 2) {
  }
}

static void counting(void) {
  SIM_SCGC6 |= SIM_SCGC6_PIT;
  PIT_MCR = 0;
  start_pit(2, 0xFFFFFFFFu, PIT_TCTRL_TEN);
  counted_cycles = timed_sequence(PIT_CVAL_ADDRESS(2));
  start_pit(3, 999, PIT_TCTRL_TIE | PIT_TCTRL_TEN);
  enable_irq(IRQ_PIT3, 0x30);
  __asm__ volatile("cpsie i");
}

/* Polls the word at `address` until it is not 0; the loop's head is the function's first instruction. */
__attribute__((naked, noinline)) static void wait_until_set(uint32_t address __attribute__((unused))) {
  __asm__ volatile(
      "1: ldr r1, [r0]\n"
      "cmp r1, #0\n"
      "beq 1b\n"
      "bx lr\n");
}

/* 50 periods of 10000 cycles, waited for by polling the flag with interrupts masked. */
static void polling(void) {
  SIM_SCGC6 |= SIM_SCGC6_PIT;
  PIT_MCR = 0;
  start_pit(2, 9999, PIT_TCTRL_TEN);
  for (int k = 0; k < 50; ++k) {
    wait_until_set(0x4003712Cu); /* PIT channel 2 TFLG */
    PIT_TFLG(2) = 1;
    polls_done = polls_done + 1;
  }
}

__attribute__((noinline)) static uint32_t descend(int depth) {
  volatile uint8_t local[100];
  for (int i = 0; i < 100; ++i) {
    local[i] = (uint8_t)(depth + i);
  }
  if (depth == 0) {
    uint32_t sp;
    /* The word pushed here is the lowest one the stack ever holds. */
    __asm__ volatile("push {r0}\n mov %0, sp\n pop {r0}" : "=r"(sp));
    deepest_sp = sp;
    return local[7];
  }
  return descend(depth - 1) + local[depth % 100];
}

/* Holds known values in r0-r3, r12 and lr on a stack 4 bytes off 8-byte alignment while PIT1's handler (which
   may clobber all of them) runs three times; 1 if every value and the alignment survived, else 0. */
__attribute__((naked)) static uint32_t registers_survive_interrupts(void) {
  __asm__ volatile(
      "push {r4-r7, lr}\n" /* 20 bytes: sp is now 4 mod 8 */
      "ldr r4, =pit1_entries\n"
      "ldr r6, [r4]\n"
      "adds r6, #3\n"
      "movs r0, #0x11\n"
      "movs r1, #0x22\n"
      "movs r2, #0x33\n"
      "movs r3, #0x44\n"
      "mov.w r12, #0x55\n"
      "mov.w lr, #0x66\n"
      "1: cmp r0, #0x11\n"
      "bne 2f\n"
      "cmp r1, #0x22\n"
      "bne 2f\n"
      "cmp r2, #0x33\n"
      "bne 2f\n"
      "cmp r3, #0x44\n"
      "bne 2f\n"
      "cmp r12, #0x55\n"
      "bne 2f\n"
      "cmp lr, #0x66\n"
      "bne 2f\n"
      "mov r7, sp\n"
      "lsls r7, r7, #29\n" /* bit 2 of sp into the sign: set while sp stays 4 mod 8 */
      "bpl 2f\n"
      "ldr r7, [r4]\n"
      "cmp r7, r6\n"
      "blo 1b\n"
      "movs r0, #1\n"
      "pop {r4-r7, pc}\n"
      "2: movs r0, #0\n"
      "pop {r4-r7, pc}\n"
      ".ltorg\n");
}

static void preservation(void) {
  SIM_SCGC6 |= SIM_SCGC6_PIT;
  PIT_MCR = 0;
  start_pit(1, 299, PIT_TCTRL_TIE | PIT_TCTRL_TEN);
  enable_irq(IRQ_PIT1, 0x10);
  __asm__ volatile("cpsie i");
  registers_intact = registers_survive_interrupts();
}

int main(void) {
  switch (scenario) {
    case kInterrupts:
      interrupts();
      break;
    case kCounting:
      counting();
      break;
    case kPolling:
      polling();
      break;
    case kDeepStack:
      (void)descend(20);
      break;
    case kPreservation:
      preservation();
      break;
    case kDividing:
      dividing();
      break;
    case kTailChain:
      tail_chain();
      break;
    case kMasking:
      masking();
      break;
    case kResumedWait:
      resumed_wait();
      break;
    case kUnhandledInterrupt:
      enable_irq(IRQ_PORTA, 0);
      NVIC_ISPR(IRQ_PORTA / 32) = 1u << (IRQ_PORTA % 32);
      __asm__ volatile("cpsie i");
      break;
    case kUnmappedRead:
      (void)REG32(0x60000000u);
      break;
    case kClosedGate:
      PIT_MCR = 0;
      break;
    case kFlashWrite:
      REG32(0x00001000u) = 1;
      break;
    case kDefaultHandlerCall:
      Default_Handler();
      break;
    case kProcessStack:
      process_stack();
      break;
    case kUndefinedInstruction:
      __asm__ volatile("udf #0");
      break;
  }
  finished = 1;
  for (;;) {
    __asm__ volatile("wfi");
  }
}
