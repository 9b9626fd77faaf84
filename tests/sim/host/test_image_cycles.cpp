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

using linecar::host::functionKey;
using linecar::host::ImageCycleTable;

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
  linecar::host::writeImageCycles(text, table);
  EXPECT_EQ(linecar::host::readImageCycles(text).cycles, table.cycles);
  for (const char* bad : {"crc16\n", "crc16\t\n", "crc16\t12x\n", "\t12\n"}) {
    std::istringstream in(bad);
    EXPECT_THROW(linecar::host::readImageCycles(in), std::runtime_error) << bad;
  }
}

// crc16 makes no register access: what it charges stays pending until the next one.
TEST(ImageCycleRule, EachReturnOfAFirmwareFunctionChargesItsCyclesAndNothingWithoutTheRule) {
  linecar::host::HostRig rig;
  const unsigned char digits[] = "123456789";
  ImageCycleTable table;
  table.cycles = {{"crc16", 1000}};
  {
    linecar::host::ImageCycleRule rule(rig.cpu(), table);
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
  const ImageCycleTable& table = linecar::host::builtImageCycles();
  const linecar::emu::ElfImage image = linecar::emu::ElfImage::load(LINECAR_FW_ELF);
  std::set<std::string> keys;
  for (const linecar::emu::Symbol& f : image.functions()) {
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
double framePeriodMs(std::unique_ptr<linecar::host::FirmwareRunner> runner) {
  linecar::world::WorldConfig config;
  config.track = linecar::world::Track::named("race");
  linecar::host::SimulatedCar car(std::move(runner), config);
  car.pressButtonAt(0.05);
  std::vector<uint64_t> si;
  car.onFrame([&](int) { si.push_back(car.chip().now()); });
  car.run(2.0);
  EXPECT_GT(si.size(), 50u);
  return static_cast<double>(si.back() - si.front()) / static_cast<double>(si.size() - 1) * 1e3 /
         static_cast<double>(linecar::chip::kBusHz);
}

// The register proxies of platform/ report no returns, however the build named their files (a compiler cache
// gives the compiler relative paths): every access counts for the firmware function that made it, and the
// table subtracts it from that function's cycles.
TEST(HostAccessCycles, CountEachAccessForTheFirmwareFunctionThatMadeIt) {
  using linecar::host::HostRunner;
  linecar::world::WorldConfig config;
  config.track = linecar::world::Track::named("race");
  auto runner = std::make_unique<HostRunner>(linecar::host::HostTime::Accesses);
  HostRunner& host = *runner;
  linecar::host::SimulatedCar car(std::move(runner), config);
  const linecar::host::HostAccessCycles accesses(car.chip(), host.cpu());
  car.pressButtonAt(0.05);
  car.run(0.5);
  const auto byFunction = accesses.byFunction();
  ASSERT_GT(byFunction.count("uart_putchar"), 0u);
  EXPECT_GT(byFunction.at("uart_putchar").second, 0u) << "its status and data register accesses";
  for (const auto& [function, sums] : byFunction) {
    EXPECT_NE(function.rfind("linecar::", 0), 0u) << function << " is a register proxy, not firmware";
  }
}

TEST(ImageCycleRule, HostFramesLastAsLongAsTheImagesUnderItAndShorterWithout) {
  using linecar::host::HostRunner;
  using linecar::host::HostTime;
  const double image = framePeriodMs(std::make_unique<linecar::host::ImageRunner>(LINECAR_FW_ELF));
  const double charged = framePeriodMs(std::make_unique<HostRunner>(HostTime::ImageCycles));
  const double accesses = framePeriodMs(std::make_unique<HostRunner>(HostTime::Accesses));
  EXPECT_NEAR(charged, image, 1e-3 * image) << "within 0.1 %";
  EXPECT_LT(accesses, image - 0.2) << "without the rule the host build's code takes no time";
}

}  // namespace
