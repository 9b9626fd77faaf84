// The accelerometer's register transactions on the model's bus: the exact byte sequences, the set-up, an
// absent device and a bus that never completes a byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MK20D5.h"
#include "Sources/drivers/i2c/hal_dev_mma8451.h"
#include "Sources/drivers/i2c/hal_i2c.h"
#include "sim/board/mma8451.h"
#include "sim/host/rig.h"

namespace {

using linecar::board::Mma8451;

class HalDevMma8451 : public ::testing::Test {
 protected:
  void SetUp() override {
    SIM->SCGC5 |= 0x3E00;
    hal_i2c_init();
  }
  linecar::chip::I2cBus& bus() { return rig.chip().i2c0().bus(); }
  linecar::host::HostRig rig;
  Mma8451 accelerometer{rig.chip()};
};

TEST_F(HalDevMma8451, ARegisterReadIsAddressRegisterRepeatedStartAndOneUnacknowledgedByte) {
  EXPECT_EQ(hal_dev_mma8451_read_reg(0x0D), 0x1A);
  EXPECT_EQ(bus().logText(), "S @3A+ w0D+ Sr @3B+ r1A- P");
  EXPECT_FALSE(rig.chip().i2c0().transferring()) << "the read of D after the STOP starts no transfer";
}

TEST_F(HalDevMma8451, ARegisterWriteIsAddressRegisterAndData) {
  hal_dev_mma8451_write_reg(0x2A, 0x01);
  EXPECT_EQ(bus().logText(), "S @3A+ w2A+ w01+ P");
  EXPECT_TRUE(accelerometer.active());
}

TEST_F(HalDevMma8451, SetUpGoesToStandbyThenEightGThenActive) {
  hal_dev_mma8451_init();
  EXPECT_EQ(bus().logText(),
            "S @3A+ w2A+ w00+ P "
            "S @3A+ w0E+ Sr @3B+ r00- P S @3A+ w0E+ w02+ P "
            "S @3A+ w2A+ Sr @3B+ r00- P S @3A+ w2A+ w01+ P "
            "S @3A+ w0E+ Sr @3B+ r02- P");
  EXPECT_EQ(accelerometer.reg(0x0E), 0x02);
  EXPECT_EQ(accelerometer.reg(0x2A), 0x01) << "active, 800 Hz";
  EXPECT_EQ(accelerometer.samplePeriod(), 60'000u);
}

TEST_F(HalDevMma8451, AnAbsentDeviceIsNotNoticedAndReadsAllOnes) {
  accelerometer.setFault(Mma8451::Fault::Absent);
  EXPECT_EQ(hal_dev_mma8451_read_reg(0x00), 0xFF);
  hal_dev_mma8451_write_reg(0x2A, 0x01);
  EXPECT_EQ(bus().logText(), "S @3A- w00- Sr @3B- rFF- P S @3A- w2A- w01- P");
  EXPECT_EQ(i2c_timeouts, 0u) << "missing acknowledges are no time-out";
}

TEST_F(HalDevMma8451, AByteThatNeverCompletesEndsTheTransactionWithAStop) {
  accelerometer.setFault(Mma8451::Fault::StuckBus);
  hal_dev_mma8451_read_reg(0x00);
  hal_dev_mma8451_write_reg(0x2A, 0x00);
  EXPECT_EQ(bus().logText(), "S stall P S stall P");
  EXPECT_EQ(i2c_timeouts, 2u);
  EXPECT_FALSE(accelerometer.active());

  accelerometer.setFault(Mma8451::Fault::None);
  bus().clearLog();
  EXPECT_EQ(hal_dev_mma8451_read_reg(0x0D), 0x1A) << "the bus works again once the clock is released";
  EXPECT_EQ(bus().logText(), "S @3A+ w0D+ Sr @3B+ r1A- P");
  EXPECT_EQ(i2c_timeouts, 2u);
}

// The accelerometer holds SCL from the first byte on and lets it go at a chosen moment. Moments 7 bus
// cycles apart (prime to the tick below and to the 80-cycle SCL period, so they meet every phase of both),
// from three bytes before the abandoned transaction ends to its end, cover every order of the byte's end,
// the wait's give-up and the STOP: a byte that completes inside the wait, one that ends after
// the wait gave up but before the STOP, one still running when the STOP is asked for (the STOP follows
// it, and so does its IICIF), and one that is abandoned. Whatever the moment, no IICIF is left for the
// next transaction, which must run byte by byte, and every write of S is the read-modify-write
// S |= IICIF (what was just read, with IICIF).
//
// On the host a busy-wait skips to the model's next event in one go, so a byte running at the STOP was
// rare (the wait for it skipped to its end) and a wait for BUSY that gives up after 10 polls skipped there
// as one of 1000 does. A tick of the model every 10 bus cycles, about one poll on the target (5
// instructions, 8 to 12 cycles), makes each poll of a busy-wait cost that time, as on the chip.
//
// Faults of the abandon path that this test catches (each was applied and seen to fail):
// - IICIF cleared before the wait for BUSY: the byte running at the STOP sets it again at its end;
// - the wait for BUSY testing 0x10 (ARBL), a wait of 10 polls, no wait at all: the next transaction's
//   START comes while that byte still runs, which the model refuses (NotModelled);
// - IICIF cleared by a plain write of S: not the read-modify-write.
// Without the tick, IICIF cleared early, the wrong bit and no wait passed with moments one SCL period
// apart, and the 10-poll wait passed at every moment.
constexpr uint64_t kPollCycles = 10;  // the tick below

TEST(HalDevMma8451LateByte, AStalledByteThatCompletesLateLeavesNoFlagForTheNextTransaction) {
  struct Car {
    Car() {
      SIM->SCGC5 |= 0x3E00;
      hal_i2c_init();
      rig.chip().clock().schedule(tick, rig.chip().now() + kPollCycles);
    }
    linecar::host::HostRig rig;
    Mma8451 accelerometer{rig.chip()};
    linecar::chip::Event tick{[this] { rig.chip().clock().schedule(tick, rig.chip().now() + kPollCycles); }};
  };
  uint64_t abandonedAfter;
  {
    Car car;
    car.accelerometer.setFault(Mma8451::Fault::StuckBus);
    const uint64_t start = car.rig.chip().now();
    hal_dev_mma8451_read_reg(0x0D);
    abandonedAfter = car.rig.chip().now() - start;
  }
  constexpr uint64_t kByte = 720, kStep = 7;
  constexpr uint32_t kS = 0x40066003u;
  int lateBytes = 0, stopsAfterTheByte = 0;
  for (uint64_t release = abandonedAfter - 3 * kByte; release <= abandonedAfter && !HasFailure();
       release += kStep) {
    SCOPED_TRACE(::testing::Message() << "released after " << release << " of " << abandonedAfter);
    Mma8451* device = nullptr;
    linecar::chip::Event letGo([&] { device->setFault(Mma8451::Fault::None); });
    Car car;
    device = &car.accelerometer;
    device->setFault(Mma8451::Fault::StuckBus);
    car.rig.chip().clock().schedule(letGo, car.rig.chip().now() + release);
    car.rig.chip().startTrace();
    const uint8_t first = hal_dev_mma8451_read_reg(0x0D);
    const std::string log = car.rig.chip().i2c0().bus().logText();
    const std::vector<linecar::chip::I2cBusEvent>& events = car.rig.chip().i2c0().bus().log();
    const std::vector<linecar::chip::Access>& trace = car.rig.chip().trace();
    EXPECT_EQ(I2C0->S & I2C_S_IICIF_MASK, 0) << log;
    EXPECT_EQ(first, i2c_timeouts == 0 ? 0x1A : 0xFF) << log;
    for (size_t i = 0; i < trace.size(); ++i) {
      if (trace[i].write && trace[i].address == kS) {
        ASSERT_GT(i, 0u);
        EXPECT_TRUE(!trace[i - 1].write && trace[i - 1].address == kS &&
                    trace[i].value == (trace[i - 1].value | I2C_S_IICIF_MASK))
            << "S written with 0x" << std::hex << trace[i].value << " after "
            << (trace[i - 1].write ? "a write" : "a read") << " of 0x" << trace[i - 1].address << ": 0x"
            << trace[i - 1].value;
      }
    }
    if (i2c_timeouts == 1 && log == "S stall @3A+ P") {
      ++lateBytes;
      // The STOP asked for while the byte ran is logged at the byte's end.
      stopsAfterTheByte += events.back().time == events[events.size() - 2].time ? 1 : 0;
    }
    car.rig.chip().i2c0().bus().clearLog();
    EXPECT_EQ(hal_dev_mma8451_read_reg(0x0D), 0x1A);
    EXPECT_EQ(car.rig.chip().i2c0().bus().logText(), "S @3A+ w0D+ Sr @3B+ r1A- P");
  }
  EXPECT_GT(lateBytes, 0) << "no moment let the byte end after the wait gave up";
  EXPECT_GT(stopsAfterTheByte, 0) << "no moment had the byte running when the STOP was asked for";
}

TEST(HalDevMma8451Reception, ATimeOutInTheReceptionStillEndsWithAStop) {
  // A device at the accelerometer's address that holds the clock once it is addressed for reading.
  class HoldsOnRead : public linecar::chip::I2cDevice {
   public:
    bool addressed(bool read) override {
      hold = read;
      return true;
    }
    bool written(uint8_t) override { return true; }
    uint8_t read() override { return 0; }
    bool holdsClock() const override { return hold; }
    bool hold = false;
  };
  linecar::host::HostRig rig;
  HoldsOnRead device;
  rig.chip().i2c0().bus().attach(0x1D, device);
  SIM->SCGC5 |= 0x3E00;
  hal_i2c_init();
  hal_dev_mma8451_read_reg(0x00);
  EXPECT_EQ(rig.chip().i2c0().bus().logText(), "S @3A+ w00+ Sr @3B+ stall P");
  EXPECT_EQ(i2c_timeouts, 1u);
  EXPECT_FALSE(rig.chip().i2c0().transferring());
}

}  // namespace
