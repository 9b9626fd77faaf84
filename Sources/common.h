// Interrupt masking at the core: CPSID i / CPSIE i (PRIMASK).
#ifndef LINECAR_SOURCES_COMMON_H
#define LINECAR_SOURCES_COMMON_H

#include "MK20D5.h"

#define DisableInterrupts __disable_irq()
#define EnableInterrupts __enable_irq()

#endif
