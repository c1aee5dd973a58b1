// Whole slots through the decoder: a busy band, duplicates, the result limit and the
// accepted modes and lengths.
#include "tools/ftx_slots.h"

#include "ftx/decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace tav::ftx {
namespace {

// Fifteen stations at once: every one at -15 dB or better is decoded with its text, the
// frequency of its tone 0 and its start (read one symbol late, see the conformance run);
// nothing is decoded that was not sent.
TEST(FtxDecode, BusySlotDecodesEveryStationAboveMinus15dB) {
  const auto& sent = ftxtest::busySlotSignals();
  const auto messages = DecodeMode(ftxtest::busySlot(), "FT8");
  std::map<std::string, Message> byText;
  for (const auto& m : messages) {
    const auto expected = std::find_if(sent.begin(), sent.end(), [&](auto& s) {
      return s.text == m.Text || (s.text == "PJ4/K1ABC <W9XYZ>" && m.Text == "PJ4/K1ABC <...>");
    });
    EXPECT_NE(expected, sent.end()) << "decoded what nobody sent: " << m.Text;
    EXPECT_TRUE(byText.emplace(m.Text, m).second) << "twice: " << m.Text;
  }
  int strong = 0;
  for (const auto& s : sent) {
    if (s.snr < -15) continue;
    ++strong;
    const std::string text = s.text == "PJ4/K1ABC <W9XYZ>" ? "PJ4/K1ABC <...>" : s.text;
    auto it = byText.find(text);
    ASSERT_NE(it, byText.end()) << text << " at " << s.snr << " dB";
    EXPECT_NEAR(it->second.Frequency, s.frequency, 3.2) << text;
    EXPECT_NEAR(it->second.Offset, s.start + 0.16, 0.09) << text;
    EXPECT_GE(it->second.Score, 10);
  }
  EXPECT_EQ(strong, 12);
  // decoding order is by synchronisation score
  for (std::size_t i = 1; i < messages.size(); ++i)
    EXPECT_GE(messages[i - 1].Score, messages[i].Score);
}

TEST(FtxDecode, DuplicateRuleIsSameTextWithin30Hz) {
  decodeResult kept[2]{};
  std::strcpy(kept[0].text, "CQ K1ABC FN42");
  kept[0].frequency = 1000.0f;
  std::strcpy(kept[1].text, "K1ABC W9XYZ -11");
  kept[1].frequency = 2000.0f;
  struct row {
    const char* text;
    float frequency;
    bool duplicate;
  };
  const row rows[] = {{"CQ K1ABC FN42", 1003.125f, true}, {"CQ K1ABC FN42", 1029.9f, true},
                      {"CQ K1ABC FN42", 970.1f, true},    {"CQ K1ABC FN42", 1030.0f, false},
                      {"CQ K1ABC FN42", 970.0f, false},   {"CQ K1ABC FN41", 1000.0f, false},
                      {"K1ABC W9XYZ -11", 2010.0f, true}};
  for (const auto& r : rows) {
    decodeResult candidate{};
    std::strcpy(candidate.text, r.text);
    candidate.frequency = r.frequency;
    EXPECT_EQ(isDuplicate(kept, 2, candidate), r.duplicate) << r.text << " " << r.frequency;
  }
}

// One loud station is found at several neighbouring steps but reported once; the same
// text from two stations 30 Hz apart is reported twice.
TEST(FtxDecode, OneTransmissionOnceTwoStationsTwice) {
  auto count = [](const std::vector<Message>& list, const std::string& text) {
    return std::count_if(list.begin(), list.end(), [&](auto& m) { return m.Text == text; });
  };
  const auto one = DecodeMode(
      ftxgen::makeSlot({{"CQ K1ABC FN42", 1000.0, 0.5, 10}}, protocol::FT8, 180000, 0.01, 3),
      "FT8");
  EXPECT_EQ(count(one, "CQ K1ABC FN42"), 1);
  const auto two = DecodeMode(
      ftxgen::makeSlot({{"CQ K1ABC FN42", 1000.0, 0.5, 0}, {"CQ K1ABC FN42", 1030.0, 1.3, 0}},
                       protocol::FT8, 180000, 0.01, 3),
      "FT8");
  EXPECT_EQ(count(two, "CQ K1ABC FN42"), 2);
}

// Sixty loud stations 55 Hz apart: more than fifty decode, fifty are returned, in order.
TEST(FtxDecode, NeverMoreThanFiftyResults) {
  std::vector<ftxgen::signalSpec> signals;
  ftxgen::noiseSource random(5);
  for (int i = 0; i < 60; ++i)
    signals.push_back({ftxgen::randomMessage(random), 150.0 + 55 * i, 0.5 + (i % 5) * 0.08, 10});
  const auto slot = ftxgen::makeSlot(signals, protocol::FT8, 180000, 0.01, 1);
  std::vector<decodeResult> many(140);
  const int all = tav_decode(slot.data(), 180000, ft8ModeCode, many.data(), 140);
  EXPECT_GT(all, 50);
  const auto messages = DecodeMode(slot, "FT8");
  ASSERT_EQ(messages.size(), 50u);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(messages[i].Text, many[i].text);
  decodeResult few[3];
  EXPECT_EQ(tav_decode(slot.data(), 180000, ft8ModeCode, few, 3), 3);
  EXPECT_STREQ(few[2].text, many[2].text);
  EXPECT_EQ(tav_decode(slot.data(), 180000, ft8ModeCode, few, 0), 0);
}

// The FT4 station starts with the slot so that it fits the shortest accepted slot (5 s).
TEST(FtxDecode, ModesAndSampleCounts) {
  const auto ft8 =
      ftxgen::makeSlot({{"CQ K1ABC FN42", 1000.0, 0.5, 5}}, protocol::FT8, 180001, 0.01, 9);
  const auto ft4 =
      ftxgen::makeSlot({{"CQ K1ABC FN42", 1000.0, 0.0, 5}}, protocol::FT4, 90001, 0.01, 9);
  auto first = [](const std::vector<float>& s, std::size_t n) {
    return std::vector<float>(s.begin(), s.begin() + static_cast<long>(n));
  };
  struct row {
    const std::vector<float>* slot;
    std::size_t count;
    const char* mode;
    bool decodes;
  };
  const row rows[] = {
      {&ft8, 180000, "FT8", true},  {&ft8, 156000, "FT8", true},  {&ft8, 180001, "FT8", false},
      {&ft8, 1919, "FT8", false},   {&ft8, 180000, "ft8", false}, {&ft8, 180000, "FT4", false},
      {&ft4, 90000, "FT4", true},   {&ft4, 60000, "FT4", true},   {&ft4, 90001, "FT4", false},
      {&ft4, 90000, "JT65", false},
  };
  for (const auto& r : rows) {
    const auto messages = DecodeMode(first(*r.slot, r.count), r.mode);
    EXPECT_EQ(!messages.empty(), r.decodes) << r.mode << " " << r.count;
    if (r.decodes) {
      EXPECT_EQ(messages[0].Text, "CQ K1ABC FN42");
    }
  }
  decodeResult results[1];
  EXPECT_EQ(tav_decode(ft8.data(), 180000, 6, results, 1), 0);
}

} // namespace
} // namespace tav::ftx
