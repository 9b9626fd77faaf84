/*
 * Simulates a polled serial port whose timing is driven by two clock events, one for the end of
 * the character being sent and one for the next byte to arrive. A write to D fills holding_,
 * startShifting() moves it to shifted_, and shiftDone() hands it to the listeners and starts the
 * next one. In the other direction receive() queues bytes by end time and arrive() puts them into
 * rxData_ or counts them as lost. S1 is a cached byte, so code that changes holding_, shifting_,
 * rdrf_ or or_ must call updateS1() afterwards.
 */
#include "uart.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace linecar::chip {

using namespace uart_regs;

// Both events capture this, so the model has to stay at its address while they can fire.
UartModel::UartModel(int index, Clock& clock, Routing txRouted, Routing rxRouted)
    : Peripheral("UART" + std::to_string(index)),
      clock_(clock),
      txRouted_(std::move(txRouted)),
      rxRouted_(std::move(rxRouted)),
      shiftEnd_([this] { shiftDone(); }),
      arrival_([this] { arrive(); }) {}

void UartModel::notModelled(const char* what) const {
  throw NotModelled(name() + ": " + what + " is not modelled");
}

double UartModel::bitsPerSecond() const {
  // Dividing by 32.0 keeps the fraction: SBR 26 with BRFA 1 gives 16 x 26.03125 = 416.5 clocks per
  // bit.
  return sbr_ == 0 ? 0.0 : static_cast<double>(kModuleHz) / (16.0 * (sbr_ + brfa() / 32.0));
}

void UartModel::startShifting() {
  if (characterCycles() == 0) {
    notModelled("transmitting with SBR 0 (baud rate generator off)");
  }
  shifting_ = true;
  const uint64_t now = clock_.now();
  // A preamble takes one character time but leaves holding_ alone, so a byte written meanwhile
  // follows it.
  if (!preamble_) {
    shifted_ = SerialByte{*holding_, now, now + characterCycles()};
    holding_.reset();
  }
  updateS1();
  // The end is fixed here; a divider written during the character affects only the next one.
  clock_.schedule(shiftEnd_, now + characterCycles());
}

inline void UartModel::shiftDone() {
  shifting_ = false;
  if (preamble_) {
    preamble_ = false;
  } else {
    // Counts characters that left the shift register, including those no pin carries and no
    // listener sees.
    ++sent_;
    if (txRouted_()) {
      for (const LineListener& listener : listeners_) {
        listener(shifted_);
      }
    }
  }
  if (holding_) {
    startShifting();
  } else {
    updateS1();
  }
}

void UartModel::receive(uint8_t value, uint64_t end, double bitsPerSecond) {
  // The map orders bytes by end time, whatever the order of the calls; bytes with equal times keep
  // their call order.
  incoming_.emplace(end, Incoming{value, bitsPerSecond});
  scheduleArrival();
}

void UartModel::scheduleArrival() {
  if (incoming_.empty()) {
    clock_.cancel(arrival_);
  } else {
    clock_.schedule(arrival_, incoming_.begin()->first);
  }
}

void UartModel::arrive() {
  const Incoming byte = incoming_.begin()->second;
  incoming_.erase(incoming_.begin());
  // The next arrival is set up before the checks below, because they can return or throw and later
  // bytes would then never arrive.
  scheduleArrival();
  // An SBR of 0 is caught here too, which keeps the rate division below from dividing by zero.
  if (!re() || !rxRouted_() || sbr_ == 0) {
    ++ignored_;
    return;
  }
  const double own = bitsPerSecond();
  // With the receiver at 115246 bit/s, a byte sent at 119000 is 3.3 % off and accepted; one at
  // 120000 is 4.1 % off and throws.
  if (std::fabs(byte.bitsPerSecond / own - 1.0) > kRateTolerance) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "receiving a byte sent at %.0f bit/s with the receiver at %.0f bit/s (framing errors)",
                  byte.bitsPerSecond, own);
    notModelled(text);
  }
  if (rdrf_) {
    or_ = true;  // the byte in D is kept, the new one is lost
    ++overruns_;
    updateS1();
    return;
  }
  rxData_ = byte.value;
  rdrf_ = true;
  updateS1();
}

uint32_t UartModel::read(uint32_t offset, unsigned size) {
  requireSize(offset, size, 1, false);
  switch (offset) {
    case kBdh:
      return bdh_;
    case kBdl:
      return bdl_;
    case kC1:
      return c1_;
    case kC2:
      return c2_;
    case kS1:
      return readS1();
    case kS2:  // no break detection, edge flags, or receiver activity
    case kC3:
    case kEd:  // no noise or parity errors
    case kModem:
    case kIr:
    case kCfifo:
    case kTwfifo:
      return 0;
    case kD:
      // Without an S1 read that saw RDRF or OR, D still returns the byte but the flags stay set,
      // so a polling loop would find the same byte again.
      if (clearArmed_) {
        rdrf_ = false;
        or_ = false;
        clearArmed_ = false;
        updateS1();
      }
      return rxData_;
    case kMa1:
      return ma1_;
    case kMa2:
      return ma2_;
    case kC4:
      return c4_;
    case kC5:
      return c5_;
    case kPfifo:
      // notModelled() does not return, so control cannot fall into the SFIFO case.
      notModelled("reading PFIFO (the FIFO sizes)");
    case kSfifo:
      // Only holding_ counts as the transmit buffer: TXEMPT is set while a last character is still
      // being shifted out.
      return (holding_ ? 0u : kTxempt) | (rdrf_ ? 0u : kRxempt) | (txOverflow_ ? kTxof : 0u);
    case kTcfifo:
      return holding_ ? 1u : 0u;
    case kRwfifo:
      return 1;  // RXWATER 1
    case kRcfifo:
      return rdrf_ ? 1u : 0u;
    default:
      break;
  }
  if (offset >= kIso7816First && offset <= kIso7816Last) {
    notModelled("the ISO-7816 block");
  }
  if (offset >= kLonFirst && offset <= kLonLast) {
    notModelled("the LON block");
  }
  noRegister(offset, size, false);
}

// Looks at registers without side effects, and gives values for some offsets where read() would
// throw.
uint32_t UartModel::peek(uint32_t offset) {
  switch (offset) {
    case kS1:
      return s1();  // without arming the clear of RDRF and OR that a read of D completes
    case kD:
      return rxData_;
    case kPfifo:
      return 0;  // FIFOs off, one dataword each way, as the model's buffer is
    case kIso7816First + 3:
      return 0x0A;  // WP7816 T=0: WI's reset value
    case kIso7816First + 5:
      return 0x01;  // WF7816
    default:
      return Peripheral::peek(offset);
  }
}

// Unsupported bits are rejected before the register is stored, so the old value survives the
// exception. Registers that accept only their default, such as C3 or MODEM, have no member.
void UartModel::write(uint32_t offset, uint32_t value, unsigned size) {
  requireSize(offset, size, 1, true);
  const uint8_t v = static_cast<uint8_t>(value);
  switch (offset) {
    case kBdh:
      if (v & (kLbkdie | kRxedgie)) {
        notModelled("the LIN break and RX edge interrupts (BDH LBKDIE, RXEDGIE)");
      }
      bdh_ = v;
      return;
    case kBdl:
      bdl_ = v;
      sbr_ = ((bdh_ & kSbrHigh) << 8) | bdl_;  // the divider takes BDH's buffered bits with BDL
      return;
    case kC1:
      if (v != 0) {
        notModelled("C1 other than 0 (9-bit, parity, loop and single-wire modes)");
      }
      c1_ = v;
      return;
    case kC2: {
      if (v & (kTie | kTcie | kRie | kIlie)) {
        notModelled("interrupts (C2 TIE, TCIE, RIE, ILIE)");
      }
      if (v & (kRwu | kSbk)) {
        notModelled("receiver wake-up and break (C2 RWU, SBK)");
      }
      const bool wasOn = te();
      // A preamble counts as busy as well, since shifting_ is set while it runs.
      if (wasOn && !(v & kTe) && (shifting_ || holding_)) {
        notModelled("clearing TE while the transmitter is busy");
      }
      c2_ = v;
      if (!wasOn && te()) {
        preamble_ = true;  // TE 0 -> 1 queues an idle character
        if (!shifting_) {
          startShifting();
        }
      }
      return;
    }
    case kS2:
      if (v & kS2Options) {
        notModelled("S2 options (MSBF, RXINV, RWUID, BRK13, LBKDE)");
      }
      return;  // LBKDIF and RXEDGIF are write-1-to-clear flags that never set
    case kC3:
      if (v != 0) {
        notModelled("C3 (9th bit, TXDIR, TXINV, error interrupts)");
      }
      return;
    case kD:
      if (!te()) {
        notModelled("writing D with the transmitter disabled");
      }
      // The waiting byte is kept and the new one dropped; TXOF then stays set until SFIFO is
      // written with that bit.
      if (holding_) {
        ++writesLost_;
        txOverflow_ = true;
        return;
      }
      holding_ = v;
      updateS1();
      // With the shifter idle, holding_ empties again within this write, so the next S1 read shows
      // TDRE set and TC clear. Otherwise shiftDone() picks the byte up.
      if (!shifting_) {
        startShifting();
      }
      return;
    case kMa1:
      ma1_ = v;
      return;
    case kMa2:
      ma2_ = v;
      return;
    case kC4:
      if (v & (kMaen1 | kMaen2 | kM10)) {
        notModelled("address matching and 10-bit mode (C4 MAEN1, MAEN2, M10)");
      }
      c4_ = v;
      return;
    case kC5:
      if (v & (kTdmas | kRdmas)) {
        notModelled("DMA requests (C5 TDMAS, RDMAS)");
      }
      c5_ = v;
      return;
    case kModem:
      if (v != 0) {
        notModelled("the modem control lines (MODEM)");
      }
      return;
    case kIr:
      if (v != 0) {
        notModelled("infrared mode (IR)");
      }
      return;
    case kPfifo:
      if (v & (kTxfe | kRxfe)) {
        notModelled("the FIFOs (PFIFO TXFE, RXFE)");
      }
      return;
    case kCfifo:
      if (v != 0) {
        notModelled("CFIFO (flushes and FIFO error interrupts)");
      }
      return;
    case kSfifo:
      if (v & kTxof) {
        txOverflow_ = false;  // write 1 to clear
      }
      return;
    case kTwfifo:
      if (v != 0) {
        notModelled("a transmit watermark other than 0 (TWFIFO)");
      }
      return;
    case kRwfifo:
      if (v != 1) {
        notModelled("a receive watermark other than 1 (RWFIFO)");
      }
      return;
    default:
      break;
  }
  if (offset >= kIso7816First && offset <= kIso7816Last) {
    notModelled("the ISO-7816 block");
  }
  if (offset >= kLonFirst && offset <= kLonLast) {
    notModelled("the LON block");
  }
  noRegister(offset, size, true);  // also the read-only S1, ED, TCFIFO, RCFIFO
}

}  // namespace linecar::chip
