/*
 * Tests the owner texts: ProcessOwnerText puts a process name before its pid in brackets, writing
 * bytes that cannot show as printable UTF-8 as hex in angle brackets and shortening long names,
 * and UserOwnerText names a user from the user database, else by number.
 */
#include "sockets/owner_text.h"

#include <gtest/gtest.h>

#include <string>

namespace lumacap::sockets {
namespace {

TEST(OwnerText, ProcessNamesShownSafely) {
  // Longer than kOwnerNameLimit, so the name is cut to kOwnerNameLimit - 3 bytes and a three-byte
  // mark follows, filling exactly kOwnerNameLimit bytes before the pid.
  const std::string long_name(100, 'n');
  struct Case {
    const char* what;
    std::string name;
    std::string text;
  };
  const Case cases[] = {
      {"plain", "firefox", "firefox (4242)"},
      {"spaces and punctuation", "Web Content <1>", "Web Content <1> (4242)"},
      {"UTF-8 kept", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x90\x8D",
       "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x90\x8D (4242)"},
      {"control bytes", std::string("a\x01\tb\x7F\0c", 7), "a<1><9>b<7F><0>c (4242)"},
      {"line end", "evil\nroot (1)", "evil<A>root (1) (4242)"},
      {"C1 control", "a\xC2\x85z", "a<C2><85>z (4242)"},
      {"right-to-left override", "a\xE2\x80\xAEz", "a<E2><80><AE>z (4242)"},
      {"stray bytes", "a\xFF\x80z", "a<FF><80>z (4242)"},
      {"overlong form", "\xC0\xAF", "<C0><AF> (4242)"},
      {"surrogate", "\xED\xA0\x80", "<ED><A0><80> (4242)"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "<F4><90><80><80> (4242)"},
      {"sequence cut at the end", "ab\xE2\x82", "ab<E2><82> (4242)"},
      {"sequence cut by ASCII", "\xE2\x82z", "<E2><82>z (4242)"},
      {"long name", long_name, std::string(kOwnerNameLimit - 3, 'n') + "\xE2\x80\xA6 (4242)"},
      {"empty", "", " (4242)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case uses pid 4242, so only the name part of the text varies.
    EXPECT_EQ(ProcessOwnerText(c.name, 4242), c.text);
  }
}

TEST(OwnerText, UsersByNameElseByNumber) {
  // Relies on the user database giving uid 0 the name root.
  EXPECT_EQ(UserOwnerText(0), "user root");
  // A uid the user database has no entry for.
  EXPECT_EQ(UserName(3999999999u), "");
  EXPECT_EQ(UserOwnerText(3999999999u), "user 3999999999");
}

}  // namespace
}  // namespace lumacap::sockets
