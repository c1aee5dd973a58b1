// Every published conformance vector, through both our transmitter and our receiver.
#include "ftx_test_support.h"

#include "ftx/decode.h"
#include "ftx/unpack.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

using ftx::protocol;
using ftxtest::bitsOf;
using ftxtest::payloadFromBits;

struct modeCase {
  const char* key;
  protocol p;
  int sampleCount;
};
const modeCase modes[] = {{"ft8", protocol::FT8, 180000}, {"ft4", protocol::FT4, 90000}};

TEST(FtxConformance, UnpackingEveryVectorGivesItsExpectedTextOrIsRefused) {
  const auto vectors = ftxtest::loadVectors();
  ASSERT_FALSE(vectors.is_discarded());
  int checked = 0;
  for (const auto& mode : modes) {
    for (const auto& v : vectors[mode.key]) {
      SCOPED_TRACE(std::string(mode.key) + ": " + v["message"].get<std::string>());
      std::string text;
      const auto code = ftx::unpackMessage(payloadFromBits(v["bits77"]), text);
      if (v["expected_text"].is_null()) {
        EXPECT_EQ(code, ftx::unpackUnhandledType);
        EXPECT_EQ(text, "");
      } else {
        EXPECT_EQ(code, ftx::unpackOK);
        EXPECT_EQ(text, v["expected_text"].get<std::string>());
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, 34);
}

TEST(FtxConformance, GeneratorReproducesBitsCRCParityAndTonesOfEveryVector) {
  const auto vectors = ftxtest::loadVectors();
  for (const auto& mode : modes) {
    for (const auto& v : vectors[mode.key]) {
      const std::string message = v["message"];
      SCOPED_TRACE(std::string(mode.key) + ": " + message);
      const auto payload = payloadFromBits(v["bits77"]);
      // the types we handle are packed from their text; the others from the vector's bits
      if (!v["expected_text"].is_null()) {
        const auto packed = ftxgen::packMessage(message);
        ASSERT_TRUE(packed.has_value());
        EXPECT_EQ(bitsOf(*packed), v["bits77"].get<std::string>());
      }
      const auto bits = ftxgen::encodeBits(payload, mode.p);
      std::string crc, parity;
      for (int i = 77; i < 91; ++i)
        crc += bits[i] ? '1' : '0';
      for (int i = 91; i < 174; ++i)
        parity += bits[i] ? '1' : '0';
      EXPECT_EQ(crc, v["crc14"].get<std::string>());
      EXPECT_EQ(parity, v["parity83"].get<std::string>());
      if (mode.p == protocol::FT4) {
        std::string scrambled;
        for (int i = 0; i < 77; ++i)
          scrambled += bits[i] ? '1' : '0';
        EXPECT_EQ(scrambled, v["bits77_scrambled"].get<std::string>());
      }
      EXPECT_EQ(ftxgen::encodeTones(payload, mode.p), v["tones"].get<std::vector<int>>());
    }
  }
}

// A clean slot carrying the vector's own tone sequence decodes to the expected text, at
// the frequency of tone 0 and one symbol after the start (each waterfall row's window
// ends at its row, and offsets count rows without correcting for that).
TEST(FtxConformance, CleanSlotOfEveryHandledVectorDecodes) {
  const auto vectors = ftxtest::loadVectors();
  int decoded = 0;
  for (const auto& mode : modes) {
    const double period = mode.p == protocol::FT8 ? 0.16 : 0.048;
    const double spacing = 1.0 / period;
    int index = 0;
    for (const auto& v : vectors[mode.key]) {
      ++index;
      if (v["expected_text"].is_null()) continue;
      SCOPED_TRACE(std::string(mode.key) + ": " + v["message"].get<std::string>());
      // frequencies and starts on the waterfall's grid, varied from vector to vector
      const int lowestBin = mode.p == protocol::FT8 ? 16 : 4;
      const int subBins = mode.p == protocol::FT8 ? 1000 : 300;
      const double frequency = (lowestBin + (index * 97 % subBins) / 2.0) * spacing;
      const double start = (index % 4 + (mode.p == protocol::FT8 ? 6 : 20)) * period / 2.0;
      std::vector<float> slot(mode.sampleCount, 0.0f);
      ftxgen::addSignal(slot, v["tones"].get<std::vector<int>>(), mode.p, frequency, start, 0.5);
      const auto messages = ftx::DecodeMode(slot, mode.p == protocol::FT8 ? "FT8" : "FT4");
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages[0].Text, v["expected_text"].get<std::string>());
      EXPECT_NEAR(messages[0].Frequency, frequency, 0.01);
      EXPECT_NEAR(messages[0].Offset, start + period, 0.001);
      ++decoded;
    }
  }
  EXPECT_EQ(decoded, 24 + 6);
}

} // namespace
} // namespace tav
