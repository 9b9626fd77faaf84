// Flex timer set-up. Each timer is stopped, given its prescaler, zeroed and its period before the counter
// starts; the compare values written after the start wait in their buffers for LDOK and the period end.
#include "Sources/drivers/ftm/ftm.h"

#include <stdint.h>

#include "MK20D5.h"
#include "Sources/Freedom.h"

namespace {

constexpr uint32_t kEdgePwmHighTrue = 0x28;  // CnSC MSB | ELSB
constexpr uint32_t kBusClock = 0x08;         // SC CLKS = 1

}  // namespace

void init_ftm(void) {
  SIM->SCGC6 |= SIM_SCGC6_FTM0_MASK;
  FTM0->MODE |= FTM_MODE_WPDIS_MASK;
  FTM0->SC = 0;
  FTM0->SC |= FTM_SC_PS(FTM0_PRESCALER);
  FTM0->CNT = 0;
  FTM0->CNTIN = 0;
  FTM0->MOD = static_cast<uint32_t>((freq_khz * 1000) / FTM0_OVF_FREQ);
  FTM0->CONTROLS[1].CnSC = kEdgePwmHighTrue;
  FTM0->CONTROLS[2].CnSC = kEdgePwmHighTrue;
  FTM0->SC |= kBusClock;
  FTM0->CONTROLS[1].CnV = 0;
  FTM0->CONTROLS[2].CnV = 0;
  FTM0->PWMLOAD |= FTM_PWMLOAD_LDOK_MASK;

  SIM->SCGC6 |= SIM_SCGC6_FTM1_MASK;
  FTM1->MODE |= FTM_MODE_WPDIS_MASK;
  FTM1->SC = 0;
  FTM1->SC |= FTM_SC_PS(FTM1_PRESCALER);
  FTM1->CNT = 0;
  FTM1->CNTIN = 0;
  FTM1->MOD = static_cast<uint32_t>((freq_khz * 1000) / (FTM1_OVF_FREQ * 128));
  FTM1->CONTROLS[1].CnSC = kEdgePwmHighTrue;
  FTM1->SC |= kBusClock;
  // 12.0 ms, far from the 1.5 ms centre: main centres the servo right after start-up.
  FTM1->CONTROLS[1].CnV = 4500;
  FTM1->PWMLOAD |= FTM_PWMLOAD_LDOK_MASK;
}

void FTM0_IRQHandler(void) {}
