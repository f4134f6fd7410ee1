#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumacap {
namespace {

CliParse Parse(std::vector<const char*> args) {
  return ParseCliOptions(static_cast<int>(args.size()), args.data());
}

TEST(CliOptions, AcceptsEveryOptionSeparateOrAttached) {
  CliParse p = Parse({"-i", "eth0", "-c", "25", "-G", "1.5", "-s", "a.ini", "-w", "out.tsv", "-q"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.interface, "eth0");
  EXPECT_EQ(p.options.count, 25u);
  EXPECT_DOUBLE_EQ(p.options.seconds, 1.5);
  EXPECT_EQ(p.options.settings, "a.ini");
  EXPECT_EQ(p.options.export_path, "out.tsv");
  EXPECT_TRUE(p.options.quiet);
  EXPECT_FALSE(p.options.help);

  p = Parse({"-rcapture.pcap", "-c7", "-G10"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.file, "capture.pcap");
  EXPECT_EQ(p.options.count, 7u);
  EXPECT_DOUBLE_EQ(p.options.seconds, 10);

  p = Parse({});
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.options.interface.empty());
  EXPECT_TRUE(p.options.file.empty());
  EXPECT_EQ(p.options.count, 0u);

  EXPECT_TRUE(Parse({"-h"}).options.help);
  EXPECT_TRUE(Parse({"--help"}).options.help);
}

TEST(CliOptions, RefusesBadArguments) {
  const std::vector<std::vector<const char*>> bad = {
      {"-i", "eth0", "-r", "f.pcap"},  // one source only
      {"-x"},
      {"--interface", "eth0"},
      {"capture.pcap"},  // no positional arguments
      {"-i"},            // value missing
      {"-w", ""},
      {"-c", "0"},
      {"-c", "-3"},
      {"-c", "ten"},
      {"-c", "10x"},
      {"-c", "99999999999999999999999"},
      {"-G", "0"},
      {"-G", "-1"},
      {"-G", "soon"},
      {"-G", "inf"},
      {"-G", "nan"},
      {"-qq"},
  };
  for (const auto& args : bad) {
    const CliParse p = Parse(args);
    EXPECT_FALSE(p.ok) << args[0];
    EXPECT_FALSE(p.error.empty());
  }
  EXPECT_NE(CliUsage().find("lumacap-cli [-i INTERFACE | -r FILE]"), std::string::npos);
}

TEST(CliOptions, ValuesPastTheirLimitSayWhatTheLimitIs) {
  const std::string far = std::string(400, '9');
  const std::string far_error = "SECONDS must be at most 3153600000 (100 years), not '" + far + "'";
  const struct {
    std::vector<const char*> args;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {{"-G", "3153600000"}, nullptr},
      {{"-G", "3153600000.5"},
       "SECONDS must be at most 3153600000 (100 years), not '3153600000.5'"},
      {{"-G", "3153600001"}, "SECONDS must be at most 3153600000 (100 years), not '3153600001'"},
      {{"-G", far.c_str()}, far_error.c_str()},
      {{"-G", "0"}, "SECONDS must be a number above 0, not '0'"},
      {{"-c", "18446744073709551615"}, nullptr},
      {{"-c", "18446744073709551616"},
       "COUNT must be at most 18446744073709551615, not '18446744073709551616'"},
      {{"-c", "0"}, "COUNT must be a whole number above 0, not '0'"},
  };
  for (const auto& c : cases) {
    const CliParse p = Parse(c.args);
    EXPECT_EQ(p.ok, c.error == nullptr) << c.args[1];
    if (c.error != nullptr) {
      EXPECT_EQ(p.error, c.error);
    }
  }
}

}  // namespace
}  // namespace lumacap
