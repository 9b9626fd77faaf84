// General driver of the 16-bit successive-approximation ADC: self-calibration, loading a complete
// configuration, and reading back the calibration results. Every function takes the converter's register
// block, so it serves any instance.
//
// Calling order: configure clock and resolution (ADC_Config or ADC_Config_Alt), then ADC_Cal, then
// configure for the application; ADC_Read_Cal any time after a successful calibration.
#ifndef LINECAR_DRIVERS_ADC16_H
#define LINECAR_DRIVERS_ADC16_H

#include <stdint.h>

#include "MK20D5.h"

// Channel-set selectors of SC1 and R.
#define A 0x0
#define B 0x1

// SC1n.
#define COCO_COMPLETE ADC_SC1_COCO_MASK
#define COCO_NOT 0x00
#define AIEN_ON ADC_SC1_AIEN_MASK
#define AIEN_OFF 0x00
#define DIFF_SINGLE 0x00
#define DIFF_DIFFERENTIAL ADC_SC1_DIFF_MASK

// CFG1.
#define ADLPC_LOW 0x80
#define ADLPC_NORMAL 0x00
#define ADIV_1 0x00
#define ADIV_2 0x20
#define ADIV_4 0x40
#define ADIV_8 0x60
#define ADLSMP_LONG 0x10
#define ADLSMP_SHORT 0x00
#define MODE_8 0x00
#define MODE_12 0x04
#define MODE_10 0x08
#define MODE_16 0x0C
#define ADICLK_BUS 0x00
#define ADICLK_BUS_2 0x01
#define ADICLK_ALTCLK 0x02
#define ADICLK_ADACK 0x03

// CFG2.
#define MUXSEL_ADCB 0x10
#define MUXSEL_ADCA 0x00
#define ADACKEN_ENABLED 0x08
#define ADACKEN_DISABLED 0x00
#define ADHSC_HISPEED 0x04
#define ADHSC_NORMAL 0x00
#define ADLSTS_20 0x00
#define ADLSTS_12 0x01
#define ADLSTS_6 0x02
#define ADLSTS_2 0x03

// SC2.
#define ADACT_ACTIVE 0x80
#define ADACT_INACTIVE 0x00
#define ADTRG_HW ADC_SC2_ADTRG_MASK
#define ADTRG_SW 0x00
#define ACFE_ENABLED 0x20
#define ACFE_DISABLED 0x00
#define ACFGT_GREATER 0x10
#define ACFGT_LESS 0x00
#define ACREN_ENABLED 0x08
#define ACREN_DISABLED 0x00
#define DMAEN_ENABLED 0x04
#define DMAEN_DISABLED 0x00
#define REFSEL_EXT 0x00
#define REFSEL_ALT 0x01
#define REFSEL_RES 0x02
#define REFSEL_RES_EXT 0x03

// SC3.
#define CAL_BEGIN ADC_SC3_CAL_MASK
#define CAL_OFF 0x00
#define CALF_FAIL ADC_SC3_CALF_MASK
#define CALF_NORMAL 0x00
#define ADCO_CONTINUOUS ADC_SC3_ADCO_MASK
#define ADCO_SINGLE 0x00
#define AVGE_ENABLED ADC_SC3_AVGE_MASK
#define AVGE_DISABLED 0x00
#define AVGS_4 0x00
#define AVGS_8 0x01
#define AVGS_16 0x02
#define AVGS_32 0x03

// Programmable-gain amplifier, for converters that have one; this chip's ADC has none, and a record's PGA
// value is carried and ignored.
#define PGAEN_ENABLED 0x00800000u
#define PGAEN_DISABLED 0x00000000u
#define PGACHP_CHOP 0x00000000u
#define PGACHP_NOCHOP 0x00200000u
#define PGALP_LOW 0x00000000u
#define PGALP_NORMAL 0x00100000u
#define PGAG_1 0
#define PGAG_2 1
#define PGAG_4 2
#define PGAG_8 3
#define PGAG_16 4
#define PGAG_32 5
#define PGAG_64 6

// Number of fields of the calibration block.
#define CAL_BLK_NUMREC 18

extern "C" {

// A complete configuration, loaded in the order CFG1, CFG2, CV1, CV2, SC2, SC3, SC1[0], SC1[1].
typedef struct adc_cfg {
  uint8_t CONFIG1;
  uint8_t CONFIG2;
  uint16_t COMPARE1;
  uint16_t COMPARE2;
  uint8_t STATUS2;
  uint8_t STATUS3;
  uint8_t STATUS1A;
  uint8_t STATUS1B;
  uint32_t PGA;
} * tADC_ConfigPtr;

// The calibration registers, each field the register of the same name truncated to its width.
typedef struct adc_cal {
  uint16_t OFS;
  uint16_t PG;
  uint16_t MG;
  uint8_t CLPD;
  uint8_t CLPS;
  uint16_t CLP4;
  uint16_t CLP3;
  uint8_t CLP2;
  uint8_t CLP1;
  uint8_t CLP0;
  uint8_t dummy;
  uint8_t CLMD;
  uint8_t CLMS;
  uint16_t CLM4;
  uint16_t CLM3;
  uint8_t CLM2;
  uint8_t CLM1;
  uint8_t CLM0;
} tADC_Cal_Blk;

// Hardware calibration with 32-sample averaging; loads the plus- and minus-side gains. 0 on success, 1 when
// the converter reports a failed calibration (CALF). Waits for the end without a time limit.
uint8_t ADC_Cal(ADC_Type* adcmap);
void ADC_Config(ADC_Type* adcmap, uint8_t CONFIG1, uint8_t CONFIG2, uint16_t COMPARE1, uint16_t COMPARE2,
                uint8_t STATUS2, uint8_t STATUS3, uint8_t STATUS1A, uint8_t STATUS1B, uint32_t PGA);
void ADC_Config_Alt(ADC_Type* adcmap, tADC_ConfigPtr ADC_CfgPtr);
void ADC_Read_Cal(ADC_Type* adcmap, tADC_Cal_Blk* blk);
}

#endif
