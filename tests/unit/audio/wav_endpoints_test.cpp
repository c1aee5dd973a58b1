// The endpoint layer over a folder of WAV files: listing, opening, pacing, lost audio.
#include "audio/endpoints.h"
#include "tools/wav_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Each test gets its own folder under the system temp directory, and TAV_AUDIO_WAV_DIR points the
// endpoint layer at it, so every listing and open below sees only the files the test wrote.
struct WavFolder : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // The process id and the test name keep the folders of parallel runs and of different tests
    // apart.
    dir = fs::temp_directory_path() /
          ("tav-wav-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    setenv("TAV_AUDIO_WAV_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TAV_AUDIO_WAV_DIR");
    fs::remove_all(dir);
  }
  // Writes a valid WAV of the given shape holding floatTone's samples for `seconds` seconds.
  // addRaw instead writes the bytes as given, for files that are not audio or that carry
  // hand-built headers.
  void add(const std::string& name, const tavtest::WavSpec& shape, double seconds = 1.0) {
    tavtest::writeFile((dir / name).string(),
                       tavtest::wavFile(shape, tavtest::floatTone(shape, 1000, seconds)));
  }
  void addRaw(const std::string& name, const std::string& bytes) {
    tavtest::writeFile((dir / name).string(), bytes);
  }
};

std::u16string wide(const char* s) {
  return tav::utf8ToUtf16(s);
}

// Only .wav files are listed. A name ending in .capture.wav is a capture endpoint and loses that
// whole suffix from its display name, and any other .wav is a render endpoint that loses .wav.
// Render endpoints come first, so a-speakers and b-sdr come before a-line even though a-line sorts
// first.
TEST_F(WavFolder, ListsRenderEndpointsFirstByTheNamingRule) {
  add("b-sdr.wav", {});
  add("a-line.capture.wav", {});
  add("a-speakers.wav", {});
  addRaw("notes.txt", "not audio");
  endpointInfo* list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(tavEnumerate(&list, &count), TAV_S_OK);
  ASSERT_EQ(count, 3u);
  const struct {
    const char* id;
    const char* name;
    int render;
  } expected[] = {{"a-speakers.wav", "a-speakers", 1},
                  {"b-sdr.wav", "b-sdr", 1},
                  {"a-line.capture.wav", "a-line", 0}};
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(tav::utf16ToUtf8(list[i].id), expected[i].id);
    EXPECT_EQ(tav::utf16ToUtf8(list[i].name), expected[i].name);
    EXPECT_EQ(list[i].render, expected[i].render);
  }
  // The caller owns the returned array and hands it back together with its count.
  tavFreeEndpoints(list, count);
}

// 300 files exceed the 256-entry cap. All 150 render files are kept ahead of the capture ones, so
// only 106 capture endpoints fit.
TEST_F(WavFolder, ListsAtMost256RenderOnesFirst) {
  // A minimal valid file: one mono 16-bit sample of zeros at 8000 Hz.
  const std::string tiny = tavtest::wavFile({1, 1, 8000, 16}, std::string(2, '\0'));
  for (int i = 0; i < 150; ++i)
    addRaw("in" + std::to_string(1000 + i) + ".capture.wav", tiny);
  for (int i = 0; i < 150; ++i)
    addRaw("out" + std::to_string(1000 + i) + ".wav", tiny);
  endpointInfo* list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(tavEnumerate(&list, &count), TAV_S_OK);
  ASSERT_EQ(count, 256u);
  for (uint32_t i = 0; i < 150; ++i)
    EXPECT_EQ(list[i].render, 1) << i;
  for (uint32_t i = 150; i < 256; ++i)
    EXPECT_EQ(list[i].render, 0) << i;
  tavFreeEndpoints(list, count);
}

// The loopback flag picks the flow: 1 opens a render file and 0 a capture file. Asking for the
// other flow than the file name gives is an invalid argument. A null or empty id opens a default
// endpoint of the flow asked for.
TEST_F(WavFolder, OpensByIDOrDefaultAndRefusesAWrongFlow) {
  add("out.wav", {});
  add("line.capture.wav", {});
  struct Case {
    const char16_t* id;
    int loopback;
    tavHRESULT expected;
  };
  const std::u16string out = wide("out.wav"), line = wide("line.capture.wav"),
                       none = wide("gone.wav");
  const std::u16string empty;
  const Case cases[] = {
      {out.c_str(), 1, TAV_S_OK},
      {line.c_str(), 0, TAV_S_OK},
      {nullptr, 1, TAV_S_OK},
      {empty.c_str(), 0, TAV_S_OK},
      {out.c_str(), 0, TAV_E_INVALIDARG},
      {line.c_str(), 1, TAV_E_INVALIDARG},
      {none.c_str(), 1, TAV_E_NOTFOUND},
  };
  for (const auto& c : cases) {
    captureStream* stream = nullptr;
    EXPECT_EQ(tavOpen(c.id, c.loopback, &stream), c.expected);
    // A stream pointer comes back exactly when the open succeeds.
    EXPECT_EQ(stream != nullptr, c.expected == TAV_S_OK);
    if (stream) {
      EXPECT_EQ(stream->initialized, 1);
      EXPECT_EQ(stream->started, 1);
    }
    // Failed cases pass a null stream here too, and after each case the open-stream count must be
    // back to zero.
    tavClose(stream);
    EXPECT_EQ(tavOpenStreamCount(), 0) << "a failed open leaves nothing open";
  }
  tavClose(nullptr);
}

// The reported tag is the header's own format tag, except that an extensible header (0xFFFE)
// reports the tag of its sub-format. The last case, whose final spec value is 0 instead of 22,
// keeps 0xFFFE.
TEST_F(WavFolder, FormatTagFollowsTheExtensibleSubFormat) {
  struct Case {
    tavtest::WavSpec shape;
    int tag;
  };
  const Case cases[] = {
      {{3, 2, 48000, 32}, 3},
      {{1, 2, 48000, 16}, 1},
      {{0xFFFE, 2, 48000, 32, 3, 22}, 3},
      {{0xFFFE, 2, 48000, 24, 1, 22}, 1},
      {{0xFFFE, 2, 48000, 32, 3, 0}, 0xFFFE},
  };
  for (const auto& c : cases) {
    // Every case reuses the name x.wav, so the previous case's file is removed first.
    fs::remove(dir / "x.wav");
    add("x.wav", c.shape, 0.1);
    captureStream* stream = nullptr;
    const std::u16string id = wide("x.wav");
    ASSERT_EQ(tavOpen(id.c_str(), 1, &stream), TAV_S_OK);
    EXPECT_EQ(tavFormatTag(stream), c.tag);
    EXPECT_EQ(stream->format->nChannels, c.shape.channels);
    EXPECT_EQ(stream->format->wBitsPerSample, c.shape.bits);
    tavClose(stream);
  }
}

// Reads packets for a while, as the stream service does.
struct Reader {
  captureStream* stream;
  uint64_t frames = 0;
  std::vector<uint32_t> flags;
  std::vector<uint64_t> positions;
  // Drains every packet that is ready now. tavNext gives the next packet's frame count, with zero
  // meaning none yet. Each packet is read, its flags and position are recorded, and it is released
  // with the same count tavRead returned. Any negative result stops the loop and is returned.
  tavHRESULT poll() {
    for (;;) {
      uint32_t next = 0;
      if (tavHRESULT hr = tavNext(stream, &next); hr < 0) return hr;
      if (!next) return TAV_S_OK;
      uint8_t* data;
      uint32_t got, f;
      uint64_t pos;
      if (tavHRESULT hr = tavRead(stream, &data, &got, &f, &pos); hr < 0) return hr;
      flags.push_back(f);
      positions.push_back(pos);
      frames += got;
      if (tavHRESULT hr = tavRelease(stream, got); hr < 0) return hr;
    }
  }
};

// A 0.25 s file must keep producing audio for 0.6 s, in 480-frame (10 ms) packets whose positions
// follow on with no gap and no flag.
TEST_F(WavFolder, PacedInRealTimeWithContiguousPositions) {
  add("out.wav", {3, 2, 48000, 32}, 0.25); // loops several times
  captureStream* stream = nullptr;
  const std::u16string id = wide("out.wav");
  ASSERT_EQ(tavOpen(id.c_str(), 1, &stream), TAV_S_OK);
  Reader r{stream, 0, {}, {}};
  const auto start = std::chrono::steady_clock::now();
  auto before = start;
  while (before - start < std::chrono::milliseconds(600)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    before = std::chrono::steady_clock::now();
    ASSERT_EQ(r.poll(), TAV_S_OK);
  }
  const auto after = std::chrono::steady_clock::now();
  // due turns the wall time elapsed since start into frames at 48000 per second; 600 ms is 28800
  // frames.
  const auto due = [&](auto t) { return std::chrono::duration<double>(t - start).count() * 48000; };
  // Never ahead of the clock, and at most one packet behind it when polled.
  EXPECT_LE(double(r.frames), due(after) + 48); // the device clock starts inside tavOpen
  // Polling every 5 ms may leave up to one 480-frame packet unfinished, so of 28800 due frames at
  // least 28320 must have been read.
  EXPECT_GE(double(r.frames), due(before) - 480);
  uint64_t expected = 0;
  for (size_t i = 0; i < r.positions.size(); ++i) {
    EXPECT_EQ(r.positions[i], expected);
    EXPECT_EQ(r.flags[i], 0u);
    expected = r.positions[i] + 480;
  }
  tavClose(stream);
}

// After 700 ms unread, only one packet is offered. The older audio is dropped, the packet carries
// the discontinuity flag, and its position is at least 28320, which is 600 ms of frames less one
// packet.
TEST_F(WavFolder, AReaderTooFarBehindLosesAudioAndSeesADiscontinuity) {
  add("out.wav", {3, 2, 48000, 32}, 2.0);
  captureStream* stream = nullptr;
  const std::u16string id = wide("out.wav");
  ASSERT_EQ(tavOpen(id.c_str(), 1, &stream), TAV_S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  uint32_t frames = 0;
  ASSERT_EQ(tavNext(stream, &frames), TAV_S_OK);
  ASSERT_EQ(frames, 480u);
  uint8_t* data;
  uint32_t flags;
  uint64_t position;
  ASSERT_EQ(tavRead(stream, &data, &frames, &flags, &position), TAV_S_OK);
  EXPECT_EQ(flags & TAV_FLAG_DISCONTINUITY, TAV_FLAG_DISCONTINUITY);
  EXPECT_GE(position, 48000u * 6 / 10 - 480); // the position jumps over the lost frames
  // A release must name exactly the frame count tavRead gave. One fewer is refused, and the packet
  // can still be released with the right count.
  EXPECT_EQ(tavRelease(stream, 479), TAV_E_INVALID_SIZE);
  EXPECT_EQ(tavRelease(stream, frames), TAV_S_OK);
  tavClose(stream);
}

// Deleting the open file makes a later poll fail with TAV_E_DEVICE_INVALIDATED. The loop allows
// about 100 polls 5 ms apart and stops at the first failure.
TEST_F(WavFolder, RemovedFileActsAsAnUnpluggedDevice) {
  add("out.wav", {}, 1.0);
  captureStream* stream = nullptr;
  const std::u16string id = wide("out.wav");
  ASSERT_EQ(tavOpen(id.c_str(), 1, &stream), TAV_S_OK);
  fs::remove(dir / "out.wav");
  Reader r{stream, 0, {}, {}};
  tavHRESULT hr = TAV_S_OK;
  for (int i = 0; i < 100 && hr >= 0; ++i) {
    hr = r.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(hr, TAV_E_DEVICE_INVALIDATED);
  tavClose(stream);
}

// A RIFF/WAVE start followed by junk and a valid header with no samples are both refused as
// unsupported formats, and neither leaves a stream open.
TEST_F(WavFolder, UnreadableFilesFailToOpen) {
  addRaw("junk.wav", "RIFF....WAVEjunk");
  addRaw("empty.wav", tavtest::wavFile({1, 2, 48000, 16}, ""));
  for (const char* name : {"junk.wav", "empty.wav"}) {
    captureStream* stream = nullptr;
    const std::u16string id = wide(name);
    EXPECT_EQ(tavOpen(id.c_str(), 1, &stream), TAV_E_UNSUPPORTED_FORMAT) << name;
    EXPECT_EQ(stream, nullptr);
  }
  EXPECT_EQ(tavOpenStreamCount(), 0);
}

} // namespace
