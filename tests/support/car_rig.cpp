#include "tests/support/car_rig.h"

namespace linecar::test {

CarRig::CarRig()
    : camera_(rig_.chip(), chip::Pin{chip::Port::A, 2}, chip::Pin{chip::Port::A, 12}, 3),
      accelerometer_(rig_.chip()),
      host_(rig_.chip()) {
  camera_.setScene([](int) { return 0.5; });  // an empty grey floor
}

}  // namespace linecar::test
