// lumacap-cli --program on real short-lived processes: each row names the
// process that sent it, printed, exported and saved in a pcapng file.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "program_traffic.h"
#include "support/temp_folder.h"

namespace lumacap {
namespace {

const std::string kCli = LUMACAP_CLI_PATH;

// A printed row's source endpoint (from its Protocol, Source and Info) and
// its program, the last column.
std::pair<std::string, std::string> EndpointAndProgram(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  if (line.ends_with('\t')) fields.emplace_back();
  if (fields.size() < 7) return {line, ""};
  return {test::RowEndpoint(fields[4], fields[1], fields[5]), fields[6]};
}

// 200 short-lived processes, a quarter each of UDP and TCP over IPv4 and
// IPv6, and the long-lived server that answers them.
TEST(CliProgram, RowsOfShortLivedProcessesNameTheirSender) {
  test::ProgramServer server;
  const std::string export_path = fixtures::TempPath("programs.tsv");
  const std::string saved_path = fixtures::TempPath("programs.pcapng");
  // The rows go to a file: this test reads nothing while the processes run,
  // and a Ctrl-C'd lumacap-cli writes only what its output takes at once.
  const std::string rows_path = fixtures::TempPath("programs.txt");
  test::ChildProcess cli({"/bin/sh", "-c", "exec \"$0\" \"$@\" > '" + rows_path + "'", kCli,
                          "--program", "-i", "lo", "--export", export_path, "-w", saved_path});
  ASSERT_TRUE(cli.WaitForErr("Capturing on lo\n"));
  const test::ProgramTraffic traffic = test::RunShortLived(server, 200);
  EXPECT_TRUE(traffic.ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cli.Signal(SIGINT);
  const auto r = cli.Finish(20);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<std::string> printed;
  int shown = 0;
  std::ifstream lines(rows_path);
  for (std::string line; std::getline(lines, line);) {
    rows.push_back(EndpointAndProgram(line));
    printed.push_back(rows.back().second);
    if (!printed.back().empty()) ++shown;
  }
  const test::ProgramVerdict verdict = test::Judge(traffic, rows);
  EXPECT_EQ(verdict.unknown_ports, 0);
  EXPECT_TRUE(verdict.wrong.empty()) << ::testing::PrintToString(verdict.wrong);
  // Each UDP process: its query; each TCP one at least its handshake, data
  // and close.
  EXPECT_GE(verdict.short_lived_rows, 100 + 100 * 3);
  EXPECT_GE(verdict.named * 100, verdict.short_lived_rows * 95)
      << verdict.named << " of " << verdict.short_lived_rows << " rows named";

  // The export's last column says the same as the printed rows.
  std::ifstream exported(export_path);
  std::string header;
  std::getline(exported, header);
  EXPECT_TRUE(header.ends_with("\tData\tProgram\r")) << header;
  int exported_named = 0;
  for (std::string line; std::getline(exported, line);) {
    if (line != "\r" && line.substr(line.rfind('\t') + 1) != "\r") ++exported_named;
  }
  EXPECT_EQ(exported_named, shown);

  // The pcapng file keeps each row's program as its packet's comment, as
  // another tool reads it; a packet written before its program was known
  // may lack one, but none names another program than its row.
  std::vector<std::string> comments;
  {
    std::istringstream in(
        test::Run({"/usr/bin/tshark", "-r", saved_path, "-T", "fields", "-e", "frame.comment"})
            .out);
    for (std::string line; std::getline(in, line);) comments.push_back(line);
  }
  ASSERT_EQ(comments.size(), printed.size());
  int kept = 0;
  for (std::size_t i = 0; i < comments.size(); ++i) {
    if (comments[i].empty()) continue;
    ++kept;
    if (!printed[i].empty()) {
      EXPECT_EQ(comments[i], printed[i]) << i;
    }
  }
  EXPECT_GE(kept * 100, shown * 95) << kept << " of " << shown;

  // Read back, the rows show the programs of the file.
  test::ChildProcess reread({kCli, "--program", "-r", saved_path});
  const auto back = reread.Finish(10);
  ASSERT_EQ(back.exit_code, 0) << back.err;
  std::istringstream back_lines(back.out);
  std::size_t row = 0;
  for (std::string line; std::getline(back_lines, line); ++row) {
    ASSERT_LT(row, comments.size());
    EXPECT_EQ(line.substr(line.rfind('\t') + 1), comments[row]) << line;
  }
  EXPECT_EQ(row, comments.size());
}

}  // namespace
}  // namespace lumacap
