#include "core/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace lumacap {
namespace {

TEST(DisplayText, CutsNeitherCharactersNorEscapes) {
  // Limit 8: 5 bytes of text and the 3 of the ellipsis.
  struct Case {
    std::string bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"abcdefgh", "abcdefgh"},                 // exactly fits: no ellipsis
      {"abcdefghi", "abcde\xE2\x80\xA6"},       // one more
      {"abcd\xC3\xA9xyz", "abcd\xE2\x80\xA6"},  // é would cross the 5
      {"ab\x01\x02xyz", "ab<1>\xE2\x80\xA6"},   // <2> would cross it
      {"abc\x1Fxyzw", "abc\xE2\x80\xA6"},       // <1F> would cross it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(DisplayText(c.bytes, 8), c.shown);
    EXPECT_LE(DisplayText(c.bytes, 8).size(), 8u);
  }
  EXPECT_EQ(DisplayText("abcdef", 0), "\xE2\x80\xA6");
}

}  // namespace
}  // namespace lumacap
