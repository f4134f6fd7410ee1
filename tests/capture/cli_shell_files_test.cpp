// What is installed beside the programs for the shell: the manual pages, read
// by man itself, and lumacap-cli's bash completion, run by bash itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capture_helper/command_line.h"
#include "child_process.h"
#include "cli/cli_options.h"
#include "support/temp_folder.h"

namespace lumacap {
namespace {

const std::string kManPage = LUMACAP_SOURCE_DIR "/resources/lumacap-cli.1";
const std::string kCompletion = LUMACAP_SOURCE_DIR "/resources/lumacap-cli.bash-completion";

// Every option the usage names ("-i", "--export").
std::set<std::string> UsageOptions() {
  std::string text = CliUsage();
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '[' || c == ']' || c == ','; }, ' ');
  std::set<std::string> found;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    const std::size_t letter = word.starts_with("--") ? 2 : 1;
    if (word[0] == '-' && word.size() > letter &&
        std::isalpha(static_cast<unsigned char>(word[letter]))) {
      found.insert(word);
    }
  }
  return found;
}

TEST(CliManPage, RendersWithoutWarningsAndNamesEveryOption) {
  const auto r = test::Run({"/usr/bin/env", "MANWIDTH=80", "man", "--warnings", "-l", kManPage});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::set<std::string> options = UsageOptions();
  EXPECT_GE(options.size(), 15u) << ::testing::PrintToString(options);
  for (const std::string& option : options) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
}

// The pages of the desktop program and of the capture helper, as man reads
// them, name what each program takes.
TEST(ManPages, RenderWithoutWarningsAndNameWhatTheProgramTakes) {
  const struct {
    const char* page;
    std::vector<std::string> names;
  } pages[] = {
      {"lumacap.1",
       {"-MINIMIZE", "-DEBUG", "-AUTOSTART", "-NOPROMPTONCLOSE", "--help", "--version", "FILE",
        "SETTINGS", "FILES", "SEE ALSO", "Lumacap/lumacap.ini", "lumacap-capture(1)"}},
      {"lumacap-capture.1",
       {std::string(helper::kUsage), "opened IFNAME", "error CODE TEXT", "dropped N", "failed TEXT",
        "EXIT STATUS", "SECURITY", "cap_net_raw", "lumacap(1)"}},
  };
  for (const auto& p : pages) {
    const auto r = test::Run({"/usr/bin/env", "MANWIDTH=80", "man", "--warnings", "-l",
                              LUMACAP_SOURCE_DIR "/resources/" + std::string(p.page)});
    EXPECT_EQ(r.exit_code, 0) << p.page << r.err;
    EXPECT_EQ(r.err, "") << p.page;
    for (const std::string& name : p.names) {
      EXPECT_NE(r.out.find(name), std::string::npos) << p.page << ": " << name;
    }
  }
}

// COMPREPLY of the function the completion file registers for lumacap-cli,
// called as bash calls it for this build's lumacap-cli, with `words` on the
// line and the last one being completed. `wrapper` goes before bash.
std::vector<std::string> Complete(const std::vector<std::string>& words,
                                  const std::vector<std::string>& wrapper = {}) {
  std::vector<std::string> argv = wrapper;
  for (const char* part : {"/bin/bash", "--norc", "--noprofile", "-c",
                           R"(source "$0" || exit 1
         registered=$(complete -p lumacap-cli) || exit 1
         function=${registered##*-F }; function=${function%% *}
         COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=()
         "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
         printf '%s\n' "${COMPREPLY[@]}")",
                           kCompletion.c_str(), LUMACAP_CLI_PATH}) {
    argv.push_back(part);
  }
  argv.insert(argv.end(), words.begin(), words.end());
  const auto r = test::Run(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> reply;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) reply.push_back(line);
  }
  std::sort(reply.begin(), reply.end());
  return reply;
}

TEST(CliCompletion, CompletesOptionsInterfacesAndFiles) {
  const std::string folder = fixtures::TempPath("completion");
  std::filesystem::create_directories(folder);
  for (const char* name : {"sample.pcap", "same name.pcap", "other.tsv"}) {
    std::ofstream(folder + "/" + name) << "";
  }
  using Reply = std::vector<std::string>;
  const struct {
    std::vector<std::string> words;
    Reply reply;
  } cases[] = {
      {{"--ex"}, {"--export"}},
      {{"--list"}, {"--list-interfaces"}},
      {{"-i", "l"}, {"lo"}},  // /sys/class/net always holds lo
      {{"-r", folder + "/sam"}, {folder + "/same name.pcap", folder + "/sample.pcap"}},
      {{"-q", "-w", folder + "/o"}, {folder + "/other.tsv"}},
      {{"--settings", folder + "/sample"}, {folder + "/sample.pcap"}},
      {{"--export", "=", folder + "/oth"}, {folder + "/other.tsv"}},  // --export=...
      {{"-a", "d"}, {"duration:"}},
      {{"-c", ""}, {}},
      {{"--", "-"}, {}},  // the expression, no options
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Complete(c.words), c.reply) << ::testing::PrintToString(c.words);
  }
  // The interfaces as lumacap-cli -D lists them: here in a network namespace
  // of their own, which /sys does not show.
  const std::string bridge =
      "PATH=/usr/sbin:/sbin:$PATH; ip link set lo up && ip link add lmcbr0 type bridge && "
      "ip addr add 10.77.0.1/24 dev lmcbr0 && ip link set lmcbr0 up && exec \"$@\"";
  EXPECT_EQ(Complete({"-i", "lmc"}, {"/usr/bin/unshare", "-n", "/bin/sh", "-c", bridge, "sh"}),
            Reply({"lmcbr0"}));
  // Every option the usage names, and only those.
  const std::set<std::string> usage = UsageOptions();
  EXPECT_EQ(Complete({"-"}), Reply(usage.begin(), usage.end()));
}

}  // namespace
}  // namespace lumacap
