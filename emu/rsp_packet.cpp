#include "emu/rsp_packet.h"

namespace linecar::emu::rsp {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int digitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

uint8_t checksum(std::string_view payload) {
  uint8_t sum = 0;
  for (const char c : payload) {
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  }
  return sum;
}

std::string frame(std::string_view payload) {
  std::string escaped;
  escaped.reserve(payload.size() + 4);
  for (const char c : payload) {
    if (c == '#' || c == '$' || c == '}' || c == '*') {
      escaped += '}';
      escaped += static_cast<char>(c ^ 0x20);
    } else {
      escaped += c;
    }
  }
  const uint8_t sum = checksum(escaped);
  return "$" + escaped + "#" + kDigits[sum >> 4] + kDigits[sum & 0xF];
}

std::string unescape(std::string_view data) {
  std::string bytes;
  bytes.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '}' && i + 1 < data.size()) {
      bytes += static_cast<char>(data[++i] ^ 0x20);
    } else {
      bytes += data[i];
    }
  }
  return bytes;
}

std::string toHex(const uint8_t* bytes, size_t count) {
  std::string text;
  text.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

std::optional<std::vector<uint8_t>> fromHex(std::string_view digits) {
  if (digits.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int high = digitValue(digits[i]);
    const int low = digitValue(digits[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::string wordHex(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return toHex(bytes, 4);
}

std::optional<uint32_t> parseWordHex(std::string_view digits) {
  const auto bytes = fromHex(digits);
  if (!bytes || bytes->size() != 4) {
    return std::nullopt;
  }
  return static_cast<uint32_t>((*bytes)[0] | (*bytes)[1] << 8 | (*bytes)[2] << 16 | (*bytes)[3] << 24);
}

std::optional<uint32_t> parseNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 8) {
    return std::nullopt;
  }
  uint32_t value = 0;
  for (const char c : digits) {
    const int d = digitValue(c);
    if (d < 0) {
      return std::nullopt;
    }
    value = value << 4 | static_cast<uint32_t>(d);
  }
  return value;
}

void PacketReader::feed(std::string_view bytes) {
  for (const char c : bytes) {
    take(c);
  }
}

std::optional<Event> PacketReader::next() {
  if (nextEvent_ == events_.size()) {
    events_.clear();
    nextEvent_ = 0;
    return std::nullopt;
  }
  return std::move(events_[nextEvent_++]);
}

void PacketReader::reset() {
  state_ = State::kIdle;
  body_.clear();
  events_.clear();
  nextEvent_ = 0;
}

void PacketReader::take(char c) {
  switch (state_) {
    case State::kIdle:
      if (c == '$') {
        state_ = State::kBody;
        body_.clear();
        oversized_ = false;
        sum_ = 0;
      } else if (c == '\x03') {
        events_.push_back(Event{Event::kInterrupt, {}});
      } else if (c == '+') {
        events_.push_back(Event{Event::kAck, {}});
      } else if (c == '-') {
        events_.push_back(Event{Event::kNack, {}});
      }
      return;
    case State::kBody:
      if (c == '#') {
        state_ = State::kChecksumHigh;
        received_ = 0;
      } else if (c == '$') {
        body_.clear();  // the packet before was cut off: this one starts again
        oversized_ = false;
        sum_ = 0;
      } else {
        sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(c));
        if (body_.size() < maxPayload_) {
          body_ += c;
        } else {
          oversized_ = true;  // read on to the end, keep nothing more
        }
      }
      return;
    case State::kChecksumHigh:
    case State::kChecksumLow: {
      const int d = digitValue(c);
      received_ = d < 0 ? -1000 : received_ * 16 + d;
      if (state_ == State::kChecksumHigh) {
        state_ = State::kChecksumLow;
        return;
      }
      state_ = State::kIdle;
      if (received_ != sum_) {
        events_.push_back(Event{Event::kBadChecksum, {}});
      } else if (oversized_) {
        events_.push_back(Event{Event::kOversized, {}});
      } else {
        events_.push_back(Event{Event::kPacket, std::move(body_)});
      }
      body_.clear();
      return;
    }
  }
}

}  // namespace linecar::emu::rsp
