// The remote protocol's framing: checksums and escapes of replies, the reader's events for whole, broken,
// cut-off and oversized packets, and the hex forms of memory, registers and numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/rsp_packet.h"

namespace {

using linecar::emu::rsp::Event;

// The checksum is the sum of the bytes between '$' and '#', modulo 256, as two lower-case hex
// digits: "OK" is 0x4F + 0x4B = 0x9A.
TEST(RspFrame, ChecksumsAndEscapes) {
  struct Case {
    const char* payload;
    const char* framed;
  };
  // The "a#b" literal is split because "\x03b" would be read as one hex escape that takes in the
  // 'b'. Its sum is 0x61 + 0x7D + 0x03 + 0x62 = 0x143, of which 0x43 is sent.
  const Case cases[] = {
      {"", "$#00"},
      {"OK", "$OK#9a"},
      {"qSupported", "$qSupported#37"},
      {"a#b",
       "$a}\x03"
       "b#43"},  // '#' ^ 0x20 is 0x03; the checksum covers the escaped bytes
      {"}$*", "$}]}\x04}\x0a#e2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(linecar::emu::rsp::frame(c.payload), c.framed) << c.payload;
  }
}

// Binary data as the debugger sends it (vFlashWrite): the escapes undone, whatever the byte.
TEST(RspFrame, BinaryDataUnescapes) {
  // Appended byte by byte, so the zero byte is part of the data and does not end the string.
  std::string every;
  for (int b = 0; b < 256; ++b) {
    every += static_cast<char>(b);
  }
  const std::string framed = linecar::emu::rsp::frame(every);
  // Four bytes of framing come off: the '$' in front, and the '#' with its two digits behind.
  EXPECT_EQ(linecar::emu::rsp::unescape(framed.substr(1, framed.size() - 4)), every);
  EXPECT_EQ(linecar::emu::rsp::unescape("a}]b"), "a}b");
  EXPECT_EQ(linecar::emu::rsp::unescape("}"), "}") << "a '}' with nothing after it stays";
}

// Drains the reader after a single feed. The default limit of 16 is what the largest and oversized
// cases below are built around: 16 payload characters fit, 17 do not.
std::vector<Event> read(const std::string& bytes, size_t maxPayload = 16) {
  linecar::emu::rsp::PacketReader reader(maxPayload);
  reader.feed(bytes);
  std::vector<Event> events;
  while (auto e = reader.next()) {
    events.push_back(*e);
  }
  return events;
}

TEST(RspReader, EventsOfWholeBrokenAndOversizedPackets) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<Event::Kind> kinds;
    std::string packet;
  };
  // An abandoned packet and noise yield no event of their own. A payload that is both too long and
  // wrongly summed reports only the bad checksum.
  const Case cases[] = {
      {"a packet", "$g#67", {Event::kPacket}, "g"},
      {"acks and a packet", "+$m0,4#fd-", {Event::kAck, Event::kPacket, Event::kNack}, "m0,4"},
      {"bad checksum", "$g#68", {Event::kBadChecksum}, ""},
      {"checksum not hex", "$g#6z", {Event::kBadChecksum}, ""},
      {"upper-case checksum digits", "$m0,4#FD", {Event::kPacket}, "m0,4"},
      {"no '#': the next '$' starts again", "$m0,4$g#67", {Event::kPacket}, "g"},
      {"interrupt between packets", "\x03$?#3f", {Event::kInterrupt, Event::kPacket}, "?"},
      {"noise between packets", "xyz$?#3f", {Event::kPacket}, "?"},
      {"exactly the largest", "$0123456789abcdef#62", {Event::kPacket}, "0123456789abcdef"},
      {"one byte more", "$0123456789abcdefg#c9", {Event::kOversized}, ""},
      {"oversized with a bad checksum", "$0123456789abcdefg#00", {Event::kBadChecksum}, ""},
  };
  for (const Case& c : cases) {
    const std::vector<Event> events = read(c.bytes);
    // Fatal on a mismatch, because the loop below indexes kinds by the position of the event.
    ASSERT_EQ(events.size(), c.kinds.size()) << c.what;
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, c.kinds[i]) << c.what << ", event " << i;
    }
    for (const Event& e : events) {
      if (e.kind == Event::kPacket) {
        EXPECT_EQ(e.payload, c.packet) << c.what;
      }
    }
  }
}

TEST(RspReader, APacketSplitAcrossReadsAndOneCutOff) {
  linecar::emu::rsp::PacketReader reader(64);
  reader.feed("$m2000");
  EXPECT_FALSE(reader.next());
  EXPECT_TRUE(reader.inPacket());
  reader.feed("0000,4#");
  // The '#' does not end the packet; it stays open until both checksum digits have come.
  EXPECT_TRUE(reader.inPacket());
  reader.feed("4f");
  const auto e = reader.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, Event::kPacket);
  EXPECT_EQ(e->payload, "m20000000,4");
  EXPECT_FALSE(reader.inPacket());

  reader.feed("$g");
  reader.reset();  // the connection closed in the middle of it
  EXPECT_FALSE(reader.inPacket());
  // Without the reset these bytes would complete "$g#67", a valid packet.
  reader.feed("#67");
  EXPECT_FALSE(reader.next()) << "the rest of the cut-off packet is noise";
}

TEST(RspHex, MemoryRegistersAndNumbers) {
  const uint8_t bytes[] = {0x00, 0x7f, 0xa5, 0xff};
  EXPECT_EQ(linecar::emu::rsp::toHex(bytes, 4), "007fa5ff");
  EXPECT_EQ(linecar::emu::rsp::fromHex("007FA5ff"), std::vector<uint8_t>(bytes, bytes + 4));
  // An odd number of digits is refused as a whole, as is a digit that is not hex.
  EXPECT_FALSE(linecar::emu::rsp::fromHex("007"));
  EXPECT_FALSE(linecar::emu::rsp::fromHex("0g"));

  // The least significant byte comes first, unlike the plain numbers parsed further down.
  EXPECT_EQ(linecar::emu::rsp::wordHex(0x12345678u), "78563412") << "target order";
  EXPECT_EQ(linecar::emu::rsp::parseWordHex("78563412"), 0x12345678u);
  EXPECT_FALSE(linecar::emu::rsp::parseWordHex("785634"));

  EXPECT_EQ(linecar::emu::rsp::parseNumber("1fffe000"), 0x1FFFE000u);
  EXPECT_EQ(linecar::emu::rsp::parseNumber("A"), 10u);
  EXPECT_FALSE(linecar::emu::rsp::parseNumber(""));
  EXPECT_FALSE(linecar::emu::rsp::parseNumber("100000000")) << "more than 32 bits";
  // A valid start is not enough: one trailing character makes the whole number fail.
  EXPECT_FALSE(linecar::emu::rsp::parseNumber("12,"));
}

}  // namespace
