// The audio endpoints over a real PulseAudio daemon with null sinks: the sinks are listed
// as render endpoints, and a tone played into a sink with paplay arrives through
// "/audio/stream" sample-exact and without gaps.
#include "audio/audio_service.h"
#include "audio/endpoints.h"
#include "server/http_server.h"
#include "tools/audio_stream_client.h"
#include "tools/pulse_server.h"
#include "tools/wav_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <thread>

using tavtest::AudioPacket;
using tavtest::StreamClient;

namespace {

// All tests share one PulseAudio server, router and loopback HTTP server, which are started once
// for the suite and stopped once after it.
struct Pulse : ::testing::Test {
  static inline tavtest::PulseServer pulse;
  static inline tav::Router router;
  static inline std::unique_ptr<tav::HttpServer> http;

  static void SetUpTestSuite() {
    unsetenv("TAV_AUDIO_WAV_DIR");
    ASSERT_TRUE(pulse.start(TAV_SOURCE_DIR)) << "PulseAudio did not start";
    tav::registerAudio(router);
    // Port 0 lets the system pick a free port, which the tests read through port().
    http = tav::bindLoopback(0);
    ASSERT_TRUE(http);
    tav::startServing(*http, router);
  }
  static void TearDownTestSuite() {
    // The server is stopped first so that its serving thread can finish; otherwise the join would
    // block.
    http->server->stop();
    http->serving.join();
    http.reset();
  }

  int port() const { return http->port; }
  static std::string path(const std::string& kind, const std::string& id) {
    // The device id is base64url-encoded, the same form as the deviceId values that /audio/devices
    // returns.
    return "/audio/stream?source=wasapi:" + kind + ":" + tav::base64URLEncode(id);
  }
  // Polls every 10 ms for up to 10 s and returns whether the server's open-stream count reached
  // zero.
  static bool waitForClosedStreams() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tavOpenStreamCount() != 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return tavOpenStreamCount() == 0;
  }
  static int recordStreamsOnServer() {
    const std::string out = pulse.capture("pactl list short source-outputs");
    // pactl prints one line per record stream, so the newline count is the number of streams.
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  }
};

TEST_F(Pulse, ListsSinksAsRenderAndNonMonitorSourcesAsCapture) {
  httplib::Client cli("127.0.0.1", port());
  auto res = cli.Get("/audio/devices");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const auto list = nlohmann::json::parse(res->body);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : list)
    got.emplace_back(e["deviceId"], e["label"]);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"wasapi:render:" + tav::base64URLEncode("tav_null"), "PC output / SDR: tav-OS-test-sink"},
      {"wasapi:render:" + tav::base64URLEncode("tav_mono"), "PC output / SDR: tav-OS-mono-sink"},
      {"wasapi:capture:" + tav::base64URLEncode("tav_line"), "Line-In-test"},
  };
  EXPECT_EQ(got, expected); // the monitors are not listed
}

TEST_F(Pulse, OpensByKindAndRefusesTheWrongOne) {
  struct Case {
    std::string target;
    int status;
    std::string rate;
    std::string body;
  };
  // A good stream reports its device's own rate (44100 for the mono sink) and 2 channels. A wrong
  // kind or an unknown id gives 503 with the exact body listed.
  const Case cases[] = {
      {"/audio/stream?source=pc-output", 200, "48000", ""},
      {path("render", "tav_mono"), 200, "44100", ""},
      {path("capture", "tav_line"), 200, "48000", ""},
      {path("capture", "tav_null"), 503, "", "Windows audio: HRESULT 0x80070057\n"},
      {path("render", "tav_line"), 503, "", "Windows audio: HRESULT 0x80070057\n"},
      {path("capture", "tav_null.monitor"), 503, "", "Windows audio: HRESULT 0x80070490\n"},
      {path("render", "no_such_sink"), 503, "", "Windows audio: HRESULT 0x80070490\n"},
  };
  for (const auto& c : cases) {
    StreamClient s;
    ASSERT_TRUE(s.open(port(), c.target)) << c.target;
    EXPECT_EQ(s.status, c.status) << c.target;
    if (c.status == 200) {
      EXPECT_EQ(s.headers["x-audio-rate"], c.rate) << c.target;
      EXPECT_EQ(s.headers["x-audio-channels"], "2");
      AudioPacket p;
      ASSERT_TRUE(s.next(p)) << c.target;
      // Every newly opened stream starts its device position at 0.
      EXPECT_EQ(p.position, 0u);
    } else {
      // The error body is read until content-length bytes have arrived or the connection ends.
      const size_t length = std::stoul(s.headers["content-length"]);
      while (s.raw.size() < length && s.receive()) {
      }
      EXPECT_EQ(s.raw, c.body) << c.target;
    }
  }
  // Closing each client must also end its stream on the server.
  ASSERT_TRUE(waitForClosedStreams());
}

TEST_F(Pulse, APlayedToneArrivesSampleExactWithoutGapsForTenSeconds) {
  constexpr double freq = 1000, amplitude = 0.5;
  const tavtest::WavSpec wavShape{3, 2, 48000, 32};
  const std::string wav = (pulse.dir / "tone.wav").string();
  // The file lasts 14 s, longer than the 10 s of unbroken tone the loop waits for.
  tavtest::writeFile(wav, tavtest::wavFile(wavShape, tavtest::floatTone(wavShape, freq, 14.0)));

  StreamClient s;
  ASSERT_TRUE(s.open(port(), path("render", "tav_null")));
  ASSERT_EQ(s.status, 200);
  ASSERT_EQ(s.headers["x-audio-rate"], "48000");
  // The stream is open before paplay starts, so reading begins ahead of the tone. The player runs
  // on its own thread because it blocks until the file has played.
  std::thread player([&] { pulse.run("paplay --device=tav_null " + wav); });

  // x[n] = 2 cos(w) x[n-1] - x[n-2] holds for every sample of a pure tone: a lost,
  // repeated or inserted sample breaks it by a large margin.
  const float c2 = static_cast<float>(2 * std::cos(2 * M_PI * freq / 48000));
  std::vector<float> left;
  uint64_t expected = 0;
  bool first = true;
  size_t toneStart = 0, toneEnd = 0; // the longest run where the recurrence holds
  size_t runStart = 0;
  AudioPacket p;
  // Stops once the best run spans at least 480001 samples, 10 s at 48 kHz plus one.
  while (toneEnd - toneStart < 10 * 48000 + 1) {
    ASSERT_TRUE(s.next(p)) << "the stream ended after " << left.size() << " frames";
    if (!first) {
      // Each packet must start exactly where the previous one ended; any jump fails the test.
      ASSERT_EQ(p.position, expected) << "device position jumped";
      ASSERT_EQ(p.flags & TAV_FLAG_DISCONTINUITY, 0u);
    }
    first = false;
    // The position counts frames, and the samples are interleaved stereo, so a packet holds size/2
    // frames.
    expected = p.position + p.samples.size() / 2;
    for (size_t k = 0; k < p.samples.size(); k += 2) {
      // Only the left channel is kept, because each frame's two samples must be equal.
      ASSERT_EQ(p.samples[k], p.samples[k + 1]);
      left.push_back(p.samples[k]);
      const size_t n = left.size() - 1;
      // Needs two earlier samples. The nonzero check rules out silence, where 0 = c2*0 - 0 would
      // hold trivially.
      const bool holds = n >= 2 && std::fabs(left[n - 1]) > 0.0f &&
                         std::fabs(left[n] - (c2 * left[n - 1] - left[n - 2])) < 1e-4f;
      // A break restarts the run after n. For example, a run that is still holding at n = 480100
      // after a break at 99 spans 480001 samples and becomes the best run.
      if (!holds)
        runStart = n + 1;
      else if (n + 1 - runStart > toneEnd - toneStart)
        toneStart = runStart, toneEnd = n + 1;
    }
    // Gives up after 30 s of frames without a long enough run.
    ASSERT_LT(left.size(), 30u * 48000) << "no ten seconds of unbroken tone";
  }
  player.join();
  // The tone's level and frequency: peak amplitude and zero crossings over the run.
  float peak = 0;
  int crossings = 0;
  for (size_t n = toneStart + 1; n < toneEnd; ++n) {
    peak = std::max(peak, std::fabs(left[n]));
    // A sine changes sign twice per cycle, so 20000 crossings over 10 s give 1000 Hz.
    if ((left[n - 1] < 0) != (left[n] < 0)) ++crossings;
  }
  const double seconds = double(toneEnd - toneStart) / 48000;
  EXPECT_NEAR(peak, amplitude, 1e-3);
  EXPECT_NEAR(crossings / 2.0 / seconds, freq, 1.0);
  std::printf("tone: %.2f s unbroken, %.1f Hz, peak %.4f, %zu frames received\n", seconds,
              crossings / 2.0 / seconds, peak, left.size());
}

TEST_F(Pulse, UnloadingTheDeviceEndsTheStream) {
  // A separate sink is loaded so that unloading it leaves tav_null intact for the other tests. The
  // captured output is the module index.
  const std::string index = pulse.capture("pactl load-module module-null-sink sink_name=tav_gone");
  ASSERT_FALSE(index.empty());
  StreamClient s;
  ASSERT_TRUE(s.open(port(), path("render", "tav_gone")));
  ASSERT_EQ(s.status, 200);
  AudioPacket p;
  ASSERT_TRUE(s.next(p));
  pulse.run("pactl unload-module " + index);
  // drainToEnd must see the server end the stream once its device is gone.
  EXPECT_TRUE(s.drainToEnd()) << "the stream did not end";
  EXPECT_TRUE(waitForClosedStreams());
}

TEST_F(Pulse, HangingUpTwoHundredTimesLeaksNothing) {
  // Each client hangs up as soon as the stream is open (status and headers received): an
  // idle null sink delivers its first packet only after its own latency of up to 2 s.
  auto cycle = [&] {
    StreamClient s;
    ASSERT_TRUE(s.open(port(), path("render", "tav_null")));
    ASSERT_EQ(s.status, 200);
  };
  // Ten warm-up cycles come before the baseline so that one-time allocations are not counted as
  // growth.
  for (int i = 0; i < 10; ++i)
    cycle();
  ASSERT_TRUE(waitForClosedStreams());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int fdsBefore = tavtest::openDescriptorCount();
  const long rssBefore = tavtest::residentKilobytes();
  for (int i = 0; i < 200; ++i)
    cycle();
  ASSERT_TRUE(waitForClosedStreams());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int fdsAfter = tavtest::openDescriptorCount();
  const long rssAfter = tavtest::residentKilobytes();
  std::printf("200 cycles: fds %d -> %d, RSS %ld -> %ld kB\n", fdsBefore, fdsAfter, rssBefore,
              rssAfter);
  EXPECT_LE(fdsAfter, fdsBefore);
  // Resident memory may grow by less than 8 MB (8*1024 kB) over the 200 cycles.
  EXPECT_LT(rssAfter - rssBefore, 8 * 1024);
  EXPECT_EQ(recordStreamsOnServer(), 0) << "a record stream stayed open on the server";
}

} // namespace
