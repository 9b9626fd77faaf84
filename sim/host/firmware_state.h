// The firmware's globals of the host build, as one block of memory that can be put back to its reset
// values (the contents it had when the process started, before any firmware code ran).
#ifndef LINECAR_SIM_HOST_FIRMWARE_STATE_H
#define LINECAR_SIM_HOST_FIRMWARE_STATE_H

#include <cstddef>

namespace linecar::host {

void restoreFirmwareState();
std::size_t firmwareStateBytes();

}  // namespace linecar::host

#endif
