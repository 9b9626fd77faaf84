/* Memory image of the MK20D5: 128 KiB program flash at 0, the upper 8 KiB SRAM block at 0x20000000.

   flash 0x00000000  vector table, 256 words
         0x00000400  flash configuration field, 16 bytes (read by the flash controller at reset)
         0x00000410  code and constants, then the initial values of .data
   RAM   0x20000000  .data (copied from flash by Reset_Handler), .bss (cleared by _start),
                     heap (HEAP_SIZE), stack (STACK_SIZE, the only stack, interrupts included)

   The link fails when the code or RAM regions overflow. newlib's _start takes its stack pointer from
   __stack (not from the vector table) and clears .bss from __bss_start__ to __bss_end__. */

ENTRY(Reset_Handler)

HEAP_SIZE = 0x400;
STACK_SIZE = 0x400;

MEMORY
{
  m_interrupts   (RX)  : ORIGIN = 0x00000000, LENGTH = 0x00000400
  m_flash_config (RX)  : ORIGIN = 0x00000400, LENGTH = 0x00000010
  m_text         (RX)  : ORIGIN = 0x00000410, LENGTH = 0x00020000 - 0x00000410
  m_data         (RW)  : ORIGIN = 0x20000000, LENGTH = 0x00002000
}

SECTIONS
{
  .interrupts :
  {
    __VECTOR_TABLE = .;
    KEEP(*(.isr_vector))
    . = ALIGN(4);
  } > m_interrupts

  .flash_config :
  {
    KEEP(*(.FlashConfig))
  } > m_flash_config

  .text :
  {
    *(.text)
    *(.text*)
    *(.rodata)
    *(.rodata*)
    *(.glue_7)
    *(.glue_7t)
    *(.eh_frame)
    KEEP(*(.init))
    KEEP(*(.fini))
    . = ALIGN(4);
  } > m_text

  .ARM.extab :
  {
    *(.ARM.extab* .gnu.linkonce.armextab.*)
  } > m_text

  .ARM :
  {
    __exidx_start = .;
    *(.ARM.exidx*)
    __exidx_end = .;
  } > m_text

  .preinit_array :
  {
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array*))
    PROVIDE_HIDDEN(__preinit_array_end = .);
  } > m_text

  .init_array :
  {
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array*))
    PROVIDE_HIDDEN(__init_array_end = .);
  } > m_text

  .fini_array :
  {
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array*))
    PROVIDE_HIDDEN(__fini_array_end = .);
    . = ALIGN(4);
  } > m_text

  /* The initial values of .data follow the code. */
  __etext = .;

  .data : AT(__etext)
  {
    . = ALIGN(4);
    __data_start__ = .;
    *(.data)
    *(.data*)
    . = ALIGN(4);
    __data_end__ = .;
  } > m_data

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    __bss_start__ = .;
    *(.bss)
    *(.bss*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end__ = .;
  } > m_data

  /* Not used by the program; the C library's sbrk would take it from end to __HeapLimit. */
  .heap (NOLOAD) : ALIGN(8)
  {
    __end__ = .;
    PROVIDE(end = .);
    __HeapBase = .;
    . += HEAP_SIZE;
    __HeapLimit = .;
  } > m_data

  .stack (NOLOAD) : ALIGN(8)
  {
    __StackLimit = .;
    . += STACK_SIZE;
    __StackTop = .;
  } > m_data

  PROVIDE(__stack = __StackTop);

  /* The flash holds code, constants and the .data image. */
  ASSERT(__etext + SIZEOF(.data) <= ORIGIN(m_text) + LENGTH(m_text), "code and .data image overflow the flash")
  ASSERT(SIZEOF(.interrupts) == 0x400, "the vector table must be 256 words")

  .ARM.attributes 0 : { *(.ARM.attributes) }
}
