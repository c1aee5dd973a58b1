// Message unpacking: the corners of each handled type and the refused ones.
#include "ftx_test_support.h"

#include "ftx/unpack.h"

#include <gtest/gtest.h>

namespace tav::ftx {
namespace {

// Field values of a standard message, in the order and widths pack writes them: two 28-bit calls
// each followed by a 1-bit flag, the R flag, a 15-bit grid or report value and the 3-bit type i3.
// Per the rows, a set flag prints as /R when i3 is 1 and as /P when i3 is 2.
struct standard {
  std::uint32_t c28a;
  int r1a;
  std::uint32_t c28b;
  int r1b;
  int R1;
  std::uint32_t g15;
  int i3;
};

// Writes the 77 bits (28+1+28+1+1+15+3) through the bit writer and returns its bytes as the
// payload handed to unpackMessage.
decodedPayload pack(const standard& s) {
  ftxgen::detail::bitWriter w;
  w.put(s.c28a, 28);
  w.put(s.r1a, 1);
  w.put(s.c28b, 28);
  w.put(s.r1b, 1);
  w.put(s.R1, 1);
  w.put(s.g15, 15);
  w.put(s.i3, 3);
  return w.bytes;
}

// Uses the generator's own packer for the call value; the dereference assumes packCall succeeds
// for the calls used here.
std::uint32_t call(const char* text) {
  return ftxgen::packCall(text)->c28;
}

// A standard callsign value from its six aligned characters.
std::uint32_t aligned(const char* six) {
  constexpr std::string_view a = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                             l = " ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // The first character indexes the 37-symbol set, the second the 36 symbols after the space
  // (hence the minus one), the third is a digit and the last three index the 27-symbol letter set.
  // For " A1   " that is (0*36+10)*10+1 = 101, times 27 cubed gives 1987983, plus 6257896 gives
  // 8245879.
  std::uint32_t n = static_cast<std::uint32_t>(a.find(six[0])) * 36 + (a.find(six[1]) - 1);
  n = n * 10 + static_cast<std::uint32_t>(six[2] - '0');
  for (int i = 3; i < 6; ++i)
    n = n * 27 + static_cast<std::uint32_t>(l.find(six[i]));
  return n + 6257896;
}

TEST(FtxUnpack, StandardMessageCorners) {
  const std::uint32_t k1abc = call("K1ABC"), w9xyz = call("W9XYZ");
  struct row {
    standard s;
    const char* text;
    unpackCode code;
  };
  // Rows cover each report form, the special first-call values and their edges, the hashed
  // placeholder and both suffix types. First-call values 532444 and 2063591 are refused, while
  // 2063592 and 6257895 print as <...>. An empty text goes with each refused code.
  const row rows[] = {
      {{k1abc, 0, w9xyz, 0, 0, 32401, 1}, "K1ABC W9XYZ", unpackOK},
      {{k1abc, 0, w9xyz, 0, 1, 1802, 1}, "K1ABC W9XYZ R BA02", unpackOK},
      {{k1abc, 0, w9xyz, 0, 1, 32426, 1}, "K1ABC W9XYZ R-09", unpackOK},
      {{k1abc, 0, w9xyz, 0, 0, 32440, 1}, "K1ABC W9XYZ +05", unpackOK},
      {{k1abc, 0, w9xyz, 0, 0, 32402, 1}, "K1ABC W9XYZ RRR", unpackOK},
      {{k1abc, 0, w9xyz, 0, 0, 32403, 1}, "K1ABC W9XYZ RR73", unpackOK},
      {{k1abc, 0, w9xyz, 0, 0, 32404, 1}, "K1ABC W9XYZ 73", unpackOK},
      {{k1abc, 0, w9xyz, 0, 0, 32535, 1}, "K1ABC W9XYZ +100", unpackOK},
      {{0, 0, k1abc, 0, 0, 32401, 1}, "DE K1ABC", unpackOK},
      {{1, 0, k1abc, 0, 0, 32401, 1}, "QRZ K1ABC", unpackOK},
      {{3, 0, k1abc, 0, 0, 32401, 1}, "CQ 000 K1ABC", unpackOK},
      {{1002, 0, k1abc, 0, 0, 32401, 1}, "CQ 999 K1ABC", unpackOK},
      {{1003 + 4 * 27 + 24, 0, k1abc, 0, 0, 32401, 1}, "CQ DX K1ABC", unpackOK},
      {{532443, 0, k1abc, 0, 0, 32401, 1}, "CQ ZZZZ K1ABC", unpackOK},
      {{532444, 0, k1abc, 0, 0, 32401, 1}, "", unpackBadFirstCall},
      {{2063591, 0, k1abc, 0, 0, 32401, 1}, "", unpackBadFirstCall},
      {{k1abc, 0, 532444, 0, 0, 32401, 1}, "", unpackBadSecondCall},
      {{2063592, 0, k1abc, 0, 0, 32401, 1}, "<...> K1ABC", unpackOK},
      {{6257895, 1, k1abc, 0, 0, 32401, 1}, "<...> K1ABC", unpackOK},
      {{k1abc, 1, w9xyz, 0, 0, 32401, 1}, "K1ABC/R W9XYZ", unpackOK},
      {{k1abc, 1, w9xyz, 1, 0, 32401, 2}, "K1ABC/P W9XYZ/P", unpackOK},
      {{aligned("3D0XYZ"), 0, k1abc, 0, 0, 32401, 1}, "3DA0XYZ K1ABC", unpackOK},
      {{aligned("QA1BC "), 0, k1abc, 0, 0, 32401, 1}, "3XA1BC K1ABC", unpackOK},
      {{aligned(" A1   "), 0, k1abc, 0, 0, 32401, 1}, "", unpackBadFirstCall},
      {{k1abc, 0, aligned(" A1   "), 0, 0, 32401, 1}, "", unpackBadSecondCall},
  };
  for (const auto& r : rows) {
    // Seeded with a non-empty string so each row also proves the output is replaced, and emptied
    // when the code is a refusal.
    std::string text = "stale";
    EXPECT_EQ(unpackMessage(pack(r.s), text), r.code) << r.text;
    EXPECT_EQ(text, r.text);
  }
}

// Rewrites only the type bits of a free-text payload. Counting from the top bit of byte 0, n3
// takes bits 71-73 (the low bit of byte 8 and the top two of byte 9) and i3 takes bits 74-76. The
// lowest three bits of byte 9 are cleared.
decodedPayload withType(int i3, int n3) {
  decodedPayload p = *ftxgen::packFreeText("CQ TEST");
  p[8] = static_cast<std::uint8_t>((p[8] & 0xFE) | (n3 >> 2));
  p[9] = static_cast<std::uint8_t>(((n3 & 3) << 6) | (i3 << 3));
  return p;
}

TEST(FtxUnpack, UnhandledTypesAreRefused) {
  // The pairs 0.0 and 0.5 and the i3 values 1, 2 and 4 are not in this list.
  for (auto [i3, n3] :
       {std::pair{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 6}, {0, 7}, {3, 0}, {5, 0}, {6, 0}, {7, 0}}) {
    std::string text;
    EXPECT_EQ(unpackMessage(withType(i3, n3), text), unpackUnhandledType) << i3 << "." << n3;
    EXPECT_EQ(text, "");
  }
}

TEST(FtxUnpack, FreeTextTelemetryAndNonStandardCalls) {
  struct row {
    decodedPayload payload;
    const char* text;
  };
  // Free text is trimmed of outer spaces, down to nothing for an all-space message. Telemetry
  // always prints 18 hex digits with leading zeros. A call written in angle brackets comes back as
  // <...>.
  const row rows[] = {
      {*ftxgen::packFreeText("             "), ""},
      {*ftxgen::packFreeText("  HI+/-.?  "), "HI+/-.?"},
      {*ftxgen::packTelemetry("7FFFFFFFFFFFFFFFFF"), "7FFFFFFFFFFFFFFFFF"},
      {*ftxgen::packTelemetry("1"), "000000000000000001"},
      {*ftxgen::packMessage("CQ PJ4/K1ABC"), "CQ PJ4/K1ABC"},
      {*ftxgen::packMessage("<W9XYZ> PJ4/K1ABC 73"), "<...> PJ4/K1ABC 73"},
      {*ftxgen::packMessage("PJ4/K1ABC <W9XYZ> RR73"), "PJ4/K1ABC <...> RR73"},
  };
  for (const auto& r : rows) {
    std::string text;
    EXPECT_EQ(unpackMessage(r.payload, text), unpackOK) << r.text;
    EXPECT_EQ(text, r.text);
  }
  // CQ with the plain call flagged as hashed shows the hash
  decodedPayload cqHashed = *ftxgen::packMessage("CQ PJ4/K1ABC");
  cqHashed[8] |= 0x02; // h1 = bit 70
  std::string text;
  EXPECT_EQ(unpackMessage(cqHashed, text), unpackOK);
  EXPECT_EQ(text, "CQ <...>");
}

} // namespace
} // namespace tav::ftx
