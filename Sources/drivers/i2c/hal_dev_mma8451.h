// The MMA8451 accelerometer on I2C0: single-register read and write transactions and its set-up.
#ifndef LINECAR_DRIVERS_I2C_HAL_DEV_MMA8451_H
#define LINECAR_DRIVERS_I2C_HAL_DEV_MMA8451_H

#include <stdint.h>

#if defined(LINECAR_HOST)
// The host's C library has a function pause(); on the host the firmware's function keeps its name in the
// source and takes another symbol. Include this header after the system headers.
#define pause linecar_fw_pause
#endif

// 7-bit address 0x1D in the upper bits; the direction bit makes 0x3A (write) and 0x3B (read).
#define MMA8451_I2C_ADDRESS (0x1d << 1)
#define I2C_WRITE 0
#define I2C_READ 1

// Registers of the device.
#define MMA8451_STATUS 0x00
#define MMA8451_OUT_X_MSB 0x01
#define MMA8451_OUT_X_LSB 0x02
#define MMA8451_OUT_Y_MSB 0x03
#define MMA8451_OUT_Y_LSB 0x04
#define MMA8451_OUT_Z_MSB 0x05
#define MMA8451_OUT_Z_LSB 0x06
#define MMA8451_XYZ_DATA_CFG 0x0E
#define MMA8451_CTRL_REG1 0x2A

extern "C" {

uint8_t hal_dev_mma8451_read_reg(uint8_t addr);
void hal_dev_mma8451_write_reg(uint8_t addr, uint8_t data);
// Standby, the +-8 g range, then active at the 800 Hz data rate. Runs after hal_i2c_init.
void hal_dev_mma8451_init(void);
// Bus idle time after each transaction.
void pause(void);
}

#endif
