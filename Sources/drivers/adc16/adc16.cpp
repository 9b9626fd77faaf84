// ADC self-calibration and configuration. The calibration averages 32 samples per step; its results give
// the gains: the sum of the six plus-side (minus-side) values, halved, with bit 15 set.
#include "Sources/drivers/adc16/adc16.h"

namespace {

// Adds a calibration register, truncated to 16 bits, to a 16-bit sum that wraps.
uint16_t plus(uint16_t sum, uint32_t reg) {
  return static_cast<uint16_t>(sum + static_cast<uint16_t>(reg));
}

// The sum halved, with bit 15 set.
uint16_t gainOf(uint16_t sum) {
  return static_cast<uint16_t>(static_cast<uint16_t>(sum >> 1) | 0x8000u);
}

}  // namespace

uint8_t ADC_Cal(ADC_Type* adcmap) {
  adcmap->SC2 &= ~ADC_SC2_ADTRG_MASK;  // software trigger

  adcmap->SC3 &= ~(ADC_SC3_ADCO_MASK | ADC_SC3_AVGS_MASK);
  adcmap->SC3 |= AVGE_ENABLED | AVGS_32;
  adcmap->SC3 |= CAL_BEGIN;

  while ((adcmap->SC1[A] & COCO_COMPLETE) == 0) {
    LINECAR_POLL_AGAIN();
  }

  if ((adcmap->SC3 & CALF_FAIL) != 0) {
    return 1;
  }

  uint16_t sum = static_cast<uint16_t>(adcmap->CLP0);
  sum = plus(sum, adcmap->CLP1);
  sum = plus(sum, adcmap->CLP2);
  sum = plus(sum, adcmap->CLP3);
  sum = plus(sum, adcmap->CLP4);
  sum = plus(sum, adcmap->CLPS);
  adcmap->PG = gainOf(sum);

  sum = static_cast<uint16_t>(adcmap->CLM0);
  sum = plus(sum, adcmap->CLM1);
  sum = plus(sum, adcmap->CLM2);
  sum = plus(sum, adcmap->CLM3);
  sum = plus(sum, adcmap->CLM4);
  sum = plus(sum, adcmap->CLMS);
  adcmap->MG = gainOf(sum);

  adcmap->SC3 &= ~CAL_BEGIN;  // the 32-sample averaging stays on
  return 0;
}

void ADC_Config(ADC_Type* adcmap, uint8_t CONFIG1, uint8_t CONFIG2, uint16_t COMPARE1, uint16_t COMPARE2,
                uint8_t STATUS2, uint8_t STATUS3, uint8_t STATUS1A, uint8_t STATUS1B, uint32_t PGA) {
  (void)PGA;  // no PGA on this converter
  adcmap->CFG1 = CONFIG1;
  adcmap->CFG2 = CONFIG2;
  adcmap->CV1 = COMPARE1;
  adcmap->CV2 = COMPARE2;
  adcmap->SC2 = STATUS2;
  adcmap->SC3 = STATUS3;
  adcmap->SC1[A] = STATUS1A;
  adcmap->SC1[B] = STATUS1B;
}

void ADC_Config_Alt(ADC_Type* adcmap, tADC_ConfigPtr ADC_CfgPtr) {
  ADC_Config(adcmap, ADC_CfgPtr->CONFIG1, ADC_CfgPtr->CONFIG2, ADC_CfgPtr->COMPARE1, ADC_CfgPtr->COMPARE2,
             ADC_CfgPtr->STATUS2, ADC_CfgPtr->STATUS3, ADC_CfgPtr->STATUS1A, ADC_CfgPtr->STATUS1B,
             ADC_CfgPtr->PGA);
}

void ADC_Read_Cal(ADC_Type* adcmap, tADC_Cal_Blk* blk) {
  blk->OFS = static_cast<uint16_t>(adcmap->OFS);
  blk->PG = static_cast<uint16_t>(adcmap->PG);
  blk->MG = static_cast<uint16_t>(adcmap->MG);
  blk->CLPD = static_cast<uint8_t>(adcmap->CLPD);
  blk->CLPS = static_cast<uint8_t>(adcmap->CLPS);
  blk->CLP4 = static_cast<uint16_t>(adcmap->CLP4);
  blk->CLP3 = static_cast<uint16_t>(adcmap->CLP3);
  blk->CLP2 = static_cast<uint8_t>(adcmap->CLP2);
  blk->CLP1 = static_cast<uint8_t>(adcmap->CLP1);
  blk->CLP0 = static_cast<uint8_t>(adcmap->CLP0);
  blk->CLMD = static_cast<uint8_t>(adcmap->CLMD);
  blk->CLMS = static_cast<uint8_t>(adcmap->CLMS);
  blk->CLM4 = static_cast<uint16_t>(adcmap->CLM4);
  blk->CLM3 = static_cast<uint16_t>(adcmap->CLM3);
  blk->CLM2 = static_cast<uint8_t>(adcmap->CLM2);
  blk->CLM1 = static_cast<uint8_t>(adcmap->CLM1);
  blk->CLM0 = static_cast<uint8_t>(adcmap->CLM0);
}
