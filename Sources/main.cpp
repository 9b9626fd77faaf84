// main: bring-up with interrupts masked, the car's safe initial state, then the console loop. Everything
// else runs in the interrupt handlers that start when interrupts are unmasked.
#include "Sources/main.h"

#include "MK20D5.h"
#include "Sources/Freedom.h"
#include "Sources/common.h"
#include "Sources/drivers/uart/uart.h"
#include "Sources/modules/drive.h"
#include "Sources/modules/logger.h"

namespace {

constexpr uint32_t kPtd2 = 1u << 2;
constexpr uint32_t kPtd3 = 1u << 3;

}  // namespace

int main(void) {
  DisableInterrupts;
  init_hardware();
  EnableInterrupts;

  PTD->PSOR = kPtd2;
  PTD->PSOR = kPtd3;
  setServo(0);      // straight ahead
  setEngine(0, 0);  // standing still until the push-button, the receiver or a turn sets a speed

  // Console: "1" selects the edge mask for the telemetry image, "0" the raw line; every other byte,
  // 0xB1 ("1" with bit 7 set) among them, is ignored.
  for (;;) {
    const char command = uart_getchar(UART1);
    if (command == '1') {
      setLogLevel(1);
    } else if (command == '0') {
      setLogLevel(0);
    }
  }
}
