// Polled I2C master primitives. Every C1 change is a read-modify-write of that register only.
#include "Sources/drivers/i2c/hal_i2c.h"

unsigned int i2c_timeouts;

void hal_i2c_init(void) {
  SIM->SCGC4 |= SIM_SCGC4_I2C0_MASK;
  // MUX 2: PTB0 is SCL and PTB1 SDA of I2C0; no internal pull resistor (the board pulls the lines up).
  PORTB->PCR[0] = 0x200;
  PORTB->PCR[1] = 0x200;
  // MULT 1, ICR 0x14: SCL divider 80, 600 kHz at the 48 MHz bus clock.
  I2C0->F = 0x14;
  // Module on, interrupt off, slave receive mode: the bus is idle.
  I2C0->C1 = I2C_C1_IICEN_MASK;
}

void i2c_set_master_mode(I2C_Type* p) {
  p->C1 |= I2C_C1_MST_MASK;  // from idle: START
}

void i2c_set_slave_mode(I2C_Type* p) {
  p->C1 &= static_cast<uint8_t>(~I2C_C1_MST_MASK);  // in master mode: STOP
}

void i2c_set_tx_mode(I2C_Type* p) {
  p->C1 |= I2C_C1_TX_MASK;
}

void i2c_set_rx_mode(I2C_Type* p) {
  p->C1 &= static_cast<uint8_t>(~I2C_C1_TX_MASK);
}

void i2c_give_nack(I2C_Type* p) {
  p->C1 |= I2C_C1_TXAK_MASK;
}

void i2c_repeated_start(I2C_Type* p) {
  p->C1 |= I2C_C1_RSTA_MASK;
}

void i2c_write_byte(I2C_Type* p, uint8_t data) {
  p->D = data;
}

uint8_t i2c_read_byte(I2C_Type* p) {
  return p->D;
}

void i2c_start(I2C_Type* p) {
  i2c_set_master_mode(p);
  i2c_set_tx_mode(p);
}

void i2c_stop(I2C_Type* p) {
  i2c_set_slave_mode(p);
  i2c_set_rx_mode(p);
}

uint8_t i2c_wait(I2C_Type* p) {
  for (unsigned int polls = 0; polls < I2C_WAIT_POLLS; ++polls) {
    if ((p->S & I2C_S_IICIF_MASK) != 0) {
      p->S |= I2C_S_IICIF_MASK;  // write 1 to clear
      return 1;
    }
    LINECAR_POLL_AGAIN_COUNTED(polls, I2C_WAIT_POLLS);
  }
  i2c_timeouts = i2c_timeouts + 1;
  return 0;
}

uint8_t i2c_wait_idle(I2C_Type* p) {
  for (unsigned int polls = 0; polls < I2C_WAIT_POLLS; ++polls) {
    if ((p->S & I2C_S_BUSY_MASK) == 0) {
      return 1;
    }
    LINECAR_POLL_AGAIN_COUNTED(polls, I2C_WAIT_POLLS);
  }
  return 0;
}

void i2c_clear_iicif(I2C_Type* p) {
  p->S |= I2C_S_IICIF_MASK;
}

uint16_t i2c_get_ack(I2C_Type* p) {
  return (p->S & I2C_S_RXAK_MASK) == 0 ? 1 : 0;
}
