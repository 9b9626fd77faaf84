// Clock and watchdog start-up.
#include "Project_Settings/Startup_Code/system_MK20D5.h"

uint32_t SystemCoreClock = DEFAULT_SYSTEM_CLOCK;
