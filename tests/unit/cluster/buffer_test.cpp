// The terminal buffer: how received bytes and status text become lines.
#include "cluster/terminal.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

struct ReceiveCase {
  const char* name;
  std::vector<std::string> reads; // successive reads of one connection
  Lines expected;
};

class ReceiveBytes : public ::testing::TestWithParam<ReceiveCase> {};

// One lineOpen flag is kept across reads, as a single connection's reader would keep it, so that
// bytes after an unfinished line continue that line.
TEST_P(ReceiveBytes, BecomeLines) {
  tav::Terminal terminal;
  bool lineOpen = false;
  for (const auto& read : GetParam().reads)
    terminal.receive(read, lineOpen);
  EXPECT_EQ(terminal.snapshot(), GetParam().expected);
}

using namespace std::string_literals;

// A CR LF pair is one break, while a lone CR or a lone LF each end a line, and empty lines are
// never stored. The "s" literals keep the NUL bytes inside the strings.
INSTANTIATE_TEST_SUITE_P(
    Terminal, ReceiveBytes,
    ::testing::Values(
        ReceiveCase{"crlf_pairs_make_no_empty_lines", {"abc\r\n\r\ndef"}, {"abc", "def"}},
        ReceiveCase{"lone_cr_and_lone_lf_end_lines", {"a\rb\nc"}, {"a", "b", "c"}},
        ReceiveCase{"a_line_continues_across_reads",
                    {"DX de IK", "1ABC: 14074.0", "\r\n"},
                    {"DX de IK1ABC: 14074.0"}},
        ReceiveCase{"a_new_line_starts_only_with_its_first_byte",
                    {"abc\r\n\r\ndef\n", "\r\n\n", "ghi"},
                    {"abc", "def", "ghi"}},
        ReceiveCase{"nul_and_bell_are_dropped", {"a\0b\ac"s, "\0\a\r\n"s}, {"abc"}},
        ReceiveCase{"tab_and_high_bytes_are_kept", {"x\ty\xff\xfb\x01z"}, {"x\ty\xff\xfb\x01z"}},
        ReceiveCase{"only_breaks_and_dropped_bytes_add_nothing", {"\r\n\0\a\n\r"s}, Lines{}}),
    [](const auto& info) { return std::string(info.param.name); });

// Here "more" lands on the status line appended after "login: ", not on "login: ".
TEST(Terminal, BytesAfterAStatusLineContinueItWhileTheLineIsOpen) {
  // append does not touch a reader's flag: an unfinished line continues the last line,
  // whatever that is now
  tav::Terminal terminal;
  bool lineOpen = false;
  terminal.receive("login: ", lineOpen);
  terminal.append("*** status ***");
  terminal.receive("more", lineOpen);
  EXPECT_EQ(terminal.snapshot(), (Lines{"login: ", "*** status ***more"}));
}

// append splits on LF and deletes every CR, so "tw\ro" becomes "two" and no empty line is added.
TEST(Terminal, AppendDropsCarriageReturnsAndEmptyPieces) {
  tav::Terminal terminal;
  terminal.append("one\r\n\r\ntw\ro\n\nthree\n");
  terminal.append("");
  EXPECT_EQ(terminal.snapshot(), (Lines{"one", "two", "three"}));
}

TEST(Terminal, KeepsOnlyTheLast600Lines) {
  tav::Terminal terminal;
  bool lineOpen = false;
  std::string burst;
  for (int i = 1; i <= 601; ++i)
    burst += "line " + std::to_string(i) + "\r\n";
  terminal.receive(burst, lineOpen);
  Lines lines = terminal.snapshot();
  ASSERT_EQ(lines.size(), 600u);
  EXPECT_EQ(lines.front(), "line 2");
  EXPECT_EQ(lines.back(), "line 601");

  for (int i = 0; i < 3; ++i)
    terminal.append("status " + std::to_string(i));
  lines = terminal.snapshot();
  ASSERT_EQ(lines.size(), 600u);
  EXPECT_EQ(lines.front(), "line 5");
  EXPECT_EQ(lines.back(), "status 2");
}

TEST(Terminal, SendWithoutAConnectionFails) {
  tav::Terminal terminal;
  EXPECT_EQ(terminal.send("SH/DX"), std::optional<std::string>("non connesso"));
  EXPECT_FALSE(terminal.connected());
}

} // namespace
