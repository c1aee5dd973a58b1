// Sample conversion, source IDs and result texts of the audio service.
#include "audio/audio_service.h"
#include "audio/endpoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using tav::audioPCMFloat;
using tav::parseAudioSource;

// Keeps only the low eight bits of each int, so callers write bytes as hex literals.
std::vector<uint8_t> bytesOf(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values)
    out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Copies the floats' in-memory bytes in host byte order, relying on the initializer_list storing
// its elements contiguously.
std::vector<uint8_t> floatBytes(std::initializer_list<float> values) {
  std::vector<uint8_t> out(values.size() * 4);
  std::memcpy(out.data(), values.begin(), out.size());
  return out;
}

// Tag 1 means integer PCM and tag 3 means float. bits and channels describe the input layout,
// while expected always has two floats per frame.
struct ConversionCase {
  const char* name;
  std::vector<uint8_t> data;
  uint32_t frames;
  int channels, bits, tag;
  std::vector<float> expected; // interleaved stereo
};

// Worked example for the first case: the bytes 00 80 are little-endian 0x8000 = -32768, giving
// -32768/32768 = -1. The bytes FF 7F are 32767, giving 32767/32768 = 0.999969482421875. Mono is
// copied to both sides.
TEST(AudioPCMFloat, ConvertsEachFormatToStereoFloat) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<ConversionCase> cases = {
      {"mono 16-bit extremes go to both sides",
       bytesOf({0x00, 0x80, 0xFF, 0x7F}),
       2,
       1,
       16,
       1,
       {-1.0f, -1.0f, 0.999969482421875f, 0.999969482421875f}},
      {"stereo 16-bit keeps left and right",
       bytesOf({0x00, 0x40, 0x00, 0xC0}),
       1,
       2,
       16,
       1,
       {0.5f, -0.5f}},
      {"24-bit sign extension",
       bytesOf({0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}),
       3,
       1,
       24,
       1,
       {-1.0f, -1.0f, 8388607.0f / 8388608.0f, 8388607.0f / 8388608.0f, -1.0f / 8388608.0f,
        -1.0f / 8388608.0f}},
      {"32-bit integers",
       bytesOf({0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40}),
       1,
       2,
       32,
       1,
       {-1.0f, 0.5f}},
      {"float NaN and infinities become 0",
       floatBytes({nan, 0.25f, inf, -inf}),
       2,
       2,
       32,
       3,
       {0.0f, 0.25f, 0.0f, 0.0f}},
      {"six channels keep the first two",
       floatBytes({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}),
       1,
       6,
       32,
       3,
       {0.1f, 0.2f}},
  };
  // The last argument is false here, so the bytes are converted rather than treated as silence.
  for (const auto& c : cases) {
    auto out =
        audioPCMFloat(c.data.data(), c.data.size(), c.frames, c.channels, c.bits, c.tag, false);
    // The result converts to bool, and on failure it carries error text; ASSERT stops the whole
    // test at the first case that fails.
    ASSERT_TRUE(out) << c.name << ": " << out.error;
    EXPECT_EQ(*out.value, c.expected) << c.name;
  }
}

TEST(AudioPCMFloat, SilentPacketIsZerosWhateverItHolds) {
  // 480 frames of stereo float32 take 480 * 2 * 4 = 3840 bytes, filled with a non-zero pattern so
  // any leak of the input would show.
  const std::vector<uint8_t> garbage(480 * 8, 0x5A);
  auto out = audioPCMFloat(garbage.data(), garbage.size(), 480, 2, 32, 3, true);
  ASSERT_TRUE(out);
  // 960 is 480 frames times two output channels.
  ASSERT_EQ(out.value->size(), 960u);
  for (float v : *out.value)
    ASSERT_EQ(v, 0.0f);
  // No data at all is fine for a silent packet too; the packet is 16 + 3840 bytes.
  auto none = audioPCMFloat(nullptr, 0, 480, 1, 16, 1, true);
  ASSERT_TRUE(none);
  const std::string packet = tav::audioPacket(2, 960, *none.value);
  // The body is 960 floats * 4 bytes = 3840, after a 16-byte header.
  ASSERT_EQ(packet.size(), 16u + 3840u);
  EXPECT_EQ(packet.substr(0, 16),
            std::string("\x00\x0f\x00\x00\x02\x00\x00\x00\xc0\x03\x00\x00\x00\x00\x00\x00", 16));
  EXPECT_EQ(packet.substr(16), std::string(3840, '\0'));
}

TEST(AudioPCMFloat, RefusesWhatItCannotConvert) {
  // The bytes field lets a case claim fewer bytes than the buffer holds.
  const std::vector<uint8_t> data(64, 0);
  struct Refusal {
    uint32_t frames;
    int channels, bits, tag;
    size_t bytes;
    const char* message;
  };
  // The first case needs 4 frames * 2 channels * 2 bytes = 16 bytes but is given 15. The others
  // pin which tag, bit and channel combinations are refused. The frame count is limited too:
  // 384001 frames is refused with the format text, while 384000 frames passes at the end.
  const Refusal cases[] = {
      {4, 2, 16, 1, 15, "Truncated audio packet"},
      {1, 1, 8, 1, 64, "Unsupported Windows audio format: tag=1, bits=8, channels=1"},
      {1, 2, 64, 3, 64, "Unsupported Windows audio format: tag=3, bits=64, channels=2"},
      {1, 2, 16, 3, 64, "Unsupported Windows audio format: tag=3, bits=16, channels=2"},
      {1, 2, 16, 65534, 64, "Unsupported Windows audio format: tag=65534, bits=16, channels=2"},
      {1, 0, 16, 1, 64, "Unsupported Windows audio format: tag=1, bits=16, channels=0"},
      {1, 33, 16, 1, 64, "Unsupported Windows audio format: tag=1, bits=16, channels=33"},
      {384001, 2, 16, 1, 64, "Unsupported Windows audio format: tag=1, bits=16, channels=2"},
  };
  for (const auto& c : cases) {
    auto out = audioPCMFloat(data.data(), c.bytes, c.frames, c.channels, c.bits, c.tag, false);
    EXPECT_FALSE(out) << c.message;
    EXPECT_EQ(out.error, c.message);
  }
  EXPECT_TRUE(audioPCMFloat(nullptr, 0, 384000, 32, 24, 1, true));
}

TEST(AudioSourceID, ParsesOrRefusesEachForm) {
  const std::string badSource =
      "Invalid audio source: refresh the list and select USB, AUX or PC output";
  const std::string badID = "Invalid audio source ID";
  struct Case {
    std::string text;
    std::string error; // empty: accepted
    std::string id;
    bool render;
  };
  // Together these place the limit between 4096 decoded bytes, which is accepted, and 4097, which
  // is refused.
  const std::string longID = tav::base64URLEncode(std::string(4097, 'a'));
  const std::string maxID = tav::base64URLEncode(std::string(4096, 'a'));
  // Each case covers one rule. The prefix is case-sensitive, and the kind must be render or
  // capture. Padding, '+', a one-character ID, an extra colon and an embedded NUL are all refused.
  // Bytes that are not UTF-8 pass unchanged.
  const std::vector<Case> cases = {
      {"pc-output", "", "", true},
      {"wasapi:render:" + tav::base64URLEncode("tavnull"), "", "tavnull", true},
      {"wasapi:capture:" + tav::base64URLEncode("alsa_input.usb:codec"), "", "alsa_input.usb:codec",
       false},
      {"wasapi:capture:" + tav::base64URLEncode("\xff\xfe>?"), "", "\xff\xfe>?", false},
      {"wasapi:capture:" + maxID, "", std::string(4096, 'a'), false},
      {"", badSource, "", false},
      {"pc-output:x", badSource, "", false},
      {"wasapi:render", badSource, "", false},
      {"wasapi:speaker:dGF2", badSource, "", false},
      {"WASAPI:render:dGF2", badSource, "", false},
      {"directsound:render:dGF2", badSource, "", false},
      {"wasapi:render:", badID, "", false},
      {"wasapi:render:dGF2bnVsbA==", badID, "", false},
      {"wasapi:render:dGF2+bnVs", badID, "", false},
      {"wasapi:render:d", badID, "", false},
      {"wasapi:render:dGF2:bnVs", badID, "", false},
      {"wasapi:render:" + tav::base64URLEncode(std::string("a\0b", 3)), badID, "", false},
      {"wasapi:render:" + longID, badID, "", false},
  };
  for (const auto& c : cases) {
    auto parsed = parseAudioSource(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error;
      EXPECT_EQ(parsed.value->endpointID, c.id) << c.text;
      EXPECT_EQ(parsed.value->render, c.render) << c.text;
    } else {
      // The text is cut to 40 characters so the long-ID case does not flood the failure output.
      EXPECT_FALSE(parsed) << c.text.substr(0, 40);
      EXPECT_EQ(parsed.error, c.error) << c.text.substr(0, 40);
    }
  }
}

TEST(AudioSourceID, Base64IsUnpaddedURLSafe) {
  // Shows '-' and '_' in place of '+' and '/', and no '=' padding.
  EXPECT_EQ(tav::base64URLEncode("\xfb\xff"), "-_8");
  EXPECT_EQ(tav::base64URLEncode("tavnull"), "dGF2bnVsbA");
  // Lengths 0 to 39 cover every remainder modulo 3. The i * 37 + 250 pattern wraps through high
  // and low byte values.
  for (size_t n = 0; n < 40; ++n) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i)
      bytes.push_back(static_cast<char>(i * 37 + 250));
    EXPECT_EQ(tav::base64URLDecode(tav::base64URLEncode(bytes)), bytes) << n;
  }
}

TEST(AudioHRESULT, FailureTextIsUnsignedUpperCaseHex) {
  // Zero and one are success codes, so they produce no text.
  EXPECT_FALSE(tav::audioHRESULT(0));
  EXPECT_FALSE(tav::audioHRESULT(1));
  // Failure codes are printed as unsigned eight-digit upper-case hex, not as negative numbers.
  EXPECT_EQ(tav::audioHRESULT(TAV_E_INVALIDARG), "Windows audio: HRESULT 0x80070057");
  EXPECT_EQ(tav::audioHRESULT(TAV_E_DEVICE_INVALIDATED), "Windows audio: HRESULT 0x88890004");
}

TEST(AudioText, UTF16RoundTripKeepsEveryPlane) {
  const std::string text = "Scheda audio \xc3\xa8 \xe2\x82\xac \xf0\x9f\x93\xbb";
  // Round-tripping through UTF-16 must give back the exact input bytes.
  const std::u16string wide = tav::utf8ToUtf16(text);
  EXPECT_EQ(wide.size(), 19u); // the radio emoji is a surrogate pair
  EXPECT_EQ(tav::utf16ToUtf8(wide), text);
}

} // namespace
