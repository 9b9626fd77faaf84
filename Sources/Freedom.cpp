// Board bring-up.
#include "Sources/Freedom.h"

uint16_t resultx;
uint16_t resulty;
uint16_t resultz;
uint16_t freq_khz;
