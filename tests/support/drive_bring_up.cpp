#include "tests/support/drive_bring_up.h"

#include "MK20D5.h"
#include "Sources/Freedom.h"
#include "Sources/drivers/ftm/ftm.h"

namespace linecar::test {

void bringUpDrive() {
  freq_khz = 48000;
  SIM->SCGC5 |= 0x3E00;
  PTA->PDDR |= 0x2030;
  PTC->PDDR |= 0x0C;
  PORTA->PCR[13] = 0x01000340;
  PORTA->PCR[5] = 0x01000140;
  PORTA->PCR[4] = 0x01000140;
  PORTC->PCR[2] = 0x01000140;
  PORTC->PCR[3] = 0x01000140;
  PTC->PCOR = 0x0C;
  PTA->PCOR = 0x30;
  PTA->PSOR = 0x2000;
  init_ftm();
}

}  // namespace linecar::test
