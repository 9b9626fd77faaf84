// The linecar_fw image in the emulator, wired to a chip model of its own.
#ifndef LINECAR_SIM_HOST_IMAGE_RUNNER_H
#define LINECAR_SIM_HOST_IMAGE_RUNNER_H

#include <memory>
#include <string>

#include "emu/elf_image.h"
#include "emu/emulator.h"
#include "sim/host/firmware_runner.h"

namespace linecar::sim {

class ImageRunner : public FirmwareRunner {
 public:
  // Loads the ELF; throws what ElfImage::load throws for a file that is not a usable image.
  explicit ImageRunner(const std::string& path,
                       emu::Emulator::Timing timing = emu::Emulator::Timing::Instructions);
  // Throws an emu::ImageError when the image lacks a variable of FirmwareView.
  explicit ImageRunner(emu::ElfImage image,
                       emu::Emulator::Timing timing = emu::Emulator::Timing::Instructions);

  chip::Chip& chip() override { return chip_; }
  // Throws emu::Fault when the firmware faults.
  void run(uint64_t cycles) override;
  void endRun() override;
  FirmwareView view() const override;
  // The image's path.
  const char* name() const override { return image_.name().c_str(); }
  emu::Emulator& emulator() { return *emulator_; }

 private:
  emu::ElfImage image_;
  chip::Chip chip_;
  std::unique_ptr<emu::Emulator> emulator_;
};

}  // namespace linecar::sim

#endif
