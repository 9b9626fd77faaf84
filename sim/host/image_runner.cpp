#include "sim/host/image_runner.h"

#include <utility>

namespace linecar::sim {

ImageRunner::ImageRunner(const std::string& path, emu::Emulator::Timing timing)
    : ImageRunner(emu::ElfImage::load(path), timing) {}

ImageRunner::ImageRunner(emu::ElfImage image, emu::Emulator::Timing timing)
    : image_(std::move(image)), emulator_(std::make_unique<emu::Emulator>(chip_, image_)) {
  emulator_->setTiming(timing);
  view();  // an image without the variables the simulator reports is refused now, not at its first frame
}

void ImageRunner::run(uint64_t cycles) {
  emulator_->run(cycles);
}

// The emulator ends its run at the next block start: a callback's register access is not cut in two.
void ImageRunner::endRun() {
  emulator_->requestStop();
}

FirmwareView ImageRunner::view() const {
  const emu::Emulator& e = *emulator_;
  return FirmwareView{
      e.read<int8_t>("segment"),  e.read<int8_t>("stat"),         e.read<int8_t>("logSteer"),
      e.read<int8_t>("goTo"),     e.read<uint32_t>("odometryL"),  e.read<uint32_t>("velocity"),
      e.read<int32_t>("odoNowL"), e.read<int32_t>("odoNowR"),     e.read<int32_t>("startPos"),
      e.read<int32_t>("endPos"),  e.read<int8_t>("wantedSpeedL"), e.read<int8_t>("wantedSpeedR")};
}

}  // namespace linecar::sim
