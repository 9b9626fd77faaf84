// UART0..UART2: polled 8N1 serial ports with one-byte transmit and receive buffers (FIFOs disabled).
//
// Bit rate: module clock / (16 x (SBR + BRFA / 32)), the module clock being 48 MHz in the model (UART0 and
// UART1 count the core clock, UART2 the bus clock; both are 48 MHz here). BDH's SBR bits are buffered until
// BDL is written, as on the chip. A character is 10 bit times (start, 8 data, stop): 5 x (32 x SBR + BRFA)
// bus cycles, 4165 at SBR 26 / BRFA 1 (115246 bit/s).
//
// Transmitter: a byte written to D waits in the holding register (TDRE clear) until the shift register is
// free; it moves there at once when the transmitter is idle. TC is set while neither holds a byte. Setting
// TE after it was clear queues an idle preamble of one character time. A byte that leaves the shift register
// goes, with the time of its start bit and the end of its stop bit, to every listener on the line, provided
// the PORT multiplexer routes the transmitter to a pin. A write to D while the holding register is full is
// lost (SFIFO TXOF).
//
// Receiver: one holding register. A byte injected by a device arrives at the end of its stop bit and sets
// RDRF; reading S1 with RDRF (or OR) set and then D clears them. A byte that arrives while RDRF is set is
// lost and sets OR; so is one that arrives with RE clear or no pin routed to the receiver. A byte sent at a
// rate more than 4 % away from the receiver's is not decoded by the model: it fails loudly.
//
// Not modelled (fails loudly with NotModelled): interrupts and DMA requests, the FIFOs (PFIFO TXFE/RXFE,
// watermarks other than RXWATER 1, CFIFO), 9-bit, parity, loop and single-wire modes (C1), C3, break,
// receiver wake-up, address matching, MODEM, infrared, the ISO-7816 and LON blocks. Noise, framing and parity
// errors are never raised; S2 RAF and S1 IDLE stay clear.
#ifndef LINECAR_SIM_CHIP_UART_H
#define LINECAR_SIM_CHIP_UART_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "clock.h"
#include "peripheral.h"
#include "uart_regs.h"

namespace linecar::chip {

// One character on a serial line: its value, the moment its start bit begins and the end of its stop bit.
struct SerialByte {
  uint8_t value;
  uint64_t start;
  uint64_t end;
};

class UartModel : public Peripheral {
 public:
  using LineListener = std::function<void(const SerialByte&)>;
  // Whether the PORT multiplexer connects the transmitter (or the receiver) to a pin.
  using Routing = std::function<bool()>;
  static constexpr uint64_t kModuleHz = 48'000'000;
  static constexpr double kRateTolerance = 0.04;

  UartModel(int index, Clock& clock, Routing txRouted, Routing rxRouted);
  uint32_t read(uint32_t offset, unsigned size) override;
  // A byte read of S1, as read() does it; inline for the bus's path of the wait loops' status registers.
  uint8_t readS1() {
    const uint8_t s = s1();
    clearArmed_ = (s & (uart_regs::kRdrf | uart_regs::kOr)) != 0;
    return s;
  }
  // S1 as peek() gives it, inline for the bus's look at a wait loop's status register.
  uint8_t peekS1() const { return s1(); }
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  uint32_t peek(uint32_t offset) override;
  unsigned registerWidth() const override { return 1; }

  // Test and device side.
  void onTransmit(LineListener listener) { listeners_.push_back(std::move(listener)); }
  // A byte from a device whose stop bit ends at `end`, sent at `bitsPerSecond`.
  void receive(uint8_t value, uint64_t end, double bitsPerSecond);
  unsigned sbr() const { return sbr_; }
  unsigned brfa() const { return c4_ & uart_regs::kBrfa; }
  // Bus cycles of one 10-bit character at the current divider; 0 while SBR is 0 (baud generator off).
  uint64_t characterCycles() const { return 5u * (32u * static_cast<uint64_t>(sbr_) + brfa()); }
  double bitsPerSecond() const;
  uint64_t bytesSent() const { return sent_; }
  uint64_t overruns() const { return overruns_; }
  // Received bytes that found the receiver off or not routed to a pin.
  uint64_t bytesIgnored() const { return ignored_; }
  uint64_t writesLost() const { return writesLost_; }

 private:
  bool te() const { return (c2_ & uart_regs::kTe) != 0; }
  bool re() const { return (c2_ & uart_regs::kRe) != 0; }
  void startShifting();
  void shiftDone();
  void arrive();
  void scheduleArrival();
  // S1 is read far more often than its flags change (20 reads a byte sent): it is kept as a byte, which
  // every change of the holding and shift registers and of the receiver's flags brings up to date.
  uint8_t s1() const { return s1_; }
  void updateS1() {
    using namespace uart_regs;
    s1_ = static_cast<uint8_t>((!holding_ ? kTdre | (!shifting_ ? kTc : 0) : 0) | (rdrf_ ? kRdrf : 0) |
                               (or_ ? kOr : 0));
  }
  [[noreturn]] void notModelled(const char* what) const;

  Clock& clock_;
  Routing txRouted_;
  Routing rxRouted_;
  std::vector<LineListener> listeners_;

  uint8_t bdh_ = 0, bdl_ = 0x04, c1_ = 0, c2_ = 0, c4_ = 0, c5_ = 0, ma1_ = 0, ma2_ = 0;
  unsigned sbr_ = 0x04;

  std::optional<uint8_t> holding_;
  bool shifting_ = false;
  bool preamble_ = false;
  SerialByte shifted_{};
  Event shiftEnd_;
  bool txOverflow_ = false;

  struct Incoming {
    uint8_t value;
    double bitsPerSecond;
  };
  std::multimap<uint64_t, Incoming> incoming_;
  Event arrival_;
  uint8_t rxData_ = 0;
  bool rdrf_ = false;
  bool or_ = false;
  bool clearArmed_ = false;  // S1 was read with RDRF or OR set; the next D read clears them
  uint8_t s1_ = uart_regs::kTdre | uart_regs::kTc;

  uint64_t sent_ = 0, overruns_ = 0, ignored_ = 0, writesLost_ = 0;
};

}  // namespace linecar::chip

#endif
