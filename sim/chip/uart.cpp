#include "uart.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace chip {
namespace {

constexpr uint8_t kTdre = 0x80, kTc = 0x40, kRdrf = 0x20, kOr = 0x08;
constexpr uint8_t kTe = 0x08, kRe = 0x04;

}  // namespace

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
  return sbr_ == 0 ? 0.0 : static_cast<double>(kModuleHz) / (16.0 * (sbr_ + brfa() / 32.0));
}

uint8_t UartModel::s1() const {
  uint8_t s = 0;
  if (!holding_) {
    s |= kTdre;
    if (!shifting_) {
      s |= kTc;
    }
  }
  if (rdrf_) {
    s |= kRdrf;
  }
  if (or_) {
    s |= kOr;
  }
  return s;
}

void UartModel::startShifting() {
  if (characterCycles() == 0) {
    notModelled("transmitting with SBR 0 (baud rate generator off)");
  }
  shifting_ = true;
  const uint64_t now = clock_.now();
  if (!preamble_) {
    shifted_ = SerialByte{*holding_, now, now + characterCycles()};
    holding_.reset();
  }
  clock_.schedule(shiftEnd_, now + characterCycles());
}

void UartModel::shiftDone() {
  shifting_ = false;
  if (preamble_) {
    preamble_ = false;
  } else {
    ++sent_;
    if (txRouted_()) {
      for (const LineListener& listener : listeners_) {
        listener(shifted_);
      }
    }
  }
  if (holding_) {
    startShifting();
  }
}

void UartModel::receive(uint8_t value, uint64_t end, double bitsPerSecond) {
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
  scheduleArrival();
  if (!re() || !rxRouted_() || sbr_ == 0) {
    ++ignored_;
    return;
  }
  const double own = bitsPerSecond();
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
    return;
  }
  rxData_ = byte.value;
  rdrf_ = true;
}

uint32_t UartModel::read(uint32_t offset, unsigned size) {
  requireSize(offset, size, 1, false);
  switch (offset) {
    case 0x00:
      return bdh_;
    case 0x01:
      return bdl_;
    case 0x02:
      return c1_;
    case 0x03:
      return c2_;
    case 0x04: {
      const uint8_t s = s1();
      clearArmed_ = (s & (kRdrf | kOr)) != 0;
      return s;
    }
    case 0x05:  // S2: no break detection, edge flags, or receiver activity
    case 0x06:  // C3
    case 0x0C:  // ED: no noise or parity errors
    case 0x0D:  // MODEM
    case 0x0E:  // IR
    case 0x11:  // CFIFO
    case 0x13:  // TWFIFO
      return 0;
    case 0x07:
      if (clearArmed_) {
        rdrf_ = false;
        or_ = false;
        clearArmed_ = false;
      }
      return rxData_;
    case 0x08:
      return ma1_;
    case 0x09:
      return ma2_;
    case 0x0A:
      return c4_;
    case 0x0B:
      return c5_;
    case 0x10:
      notModelled("reading PFIFO (the FIFO sizes)");
    case 0x12:
      return (holding_ ? 0u : 0x80u) | (rdrf_ ? 0u : 0x40u) | (txOverflow_ ? 0x02u : 0u);
    case 0x14:
      return holding_ ? 1u : 0u;
    case 0x15:
      return 1;  // RXWATER
    case 0x16:
      return rdrf_ ? 1u : 0u;
    default:
      break;
  }
  if (offset >= 0x18 && offset <= 0x1F) {
    notModelled("the ISO-7816 block");
  }
  if (offset >= 0x21 && offset <= 0x31) {
    notModelled("the LON block");
  }
  noRegister(offset, size, false);
}

uint32_t UartModel::peek(uint32_t offset) {
  switch (offset) {
    case 0x04:
      return s1();  // without arming the clear of RDRF and OR that a read of D completes
    case 0x07:
      return rxData_;
    case 0x10:
      return 0;  // PFIFO: FIFOs off, one dataword each way, as the model's buffer is
    case 0x1B:
      return 0x0A;  // WP7816 T=0: WI's reset value
    case 0x1D:
      return 0x01;  // WF7816
    default:
      return Peripheral::peek(offset);
  }
}

void UartModel::write(uint32_t offset, uint32_t value, unsigned size) {
  requireSize(offset, size, 1, true);
  const uint8_t v = static_cast<uint8_t>(value);
  switch (offset) {
    case 0x00:
      if (v & 0xC0u) {
        notModelled("the LIN break and RX edge interrupts (BDH LBKDIE, RXEDGIE)");
      }
      bdh_ = v;
      return;
    case 0x01:
      bdl_ = v;
      sbr_ = ((bdh_ & 0x1Fu) << 8) | bdl_;  // the divider takes BDH's buffered bits with BDL
      return;
    case 0x02:
      if (v != 0) {
        notModelled("C1 other than 0 (9-bit, parity, loop and single-wire modes)");
      }
      c1_ = v;
      return;
    case 0x03: {
      if (v & 0xF0u) {
        notModelled("interrupts (C2 TIE, TCIE, RIE, ILIE)");
      }
      if (v & 0x03u) {
        notModelled("receiver wake-up and break (C2 RWU, SBK)");
      }
      const bool wasOn = te();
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
    case 0x05:
      if (v & 0x3Eu) {
        notModelled("S2 options (MSBF, RXINV, RWUID, BRK13, LBKDE)");
      }
      return;  // LBKDIF and RXEDGIF are write-1-to-clear flags that never set
    case 0x06:
      if (v != 0) {
        notModelled("C3 (9th bit, TXDIR, TXINV, error interrupts)");
      }
      return;
    case 0x07:
      if (!te()) {
        notModelled("writing D with the transmitter disabled");
      }
      if (holding_) {
        ++writesLost_;
        txOverflow_ = true;
        return;
      }
      holding_ = v;
      if (!shifting_) {
        startShifting();
      }
      return;
    case 0x08:
      ma1_ = v;
      return;
    case 0x09:
      ma2_ = v;
      return;
    case 0x0A:
      if (v & 0xE0u) {
        notModelled("address matching and 10-bit mode (C4 MAEN1, MAEN2, M10)");
      }
      c4_ = v;
      return;
    case 0x0B:
      if (v & 0xA0u) {
        notModelled("DMA requests (C5 TDMAS, RDMAS)");
      }
      c5_ = v;
      return;
    case 0x0D:
      if (v != 0) {
        notModelled("the modem control lines (MODEM)");
      }
      return;
    case 0x0E:
      if (v != 0) {
        notModelled("infrared mode (IR)");
      }
      return;
    case 0x10:
      if (v & 0x88u) {
        notModelled("the FIFOs (PFIFO TXFE, RXFE)");
      }
      return;
    case 0x11:
      if (v != 0) {
        notModelled("CFIFO (flushes and FIFO error interrupts)");
      }
      return;
    case 0x12:
      if (v & 0x02u) {
        txOverflow_ = false;  // TXOF: write 1 to clear
      }
      return;
    case 0x13:
      if (v != 0) {
        notModelled("a transmit watermark other than 0 (TWFIFO)");
      }
      return;
    case 0x15:
      if (v != 1) {
        notModelled("a receive watermark other than 1 (RWFIFO)");
      }
      return;
    default:
      break;
  }
  if (offset >= 0x18 && offset <= 0x1F) {
    notModelled("the ISO-7816 block");
  }
  if (offset >= 0x21 && offset <= 0x31) {
    notModelled("the LON block");
  }
  noRegister(offset, size, true);  // also the read-only S1, ED, TCFIFO, RCFIFO
}

}  // namespace chip
