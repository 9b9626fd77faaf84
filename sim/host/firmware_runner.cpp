/*
 * Maps a track state number to a string literal, which callers must not free.
 */
#include "sim/host/firmware_runner.h"

namespace linecar::host {

const char* trackStateName(int stat) {
  switch (stat) {
    case 0:
      return "LIR";
    case 1:
      return "LIC";
    case 2:
      return "LIL";
    case 3:
      return "LILR";
    case 5:
      return "LILC";
    case 6:
      return "LIRC";
    case 8:
      return "CROSS";
    // 4, 7 and out-of-range values land here.
    default:
      return "NAN";
  }
}

}  // namespace linecar::host
