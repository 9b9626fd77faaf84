// The GDB remote serial protocol's framing: "$payload#cc" with a two-digit hex checksum (the sum of the
// payload bytes modulo 256), '+' and '-' acknowledgements, and the interrupt byte 0x03 outside packets.
#ifndef LINECAR_EMU_RSP_PACKET_H
#define LINECAR_EMU_RSP_PACKET_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linecar::emu::rsp {

uint8_t checksum(std::string_view payload);
// The framed packet of a reply; '#', '$', '}' and '*' in the payload are escaped ('}' then the byte ^ 0x20).
std::string frame(std::string_view payload);
// The bytes of a packet's binary data (vFlashWrite, X): '}' and the next byte stand for that byte ^ 0x20.
std::string unescape(std::string_view data);

// Hex digits of bytes in memory order, and back (nothing for an odd count or a non-hex digit).
std::string toHex(const uint8_t* bytes, size_t count);
std::optional<std::vector<uint8_t>> fromHex(std::string_view digits);
// A register value as the target stores it: four bytes, least significant first.
std::string wordHex(uint32_t value);
std::optional<uint32_t> parseWordHex(std::string_view digits);
// A number in big-endian hex as the protocol writes addresses and lengths: 1 to 8 digits, nothing else.
std::optional<uint32_t> parseNumber(std::string_view digits);

struct Event {
  enum Kind {
    kPacket,       // payload holds the packet's body
    kBadChecksum,  // answer '-': the debugger sends it again
    kOversized,    // a packet longer than the reader takes, read to its end and dropped
    kInterrupt,    // 0x03 between packets
    kAck,
    kNack,  // the debugger wants the last reply again
  };
  Kind kind;
  std::string payload;
};

// Turns the byte stream from the debugger into events. A '$' inside a packet starts a new one (the one
// before was cut off); bytes between packets other than '+', '-' and 0x03 are ignored.
class PacketReader {
 public:
  explicit PacketReader(size_t maxPayload) : maxPayload_(maxPayload) {}
  void feed(std::string_view bytes);
  std::optional<Event> next();
  // A packet has begun and not ended.
  bool inPacket() const { return state_ != State::kIdle; }
  void reset();

 private:
  enum class State { kIdle, kBody, kChecksumHigh, kChecksumLow };
  void take(char c);

  size_t maxPayload_;
  State state_ = State::kIdle;
  std::string body_;
  bool oversized_ = false;
  uint8_t sum_ = 0;
  int received_ = 0;  // the checksum's digits so far
  std::vector<Event> events_;
  size_t nextEvent_ = 0;
};

}  // namespace linecar::emu::rsp

#endif
