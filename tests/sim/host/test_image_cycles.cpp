// The host build's time rule from the image's cycles: how a symbol names its table entry, the table's text,
// the charge each firmware function's return makes (and none without the rule), that the built table is the
// image's, and that under it the host build's camera frames last as long as the image's.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "sim/host/host_runner.h"
#include "sim/host/image_cycles.h"
#include "sim/host/image_runner.h"
#include "sim/host/rig.h"
#include "sim/host/simulated_car.h"

// Firmware headers after the system headers.
#include "Sources/crc/crc.h"

namespace {

using linecar::sim::functionKey;
using linecar::sim::ImageCycleTable;

TEST(FunctionKey, DropsParametersQualifiersAndClonesSoBothCompilersNamesMeet) {
  const std::pair<const char*, const char*> cases[] = {
      {"_ZN12_GLOBAL__N_15storeEPcRij", "(anonymous namespace)::store"},  // a static function
      {"_Z9calcSobelv", "calcSobel"},
      {"_ZNK3cam4Lane5widthEv", "cam::Lane::width"},
      {"_Z1fm", "f"},  // uint32_t on the target
      {"_Z1fj", "f"},  // ... and on the host
      {"_Z1fj.isra.0", "f"},
      {"PIT2_IRQHandler", "PIT2_IRQHandler"},
  };
  for (const auto& [symbol, key] : cases) {
    EXPECT_EQ(functionKey(symbol), key) << symbol;
  }
}

TEST(ImageCycleTable, ReadsWhatItWritesAndRefusesALineWithoutCycles) {
  ImageCycleTable table;
  table.cycles = {{"(anonymous namespace)::store", 12}, {"crc16", 1840}};
  std::stringstream text;
  linecar::sim::writeImageCycles(text, table);
  EXPECT_EQ(linecar::sim::readImageCycles(text).cycles, table.cycles);
  for (const char* bad : {"crc16\n", "crc16\t\n", "crc16\t12x\n", "\t12\n"}) {
    std::istringstream in(bad);
    EXPECT_THROW(linecar::sim::readImageCycles(in), std::runtime_error) << bad;
  }
}

// crc16 makes no register access: what it charges stays pending until the next one.
TEST(ImageCycleRule, EachReturnOfAFirmwareFunctionChargesItsCyclesAndNothingWithoutTheRule) {
  linecar::sim::HostRig rig;
  const unsigned char digits[] = "123456789";
  ImageCycleTable table;
  table.cycles = {{"crc16", 1000}};
  {
    linecar::sim::ImageCycleRule rule(rig.cpu(), table);
    EXPECT_EQ(crc16(digits, 9, 0xFFFF, 0), 0x29B1);
    EXPECT_EQ(crc16(digits, 9, 0xFFFF, 0), 0x29B1);
    EXPECT_EQ(rig.cpu().pendingCharge(), 2000u);
    EXPECT_EQ(rule.charged(), 2u);
    rig.idleFor(1);
    EXPECT_EQ(rig.chip().now(), 2001u) << "the charge lands before the idle step";
  }
  EXPECT_EQ(crc16(digits, 9, 0xFFFF, 0), 0x29B1);
  EXPECT_EQ(rig.cpu().pendingCharge(), 0u);
}

// The table is this build's image's: every entry names a function of its symbol table, and the functions of
// a frame's processing have cycles.
TEST(ImageCycleRule, TheBuiltTableNamesTheImagesFunctions) {
  const ImageCycleTable& table = linecar::sim::builtImageCycles();
  const emu::ElfImage image = emu::ElfImage::load(LINECAR_FW_ELF);
  std::set<std::string> keys;
  for (const emu::Symbol& f : image.functions()) {
    keys.insert(functionKey(f.name.c_str()));
  }
  for (const auto& [key, cycles] : table.cycles) {
    EXPECT_TRUE(keys.count(key)) << key;
  }
  for (const char* f : {"calcSobel", "findLines", "crc16"}) {
    ASSERT_TRUE(table.cycles.count(f)) << f;
    EXPECT_GT(table.cycles.at(f), 100u) << f;
  }
}

// Mean frame period over 2 s of the race course, in model time.
double framePeriodMs(std::unique_ptr<linecar::sim::FirmwareRunner> runner) {
  world::WorldConfig config;
  config.track = world::Track::named("race");
  linecar::sim::SimulatedCar car(std::move(runner), config);
  car.pressButtonAt(0.05);
  std::vector<uint64_t> si;
  car.onFrame([&](int) { si.push_back(car.chip().now()); });
  car.run(2.0);
  EXPECT_GT(si.size(), 50u);
  return static_cast<double>(si.back() - si.front()) / static_cast<double>(si.size() - 1) * 1e3 /
         static_cast<double>(chip::kBusHz);
}

TEST(ImageCycleRule, HostFramesLastAsLongAsTheImagesUnderItAndShorterWithout) {
  using linecar::sim::HostRunner;
  using linecar::sim::HostTime;
  const double image = framePeriodMs(std::make_unique<linecar::sim::ImageRunner>(LINECAR_FW_ELF));
  const double charged = framePeriodMs(std::make_unique<HostRunner>(HostTime::ImageCycles));
  const double accesses = framePeriodMs(std::make_unique<HostRunner>(HostTime::Accesses));
  EXPECT_NEAR(charged, image, 1e-3 * image) << "within 0.1 %";
  EXPECT_LT(accesses, image - 0.2) << "without the rule the host build's code takes no time";
}

}  // namespace
