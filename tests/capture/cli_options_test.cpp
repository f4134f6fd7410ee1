/*
 * Tests how lumacap-cli's arguments are parsed and how an -i value becomes an interface. Parse
 * hands a vector straight to ParseCliOptions as argc and argv, and Describe flattens every
 * CliOptions field into one string, so a table row compares the whole result at once. Valid lists,
 * refused lists with their exact one-line errors, the limit of 16 sources and PrintsRows are
 * checked through parsing alone. InterfaceListing and ChooseInterface are driven with a fixed
 * address table and lambdas that answer name checks and address listings.
 */
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture/host_interfaces.h"
#include "capture/remote_target.h"
#include "cli/interface_list.h"

namespace lumacap {
namespace {

// The list carries no program name: element 0 is read as the first argument, as the {"-x"} row,
// which must fail, shows. The vector is taken by value, so data() stays valid for the whole call.
CliParse Parse(std::vector<const char*> args) {
  return ParseCliOptions(static_cast<int>(args.size()), args.data());
}

// Every field of the options on one line, so that a table row states all of
// what an argument list sets.
std::string Describe(const CliOptions& o) {
  std::string interfaces;
  for (const std::string& each : o.interfaces) {
    if (!interfaces.empty()) interfaces += ',';
    interfaces += each;
  }
  // Flags appear only when set, and stats_lines only when stats is: "--stats" alone shows "
  // stats=20", "--stats=all" shows " stats=0". to_string prints doubles with six decimals, so 1.5
  // seconds reads "s=1.500000".
  return "i=" + interfaces + " r=" + o.file + " w=" + o.pcap_path + " export=" + o.export_path +
         " settings=" + o.settings + " filter=" + o.filter + " c=" + std::to_string(o.count) +
         " s=" + std::to_string(o.seconds) + (o.quiet ? " q" : "") +
         (o.list_interfaces ? " D" : "") + (o.version ? " V" : "") + (o.help ? " h" : "") +
         (o.stats ? " stats=" + std::to_string(o.stats_lines) : "") + (o.source ? " source" : "");
}

TEST(CliOptions, ArgumentListsAndWhatTheyAskFor) {
  // Each row pairs an argument list with the Describe string it must produce; the empty list gives
  // the defaults that every other row changes.
  const struct {
    std::vector<const char*> args;
    std::string expected;
  } cases[] = {
      {{}, "i= r= w= export= settings= filter= c=0 s=0.000000"},
      {{"-i", "eth0", "-c", "25", "-w", "out.pcap", "-q"},
       "i=eth0 r= w=out.pcap export= settings= filter= c=25 s=0.000000 q"},
      // Values attached, short options grouped, a value ending the group.
      {{"-rcapture.pcap", "-qc7"},
       "i= r=capture.pcap w= export= settings= filter= c=7 s=0.000000 q"},
      {{"-r", "-", "-w", "-"}, "i= r=- w=- export= settings= filter= c=0 s=0.000000"},
      // Long options with "=" or a separate value, and shortened.
      {{"--export=rows.tsv", "--settings", "a.ini", "--duration", "1.5"},
       "i= r= w= export=rows.tsv settings=a.ini filter= c=0 s=1.500000"},
      {{"--exp", "rows.tsv", "--dur=2"},
       "i= r= w= export=rows.tsv settings= filter= c=0 s=2.000000"},
      {{"-a", "duration:10"}, "i= r= w= export= settings= filter= c=0 s=10.000000"},
      {{"-aduration:0.25"}, "i= r= w= export= settings= filter= c=0 s=0.250000"},
      // The last of a repeated option counts.
      {{"-c", "3", "-c", "4"}, "i= r= w= export= settings= filter= c=4 s=0.000000"},
      // The expression: every argument that is no option, options after it
      // included, joined by single spaces; "--" ends the options.
      {{"-i", "lo", "port", "53"}, "i=lo r= w= export= settings= filter=port 53 c=0 s=0.000000"},
      {{"udp", "-q", "and", "port", "53", "-c", "1"},
       "i= r= w= export= settings= filter=udp and port 53 c=1 s=0.000000 q"},
      {{"-r", "f.pcap", "--", "not", "-q"},
       "i= r=f.pcap w= export= settings= filter=not -q c=0 s=0.000000"},
      {{"-D"}, "i= r= w= export= settings= filter= c=0 s=0.000000 D"},
      {{"--list-interfaces"}, "i= r= w= export= settings= filter= c=0 s=0.000000 D"},
      {{"-V"}, "i= r= w= export= settings= filter= c=0 s=0.000000 V"},
      {{"--version"}, "i= r= w= export= settings= filter= c=0 s=0.000000 V"},
      {{"-h"}, "i= r= w= export= settings= filter= c=0 s=0.000000 h"},
      {{"--help"}, "i= r= w= export= settings= filter= c=0 s=0.000000 h"},
      // --stats takes its value only after "=": the next word stays in the
      // expression.
      {{"--stats", "-q"}, "i= r= w= export= settings= filter= c=0 s=0.000000 q stats=20"},
      {{"--stats", "port", "53"},
       "i= r= w= export= settings= filter=port 53 c=0 s=0.000000 stats=20"},
      {{"--stats=all"}, "i= r= w= export= settings= filter= c=0 s=0.000000 stats=0"},
      {{"--sta=5"}, "i= r= w= export= settings= filter= c=0 s=0.000000 stats=5"},
      // -i more than once: every source, in order.
      {{"-i", "lo", "-i", "ssh://web1/eth0", "--source"},
       "i=lo,ssh://web1/eth0 r= w= export= settings= filter= c=0 s=0.000000 source"},
  };
  for (const auto& c : cases) {
    const CliParse p = Parse(c.args);
    // Converting to std::string makes a failure print the words of the list rather than pointer
    // values.
    SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end())));
    // ASSERT stops at the first list that fails to parse and shows its error, since comparing the
    // options of a failed parse would add nothing.
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(Describe(p.options), c.expected);
  }
}

TEST(CliOptions, ABadArgumentGivesOneLineNamingIt) {
  // 400 nines lie far beyond the 3153600000 limit and beyond what a double can hold; the expected
  // error still names the limit rather than calling the value no number.
  const std::string far = std::string(400, '9');
  const struct {
    std::vector<const char*> args;
    std::string error;
  } cases[] = {
      {{"-x"}, "invalid option -- 'x'"},
      {{"-qZ"}, "invalid option -- 'Z'"},
      {{"-s", "a.ini"}, "invalid option -- 's'"},  // the old letters are gone
      {{"-G", "10"}, "invalid option -- 'G'"},
      {{"--interface", "eth0"}, "unrecognized option '--interface'"},
      {{"--help=yes"}, "option '--help' doesn't allow an argument"},
      {{"-i"}, "option requires an argument -- 'i'"},
      {{"-q", "--export"}, "option '--export' requires an argument"},
      {{"-w", ""}, "-w: FILE must not be empty"},
      {{"--settings="}, "--settings: FILE must not be empty"},
      {{"-i", "eth0", "-r", "f.pcap"}, "-i and -r exclude each other"},
      {{"-c", "0"}, "-c: COUNT must be a whole number above 0, not '0'"},
      {{"-c", "-3"}, "-c: COUNT must be a whole number above 0, not '-3'"},
      {{"-c10x"}, "-c: COUNT must be a whole number above 0, not '10x'"},
      {{"-c", "18446744073709551616"},
       "-c: COUNT must be at most 18446744073709551615, not '18446744073709551616'"},
      {{"--duration", "0"}, "--duration: SECONDS must be a number above 0, not '0'"},
      {{"--duration", "soon"}, "--duration: SECONDS must be a number above 0, not 'soon'"},
      {{"--duration", "inf"}, "--duration: SECONDS must be a number above 0, not 'inf'"},
      {{"--duration", "nan"}, "--duration: SECONDS must be a number above 0, not 'nan'"},
      {{"--duration", "3153600000.5"},
       "--duration: SECONDS must be at most 3153600000 (100 years), not '3153600000.5'"},
      {{"--duration", far.c_str()},
       "--duration: SECONDS must be at most 3153600000 (100 years), not '" + far + "'"},
      {{"-a", "duration:"}, "-a: SECONDS must be a number above 0, not 'duration:'"},
      {{"-a", "duration:-1"}, "-a: SECONDS must be a number above 0, not 'duration:-1'"},
      {{"-a", "filesize:100"}, "-a: unknown stop condition 'filesize:100' (only duration:SECONDS)"},
      {{"-a", "packets:5"}, "-a: unknown stop condition 'packets:5' (only duration:SECONDS)"},
      {{"--stats=top"}, "--stats: 'all' or a number of lines above 0, not 'top'"},
      {{"-i", "lo", "-i", "eth0", "-i", "lo"}, "-i: 'lo' is given twice"},
      {{"-i", "lo", "-i", "ssh://-x/lo"}, "-i: " + ParseRemoteTarget("ssh://-x/lo").error},
      {{"-i", "lo", "-i", "eth0", "--remote-command", "tcpdump -w -"},
       "--remote-command needs a remote capture: -i ssh://[USER@]HOST[:PORT][/INTERFACE]"},
  };
  for (const auto& c : cases) {
    const CliParse p = Parse(c.args);
    // The first argument labels a row whose parse unexpectedly succeeded.
    EXPECT_FALSE(p.ok) << c.args[0];
    EXPECT_EQ(p.error, c.error);
  }
  // The limits themselves are taken.
  EXPECT_TRUE(Parse({"--duration", "3153600000"}).ok);
  EXPECT_TRUE(Parse({"-c", "18446744073709551615"}).ok);
}

TEST(CliOptions, AtMostSixteenSourcesAreTakenTogether) {
  std::vector<std::string> names;
  // Seventeen distinct names, if0 to if16, give 34 words; the c_str pointers stay valid because
  // names outlives args.
  for (int i = 0; i < 17; ++i) names.push_back("if" + std::to_string(i));
  std::vector<const char*> args;
  for (const std::string& name : names) {
    args.push_back("-i");
    args.push_back(name.c_str());
  }
  EXPECT_EQ(Parse(args).error, "-i: at most 16 sources can be captured together");
  // Cutting to 32 words keeps the first 16 -i pairs, which must parse.
  args.resize(32);
  EXPECT_TRUE(Parse(args).ok);
}

TEST(CliOptions, RowsAreNotPrintedWhereThePcapFileGoes) {
  // Rows go to standard output unless -w - takes it for the pcap stream or -q silences them.
  EXPECT_TRUE(Parse({"-w", "out.pcap"}).options.PrintsRows());
  EXPECT_FALSE(Parse({"-w", "-"}).options.PrintsRows());
  EXPECT_FALSE(Parse({"-q"}).options.PrintsRows());
}

TEST(CliInterfaceList, NumbersTheInterfacesThatCanCaptureAndMarksTheDefault) {
  // eth0 appears twice with different addresses and wlan0 sits between them; the expected listing
  // merges eth0's addresses in their order, leaves wlan0 out and numbers what is left 1 to 3.
  const std::vector<HostAddress> host = {
      {"lo", true, true, "127.0.0.1"},      {"eth0", true, false, "192.168.1.5"},
      {"wlan0", false, false, "10.1.1.1"},  // down: cannot capture
      {"eth0", true, false, "192.168.1.6"}, {"tun0", true, false, "10.8.0.2"},
  };
  EXPECT_EQ(InterfaceListing(host),
            "1.lo [127.0.0.1]\n"
            "2.eth0 [192.168.1.5, 192.168.1.6]\n"
            "3.tun0 [10.8.0.2] (default)\n");
  // Loopback is the default only when there is nothing else.
  EXPECT_EQ(InterfaceListing({host[0], host[2]}), "1.lo [127.0.0.1] (default)\n");
  // When nothing can capture the listing is empty, with no header line.
  EXPECT_EQ(InterfaceListing({host[2]}), "");
}

TEST(CliInterfaceList, ANumberForIChoosesTheInterfaceDShowsUnderIt) {
  const std::vector<HostAddress> host = {{"lo", true, true, "127.0.0.1"},
                                         {"wlan0", false, false, "10.1.1.1"},  // not listed
                                         {"eth0", true, false, "192.168.1.5"}};
  // The names the system knows; "2" is among them, so it can be tested as a name that shadows a
  // number.
  const std::vector<std::string> names = {"lo", "wlan0", "eth0", "2", "br-1"};
  // Counts calls of the address callback, to show when a choice needs the host's listing.
  int listings = 0;
  auto choose = [&](const std::string& argument) {
    return ChooseInterface(
        argument,
        [&](const std::string& name) {
          return std::find(names.begin(), names.end(), name) != names.end();
        },
        [&] {
          ++listings;
          return host;
        });
  };
  // nullptr marks a refused argument. The listing numbers lo as 1 and eth0 as 2, wlan0 being down,
  // so "3" and "0" are out of range and "02" reads as 2. Words that are neither a known name nor a
  // plain number, like "nosuch0", "-1" and "1.5", pass through unchanged as names, and a number
  // too large for any integer is refused.
  const struct {
    const char* argument;
    const char* chosen;  // nullptr: refused
  } cases[] = {
      {"1", "lo"},
      {"3", nullptr},  // -D numbers only the interfaces that can capture
      {"02", "eth0"},
      {"eth0", "eth0"},
      {"nosuch0", "nosuch0"},  // names are the capture's to check
      {"2", "2"},              // a name wins over a number
      {"0", nullptr},
      {"99999999999999999999999", nullptr},
      {"-1", "-1"},
      {"1.5", "1.5"},
  };
  for (const auto& c : cases) {
    const InterfaceChoice choice = choose(c.argument);
    EXPECT_EQ(choice.ok, c.chosen != nullptr) << c.argument;
    if (c.chosen != nullptr) {
      EXPECT_EQ(choice.name, c.chosen) << c.argument;
    } else {
      // A refusal names the argument exactly as given.
      EXPECT_EQ(choice.error, std::string("there is no interface number ") + c.argument);
    }
  }
  // A name is taken without reading the host's addresses.
  listings = 0;
  choose("eth0");
  choose("2");
  EXPECT_EQ(listings, 0);
}

}  // namespace
}  // namespace lumacap
