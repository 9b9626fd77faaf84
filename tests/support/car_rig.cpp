#include "tests/support/car_rig.h"

namespace linecar::test {

CarRig::CarRig() : board_(rig_.chip()) {
  board_.camera().setScene([](int) { return 0.5; });  // an empty grey floor
}

}  // namespace linecar::test
