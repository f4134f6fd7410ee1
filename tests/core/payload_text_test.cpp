/*
 * Checks the one-line text form of payloads: bytes 0x21 to 0x7E print as themselves, and every
 * other byte becomes its uppercase hex value, without a leading zero, inside angle brackets. The
 * detail text puts a length line in front of that rendering.
 */
#include "core/payload_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumacap {
namespace {

std::string Render(const std::vector<std::uint8_t>& bytes) {
  return FormatPayload(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

TEST(FormatPayload, EscapesEverythingOutsideThePrintableRange) {
  const struct {
    std::vector<std::uint8_t> bytes;
    const char* text;
  } cases[] = {
      {{0x47, 0x45, 0x54, 0x20, 0x2F, 0x0D, 0x0A}, "GET<20>/<D><A>"},
      {{0x00, 0x7F, 0x80, 0xFF}, "<0><7F><80><FF>"},
      {{0, 9, 10, 13, 15, 16, 32}, "<0><9><A><D><F><10><20>"},
      // The range ends are printed as themselves.
      {{0x21, 0x7E}, "!~"},
      // "<" and ">" are not escaped, so bytes spelling "<20>" render exactly
      // like one blank: the text cannot always be read back.
      {{'<', '2', '0', '>'}, "<20>"},
      {{0x20}, "<20>"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.bytes), c.text);
}

TEST(FormatPayload, StaysOneLineForEveryByteValue) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  // Bytes 0x00 to 0x0F take 3 characters each (16 bytes) and 0x10 to 0x20 take 4 each (17 bytes).
  // 0x21 to 0x7E take one each (94), and 0x7F to 0xFF take 4 each (129). That gives 48 + 68 + 94 +
  // 516 = 726.
  const std::string text = Render(all);
  EXPECT_EQ(text.find_first_of("\t\r\n "), std::string::npos);
  // 33 + 129 escaped bytes (one or two digits), 94 printable.
  EXPECT_EQ(text.size(), 16 * 3 + (33 - 16) * 4 + 94 + 129 * 4);
}

// A zero or negative count and null data all give empty text. AppendFormattedPayload adds to what
// out already holds rather than replacing it.
TEST(FormatPayload, NoCountOrNoBytesGiveTheEmptyText) {
  const std::uint8_t b[] = {'x'};
  EXPECT_EQ(FormatPayload(b, 0), "");
  EXPECT_EQ(FormatPayload(b, -5), "");
  EXPECT_EQ(FormatPayload(nullptr, 3), "");
  std::string out = "kept";
  AppendFormattedPayload(out, b, 1);
  EXPECT_EQ(out, "keptx");
}

TEST(PacketDetailText, IsTheLengthLineThenTheRenderedPayload) {
  const std::uint8_t get[] = {0x47, 0x45, 0x54, 0x20, 0x2F, 0x0D, 0x0A};
  const listview_data with("t", "s", "d", 47, "TCP", "i", get, 7);
  EXPECT_EQ(PacketDetailText(with), "Data length: 7\r\nGET<20>/<D><A>");
  const listview_data empty("t", "s", "d", 20, "(89)", "", nullptr, 0);
  EXPECT_EQ(PacketDetailText(empty), "Data length: 0\r\n");
  // 65515 is 65535 minus a 20-byte header, and since every byte is printable the large payload
  // must come out unchanged.
  const std::vector<std::uint8_t> big(65515, 'a');
  const listview_data large("t", "s", "d", 65535, "UDP", "1 > 2", big.data(), 65515);
  EXPECT_EQ(PacketDetailText(large), "Data length: 65515\r\n" + std::string(65515, 'a'));
}

}  // namespace
}  // namespace lumacap
