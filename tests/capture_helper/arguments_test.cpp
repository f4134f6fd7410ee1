// The helper's command line and status lines: pure functions, so every case
// a hostile caller could pass is a row here.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "capture_helper/command_line.h"
#include "capture_helper/interface_name.h"
#include "capture_helper/status_line.h"

namespace lumacap::helper {
namespace {

// Each row gives the arguments, the expected interface (nullptr when parsing must fail), the exact
// error text, and whether -f was seen. -i takes the next argument whatever it is, so "-i -x" names
// the interface "-x". An empty name passes here and is left to the name check.
TEST(HelperArguments, CommandLineKnowsOnlyTheInterfaceAndFilterOptions) {
  struct Case {
    std::vector<std::string_view> args;
    const char* interface;  // nullptr: refused
    const char* error;
    bool filter = false;
  };
  const Case cases[] = {
      {{}, "", ""},
      {{"-i", "eth0"}, "eth0", ""},
      {{"-i", "any"}, "any", ""},
      {{"-i", ""}, "", ""},  // the name check refuses it
      {{"-i", "-x"}, "-x", ""},
      {{"-i"}, nullptr, "option -i needs an interface name"},
      {{"-y"}, nullptr, "unknown option -y"},
      {{"-x"}, "", ""},
      {{"-x", "-i", "lo", "-f"}, "lo", "", true},
      {{"-x", "-x"}, nullptr, "option -x or -X given twice"},
      {{"-X", "-i", "lo"}, "lo", ""},
      {{"-x", "-X"}, nullptr, "option -x or -X given twice"},
      {{"--"}, nullptr, "unknown option --"},
      {{"-ieth0"}, nullptr, "unknown option -ieth0"},
      {{"eth0"}, nullptr, "unexpected argument eth0"},
      {{"-i", "lo", "extra"}, nullptr, "unexpected argument extra"},
      {{"-i", "lo", "-i", "eth0"}, nullptr, "option -i given twice"},
      {{"-f"}, "", "", true},
      {{"-i", "lo", "-f"}, "lo", "", true},
      {{"-f", "-i", "lo"}, "lo", "", true},
      {{"-f", "-f"}, nullptr, "option -f given twice"},
      {{"-f", "udp"}, nullptr, "unexpected argument udp"},  // the expression never comes here
      {{"-F"}, nullptr, "unknown option -F"},
  };
  for (const Case& c : cases) {
    const ParsedCommandLine parsed = ParseCommandLine(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(parsed.ok, c.interface != nullptr);
    EXPECT_EQ(parsed.error, c.error);
    if (c.interface != nullptr) {
      EXPECT_EQ(parsed.options.interface, c.interface);
      // interface_given must be true exactly when "-i" appears among the arguments.
      EXPECT_EQ(parsed.options.interface_given,
                std::find(c.args.begin(), c.args.end(), "-i") != c.args.end());
      EXPECT_EQ(parsed.options.filter_on_stdin, c.filter);
      // The options given, an interface's name aside.
      bool narrow = false, wide = false;
      // Skips the argument after each -i, so in "-i -x" the "-x" counts as a name and not as an
      // option.
      for (std::size_t i = 0; i < c.args.size(); ++i) {
        if (c.args[i] == "-i")
          ++i;
        else if (c.args[i] == "-x")
          narrow = true;
        else if (c.args[i] == "-X")
          wide = true;
      }
      // -X sets both exclusion flags; -x sets only exclude_ssh.
      EXPECT_EQ(parsed.options.exclude_client_ssh, wide);
      EXPECT_EQ(parsed.options.exclude_ssh, narrow || wide);
    }
  }
}

TEST(HelperArguments, InterfaceNamesThatCannotExistAreRefusedBeforeAnyPrivilegedCall) {
  struct Case {
    std::string name;
    std::optional<std::string> error;
  };
  // The boundary cases are 15 bytes accepted and 16 refused; "..." passes while "." and ".." do
  // not. The NUL case needs the length argument because a plain literal would stop at the NUL.
  const Case cases[] = {
      {"lo", std::nullopt},
      {"eth0", std::nullopt},
      {"any", std::nullopt},
      {"enp0s31f6", std::nullopt},
      {"veth-1.2_x@y", std::nullopt},
      {"abcdefghijklmno", std::nullopt},  // 15 bytes
      {"...", std::nullopt},
      {"", "interface name is empty"},
      {"abcdefghijklmnop", "interface name too long (at most 15 bytes)"},
      {".", "interface name cannot be \".\" or \"..\""},
      {"..", "interface name cannot be \".\" or \"..\""},
      {"/", "interface name contains '/'"},
      {"../x", "interface name contains '/'"},
      {"eth0:1", "interface name contains ':'"},
      {"rpcap://x", "interface name contains ':'"},
      {"a b", "interface name contains a space"},
      {"a\tb", "interface name contains a control byte"},
      {"a\nb", "interface name contains a control byte"},
      {std::string("a\0b", 3), "interface name contains a control byte"},
      {"\x1b[2J", "interface name contains a control byte"},
      {"a\x7f", "interface name contains a control byte"},
      {"\xc3\xa9th0", "interface name contains a byte outside ASCII"},
      {"eth\xff", "interface name contains a byte outside ASCII"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckInterfaceName(c.name), c.error) << ::testing::PrintToString(c.name);
  }
}

TEST(HelperArguments, StatusLinesCarryNoControlByteAndStayShort) {
  struct Case {
    std::string text;
    std::string line;
  };
  // With the 6-byte "error " prefix, this text fills the line exactly; one more byte makes the
  // line end in the first kMaxStatusLine - 9 text bytes followed by "...".
  const std::string at_limit(kMaxStatusLine - 6, 'a');  // "error " + text
  // Bytes outside printable ASCII become \xNN in lowercase hex, and a backslash is doubled so
  // escapes stay unambiguous.
  const Case cases[] = {
      {"plain text: 1 (2)", "error plain text: 1 (2)"},
      {"new\nline\r", "error new\\x0aline\\x0d"},
      {"\x1b[31mred", "error \\x1b[31mred"},
      {"back\\slash", "error back\\\\slash"},
      {"\xc3\xa9\x7f", "error \\xc3\\xa9\\x7f"},
      {at_limit, "error " + at_limit},
      {at_limit + "b", "error " + at_limit.substr(0, at_limit.size() - 3) + "..."},
      // An escape that does not fit whole is left out, not cut.
      {std::string(kMaxStatusLine - 11, 'a') + "\x01\x02",
       "error " + std::string(kMaxStatusLine - 11, 'a') + "..."},
  };
  for (const Case& c : cases) {
    const std::string line = StatusLine("error ", c.text);
    EXPECT_EQ(line, c.line) << ::testing::PrintToString(c.text);
    EXPECT_LE(line.size(), kMaxStatusLine);
  }
  // Any byte at all, and far too much of it.
  std::string every;
  // 4096 bytes cycling through every value from 0 to 255.
  for (int i = 0; i < 4096; ++i) every.push_back(static_cast<char>(i % 256));
  const std::string line = StatusLine("failed ", every);
  EXPECT_LE(line.size(), kMaxStatusLine);
  // char may be signed, so a byte of 0x80 or above would be negative and fail the c >= 0x20 test.
  for (const char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << static_cast<int>(c);
}

}  // namespace
}  // namespace lumacap::helper
