/*
 * Tests ExportPackets, which writes a PacketList as tab-separated text with CRLF line ends: a
 * header, then one line per row. Payload bytes outside the printable range are shown as hex in
 * angle brackets, and a ninth Program column is added when a ProgramTable is passed. On failure it
 * returns a reason and leaves the earlier file unchanged with no temporary file beside it. Rows
 * are built with Store or RecordBuilder, exported into a TempDir, and the whole file is compared.
 */
#include "core/export/export_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/payload_text.h"
#include "file_test_support.h"

namespace lumacap {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// Every row shares the time and addresses; only protocol, info, payload and the length field vary.
void Store(PacketList& list, std::string_view protocol, std::string_view info,
           const std::vector<std::uint8_t>& payload, std::int32_t length = 28) {
  list.StoreAndTrim(listview_data("9:05:07.042", "192.168.1.10", "10.0.0.255", length, protocol,
                                  info, payload.data(), static_cast<std::int32_t>(payload.size())));
}

// There are eight column names; the test with programs later cuts off the CRLF to add a ninth.
const char kHeader[] =
    "Time stamp\tSource\tDestination\tLength\tProtocol\tInfo\tData length\tData\r\n";

TEST(ExportFile, WritesHeaderAndOneLineOfEightFieldsPerRow) {
  PacketList list;
  Store(list, "UDP", "SrcPort=5353 DstPort=53", {});
  Store(list, "UDP", "SrcPort=1 DstPort=2", {0x68, 0x69, 0x0A}, 31);
  // Payload bytes 00 09 0D 20 7F FF become <0><9><D><20><7F><FF>: hex without leading zeros, space
  // included, while ~ and ! pass through as they are.
  Store(list, "(89)", "", {0x00, 0x09, 0x0D, 0x20, 0x7F, 0xFF, '~', '!'}, 65535);
  TempDir dir;
  const std::string path = dir / "out.tsv";
  ASSERT_TRUE(ExportPackets(path, list).ok);
  EXPECT_EQ(ReadAll(path), std::string(kHeader) +
                               "9:05:07.042\t192.168.1.10\t10.0.0.255\t28\tUDP\t"
                               "SrcPort=5353 DstPort=53\t0\t\r\n"
                               "9:05:07.042\t192.168.1.10\t10.0.0.255\t31\tUDP\t"
                               "SrcPort=1 DstPort=2\t3\thi<A>\r\n"
                               "9:05:07.042\t192.168.1.10\t10.0.0.255\t65535\t(89)\t"
                               "\t8\t<0><9><D><20><7F><FF>~!\r\n");

  // The view's row count limits the export; an empty store gives the header.
  ASSERT_TRUE(ExportPackets(path, list, 1).ok);
  EXPECT_EQ(ReadAll(path), std::string(kHeader) +
                               "9:05:07.042\t192.168.1.10\t10.0.0.255\t28\tUDP\t"
                               "SrcPort=5353 DstPort=53\t0\t\r\n");
  PacketList empty;
  ASSERT_TRUE(ExportPackets(path, empty).ok);
  EXPECT_EQ(ReadAll(path), kHeader);
  // Only the target remains, so no temporary file of the three exports was left behind.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.tsv"});
}

TEST(ExportFile, WithProgramsEveryLineEndsInTheProgramColumn) {
  PacketList list;
  ProgramTable programs;
  const std::uint32_t known =
      programs.Add(std::make_shared<const ProgramInfo>(ProgramInfo{"firefox (4242)", {}}));
  // A number from Open has no program information, and kNone has none either; both give an empty
  // Program field, but its tab is still written.
  const std::uint32_t unknown = programs.Open();
  for (const std::uint32_t number : {known, unknown, ProgramTable::kNone}) {
    RecordBuilder built;
    built.TimeStamp.append("9:05:07.042");
    built.Protocol.append("UDP");
    const std::uint8_t payload[] = {'h', 'i'};
    built.SetDatagram(payload, 2, {});
    built.SetPayload(payload, 2);
    built.Program = number;
    list.StoreAndTrim(listview_data(built));
  }
  TempDir dir;
  const std::string path = dir / "out.tsv";
  ASSERT_TRUE(ExportPackets(path, list, -1, &programs).ok);
  // sizeof kHeader - 3 drops the CR, the LF and the terminating NUL, so the Program column can be
  // appended before a new CRLF.
  const std::string header(kHeader, sizeof kHeader - 3);
  EXPECT_EQ(ReadAll(path), header + "\tProgram\r\n" +
                               "9:05:07.042\t\t\t0\tUDP\t\t2\thi\tfirefox (4242)\r\n"
                               "9:05:07.042\t\t\t0\tUDP\t\t2\thi\t\r\n"
                               "9:05:07.042\t\t\t0\tUDP\t\t2\thi\t\r\n");
}

TEST(ExportFile, ReplacesALongerFileCompletely) {
  PacketList list;
  Store(list, "ICMP", "Type=8", {'p', 'i', 'n', 'g'});
  TempDir dir;
  const std::string path = dir / "out.tsv";
  // The old content is longer than the new export, so any byte of it that survived past the new
  // text would show.
  WriteAll(path, std::string(100000, 'o'));
  ASSERT_TRUE(ExportPackets(path, list).ok);
  const std::string text = ReadAll(path);
  EXPECT_EQ(text, std::string(kHeader) +
                      "9:05:07.042\t192.168.1.10\t10.0.0.255\t28\tICMP\tType=8\t4\tping\r\n");
  // Searching for 'o' only after "ping" proves that no tail of the old file remains.
  EXPECT_EQ(text.find('o', text.find("ping") + 4), std::string::npos);
}

TEST(ExportFile, LargeStoreGoesThroughTheBufferIntact) {
  // Enough rows to cross the write buffer several times.
  PacketList list;
  std::vector<std::uint8_t> payload(1500);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  std::string expected = kHeader;
  const std::string line = "9:05:07.042\t192.168.1.10\t10.0.0.255\t28\tTCP\tx\t1500\t" +
                           FormatPayload(payload.data(), 1500) + "\r\n";
  for (int i = 0; i < 2000; ++i) {
    Store(list, "TCP", "x", payload);
    expected += line;
  }
  TempDir dir;
  ASSERT_TRUE(ExportPackets(dir / "big.tsv", list).ok);
  // The expected text spans more than four write buffers, so the export must flush several times,
  // and a row crossing a buffer edge must come through whole.
  EXPECT_GT(expected.size(), 4 * AtomicFileWriter::kDefaultBufferSize);
  // The texts are compared with == so that a mismatch does not print both multi-megabyte strings.
  EXPECT_TRUE(ReadAll(dir / "big.tsv") == expected);
}

TEST(ExportFile, FailureReportsAReasonAndLeavesTheOldFile) {
  PacketList list;
  Store(list, "UDP", "", {1, 2, 3});
  TempDir dir;
  const std::string old_text = "an earlier export\r\n";
  const std::string path = dir / "out.tsv";
  WriteAll(path, old_text);

  // A view that shows more rows than the store holds.
  const FileResult missing_row = ExportPackets(path, list, 2);
  EXPECT_FALSE(missing_row.ok);
  // Rows are counted from zero, so row 1 is the second row, which the one-row store lacks.
  EXPECT_EQ(ExportFailureMessage(missing_row.reason),
            "Unable to export. Exception: No record for row 1.");
  EXPECT_EQ(ReadAll(path), old_text);

  // A folder that cannot exist: its parent is a regular file.
  const FileResult no_folder = ExportPackets(dir / "out.tsv/x.tsv", list);
  EXPECT_FALSE(no_folder.ok);
  EXPECT_EQ(no_folder.reason, "Not a directory");

  std::filesystem::create_directory(dir / "folder.tsv");
  EXPECT_EQ(ExportPackets(dir / "folder.tsv", list).reason, "Is a directory");
  // A device is refused as not a regular file, even though it can be written.
  EXPECT_EQ(ExportPackets("/dev/null", list).reason, "Not a regular file");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"folder.tsv", "out.tsv"}));

  // Setting the immutable flag needs privilege and filesystem support, so the rest of the test is
  // skipped without them.
  if (!test::SetImmutable(path, true)) GTEST_SKIP() << "no immutable files here";
  const FileResult locked = ExportPackets(path, list);
  test::SetImmutable(path, false);
  EXPECT_FALSE(locked.ok);
  EXPECT_EQ(ReadAll(path), old_text);

  std::filesystem::create_directory(dir / "ro");
  if (!test::SetImmutable(dir / "ro", true)) GTEST_SKIP() << "no immutable folders here";
  const FileResult ro = ExportPackets(dir / "ro/new.tsv", list);
  test::SetImmutable(dir / "ro", false);
  EXPECT_FALSE(ro.ok);
  // An immutable folder refuses new entries, so neither the target nor a temporary file may appear
  // there.
  EXPECT_FALSE(std::filesystem::exists(dir / "ro/new.tsv"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "ro"));
}

TEST(ExportFile, FullDiskIsAFailureNotASuccess) {
  PacketList list;
  // Each 0x01 byte is written as <1>, so 100 rows of 1000 bytes give about 400 kB of text, far
  // more than the 64 KiB filesystem holds.
  const std::vector<std::uint8_t> payload(1000, 0x01);  // four text bytes each
  for (int i = 0; i < 100; ++i) Store(list, "UDP", "", payload);
  TempDir dir;
  const std::string folder = dir.path();
  // RunOnSmallTmpfs returns -1 when it cannot mount, otherwise the lambda's code; each nonzero
  // code names the check that failed.
  const int verdict = test::RunOnSmallTmpfs(folder, 64 * 1024, [&] {
    const std::string path = folder + "/out.tsv";
    WriteAll(path, "old\r\n");
    const FileResult result = ExportPackets(path, list);
    if (result.ok) return 1;
    if (result.reason != "No space left on device") return 2;
    if (ReadAll(path) != "old\r\n") return 3;
    if (TempDir::NamesOf(folder) != std::vector<std::string>{"out.tsv"}) return 4;
    return 0;
  });
  if (verdict == -1) GTEST_SKIP() << "cannot mount a small tmpfs here";
  EXPECT_EQ(verdict, 0);
}

}  // namespace
}  // namespace lumacap
