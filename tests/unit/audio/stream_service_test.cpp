// "/audio/devices" and "/audio/stream" served in-process over WAV-folder endpoints.
#include "audio/audio_service.h"
#include "audio/endpoints.h"
#include "server/http_server.h"
#include "tools/audio_stream_client.h"
#include "tools/wav_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using tavtest::AudioPacket;
using tavtest::StreamClient;

namespace {

// One router and one HTTP server are shared by every test in the suite, while each test gets its
// own WAV folder that the audio endpoints read from.
struct AudioServer : ::testing::Test {
  static inline tav::Router router;
  static inline std::unique_ptr<tav::HttpServer> http;
  fs::path dir;

  static void SetUpTestSuite() {
    tav::registerAudio(router);
    // Port 0 lets the system pick a free loopback port, which port() later reads back.
    http = tav::bindLoopback(0);
    ASSERT_TRUE(http);
    tav::startServing(*http, router);
  }

  static void TearDownTestSuite() {
    // The server is stopped before joining, because the serving thread only returns once the
    // server stops.
    http->server->stop();
    http->serving.join();
    http.reset();
  }

  void SetUp() override {
    // The process ID and test name in the folder name keep concurrent runs and individual tests
    // from seeing each other's files.
    dir = fs::temp_directory_path() /
          ("tav-audio-http-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    // The variable is read at request time: AFailingEnumerationAnswers503 changes it mid-test and
    // the next request sees the change.
    setenv("TAV_AUDIO_WAV_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    // Waiting first means the next test starts with zero open streams, which
    // TwoStreamsOfTheSameDeviceBothRun counts on.
    waitForClosedStreams();
    unsetenv("TAV_AUDIO_WAV_DIR");
    fs::remove_all(dir);
  }

  int port() const { return http->port; }
  httplib::Client client() const { return httplib::Client("127.0.0.1", port()); }

  static std::string source(const std::string& kind, const std::string& id) {
    // Builds the same "wasapi:kind:id" form that parseAudioSource accepts, with the file name as
    // the endpoint ID.
    return "wasapi:" + kind + ":" + tav::base64URLEncode(id);
  }
  static std::string streamPath(const std::string& sourceID) {
    // The ID goes into the query unescaped, since the URL-safe alphabet needs no escaping there.
    return "/audio/stream?source=" + sourceID;
  }

  // Streams end on their own threads; give them time to close their endpoints.
  static bool waitForClosedStreams(int seconds = 10) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (tavOpenStreamCount() != 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Returns the final check, so callers learn whether the wait timed out.
    return tavOpenStreamCount() == 0;
  }

  void addTone(const std::string& name, tavtest::WavSpec shape = {}, double seconds = 1.0) {
    // The default spec gives a 48 kHz stereo float32 file holding a 1000 Hz tone.
    tavtest::writeFile((dir / name).string(),
                       tavtest::wavFile(shape, tavtest::floatTone(shape, 1000, seconds)));
  }
};

TEST_F(AudioServer, RefusesBadRequestsWithTheirStatusAndText) {
  addTone("sdr.wav");
  // An 8-bit mono PCM file, which opens as a device but is refused with 415.
  tavtest::writeFile((dir / "old.wav").string(),
                     tavtest::wavFile({1, 1, 8000, 8}, std::string(800, '\x80')));
  const std::string origin = "http://localhost:" + std::to_string(port());
  struct Case {
    std::string method, path;
    httplib::Headers headers;
    int status;
    std::string body;
  };
  const std::string bad =
      "Invalid audio source: refresh the list and select USB, AUX or PC output\n";
  // The percent-encoded case shows the query is decoded before the ID is checked, so its padding
  // is still refused. A capture ID naming a render file fails with the invalid-argument code, and
  // an unknown file fails with a different code. Every error body ends in a newline.
  const std::vector<Case> cases = {
      {"POST", "/audio/devices", {}, 405, ""},
      {"DELETE", "/audio/stream?source=pc-output", {}, 405, ""},
      {"GET", "/audio/devices", {{"Origin", origin}}, 403, "Local audio access only\n"},
      {"GET",
       "/audio/devices",
       {{"Sec-Fetch-Site", "cross-site"}},
       403,
       "Local audio access only\n"},
      {"GET",
       "/audio/stream?source=pc-output",
       {{"Origin", "http://evil.example"}},
       403,
       "Local audio access only\n"},
      {"GET", "/audio/stream", {}, 400, bad},
      {"GET", "/audio/stream?source=wasapi:render", {}, 400, bad},
      {"GET", "/audio/stream?source=wasapi:speaker:c2Ry", {}, 400, bad},
      {"GET", "/audio/stream?source=wasapi:render:", {}, 400, "Invalid audio source ID\n"},
      {"GET",
       "/audio/stream?source=wasapi:render:c2RyLndhdg==",
       {},
       400,
       "Invalid audio source ID\n"},
      {"GET",
       "/audio/stream?source=wasapi%3Arender%3Ac2RyLndhdg%3D%3D",
       {},
       400,
       "Invalid audio source ID\n"},
      {"GET",
       streamPath(source("capture", "sdr.wav")),
       {},
       503,
       "Windows audio: HRESULT 0x80070057\n"},
      {"GET",
       streamPath(source("render", "nothing.wav")),
       {},
       503,
       "Windows audio: HRESULT 0x80070490\n"},
      {"GET",
       streamPath(source("render", "old.wav")),
       {},
       415,
       "Unsupported Windows audio format: tag=1, bits=8, channels=1\n"},
  };
  auto cli = client();
  for (const auto& c : cases) {
    // A hand-built request lets each case set its own method and headers.
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.headers = c.headers;
    auto res = cli.send(req);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(res->body, c.body) << c.method << " " << c.path;
  }
  // Same-host callers pass the local-caller rule.
  auto ok = cli.Get("/audio/devices", {{"Origin", "http://127.0.0.1:" + std::to_string(port())},
                                       {"Sec-Fetch-Site", "same-origin"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(AudioServer, ListsDevicesWithTheirSourceIDsAndLabels) {
  auto cli = client();
  // An empty folder lists as "[]" followed by a newline.
  auto empty = cli.Get("/audio/devices");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body, "[]\n");
  // Labels drop ".wav". Files ending ".capture.wav" become capture devices without that suffix,
  // and other files become render devices labelled with a "PC output / SDR: " prefix.
  addTone("SDR <out>.wav");
  addTone("Microfono (Line In).capture.wav");
  auto res = cli.Get("/audio/devices");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  EXPECT_NE(res->body.find("\\u003cout\\u003e"), std::string::npos) << res->body;
  const auto list = nlohmann::json::parse(res->body);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["deviceId"], source("render", "SDR <out>.wav"));
  EXPECT_EQ(list[0]["label"], "PC output / SDR: SDR <out>");
  EXPECT_EQ(list[1]["deviceId"], source("capture", "Microfono (Line In).capture.wav"));
  EXPECT_EQ(list[1]["label"], "Microfono (Line In)");
  for (const auto& e : list)
    EXPECT_EQ(e["kind"], "audioinput");
  // The device list's IDs open their devices.
  StreamClient s;
  // The deviceId from the list is used as-is in the stream query.
  ASSERT_TRUE(s.open(port(), streamPath(list[1]["deviceId"])));
  EXPECT_EQ(s.status, 200);
}

TEST_F(AudioServer, AFailingEnumerationAnswers503) {
  // A folder that does not exist makes enumeration fail, which the endpoint answers with 503 and
  // the failure code.
  setenv("TAV_AUDIO_WAV_DIR", (dir / "missing").c_str(), 1);
  auto res = client().Get("/audio/devices");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->body, "Windows audio: HRESULT 0x88890010\n");
}

TEST_F(AudioServer, StreamsTheFileSampleExactAsStereoFloat) {
  // 44.1 kHz, six 16-bit channels: channel c of frame i holds i * 7 + c (wrapping).
  const tavtest::WavSpec shape{1, 6, 44100, 16};
  std::string data;
  // 4410 * 3 + 17 = 13247 frames.
  const int frames = 4410 * 3 + 17; // not a whole number of packets: the loop wraps mid-packet
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < 6; ++c)
      tavtest::putLE(data, static_cast<uint16_t>(i * 7 + c * 1000), 2);
  tavtest::writeFile((dir / "six.wav").string(), tavtest::wavFile(shape, data));
  StreamClient s;
  ASSERT_TRUE(s.open(port(), streamPath(source("render", "six.wav"))));
  ASSERT_EQ(s.status, 200);
  EXPECT_EQ(s.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(s.headers["cache-control"], "no-store");
  EXPECT_EQ(s.headers["x-audio-rate"], "44100");
  EXPECT_EQ(s.headers["x-audio-channels"], "2");
  uint64_t expected = 0;
  AudioPacket p;
  // Reading twice the file's frame count forces the stream to wrap past the loop point.
  while (expected < uint64_t(frames) * 2) { // a little over one second, across the loop point
    ASSERT_TRUE(s.next(p));
    // position counts stereo frames from 0 with no gaps, whatever size each packet is.
    ASSERT_EQ(p.position, expected);
    EXPECT_EQ(p.flags, 0u);
    for (size_t k = 0; k < p.samples.size() / 2; ++k) {
      // Taking the frame modulo the file length maps stream frames back into the file after it
      // wraps.
      const int i = static_cast<int>((expected + k) % frames);
      // Reinterpreting as int16 matches the signed PCM read. For example, frame 5000 holds 35000,
      // which becomes -30536 and so -30536/32768, about -0.932.
      const float left = static_cast<int16_t>(i * 7) / 32768.0f;
      const float right = static_cast<int16_t>(i * 7 + 1000) / 32768.0f;
      ASSERT_EQ(p.samples[2 * k], left) << "frame " << expected + k;
      ASSERT_EQ(p.samples[2 * k + 1], right) << "frame " << expected + k;
    }
    expected += p.samples.size() / 2;
  }
}

TEST_F(AudioServer, TwoStreamsOfTheSameDeviceBothRun) {
  addTone("sdr.wav");
  StreamClient a, b;
  ASSERT_TRUE(a.open(port(), streamPath(source("render", "sdr.wav"))));
  // A second stream opened through "pc-output" while the first render stream is still open.
  ASSERT_TRUE(b.open(port(), streamPath("pc-output")));
  AudioPacket pa, pb;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(a.next(pa));
    ASSERT_TRUE(b.next(pb));
  }
  // Both streams are still open after 20 packets each.
  EXPECT_EQ(tavOpenStreamCount(), 2);
}

TEST_F(AudioServer, AStalledReaderLosesAudioAndTheStreamEnds) {
  // The file is three seconds long, so the stream cannot run out during the 1.5 s pause.
  addTone("sdr.wav", {}, 3.0);
  StreamClient s;
  ASSERT_TRUE(s.open(port(), streamPath(source("render", "sdr.wav")), 4096));
  AudioPacket p;
  ASSERT_TRUE(s.next(p));
  // Reading stops for 1.5 s, within the write deadline but beyond the device's buffer:
  // the server must end the stream instead of sending audio across the gap.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Every packet after the pause must continue exactly from the last frame received; a skip would
  // show as a jump in position.
  uint64_t expected = p.position + p.samples.size() / 2;
  int packets = 0;
  while (s.next(p)) {
    ASSERT_EQ(p.position, expected) << "a packet after a gap was sent";
    // The discontinuity flag must never be sent either; the stream ends instead.
    ASSERT_EQ(p.flags & TAV_FLAG_DISCONTINUITY, 0u);
    expected += p.samples.size() / 2;
    ++packets;
  }
  // timedOut false means the server ended the body, rather than the client giving up waiting.
  EXPECT_FALSE(s.timedOut) << "the stream did not end";
  EXPECT_TRUE(waitForClosedStreams());
}

TEST_F(AudioServer, AReaderThatStopsReadingIsCutOffByTheWriteDeadline) {
  addTone("sdr.wav");
  StreamClient s;
  ASSERT_TRUE(s.open(port(), streamPath(source("render", "sdr.wav")), 4096));
  AudioPacket p;
  ASSERT_TRUE(s.next(p));
  ASSERT_EQ(tavOpenStreamCount(), 1);
  // No more reads: the server's writes block, and the 2 s deadline ends the stream.
  EXPECT_TRUE(waitForClosedStreams(20));
  // After the cut-off, new requests and new streams must still be served.
  auto res = client().Get("/audio/devices");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << "the server stays healthy";
  StreamClient again;
  ASSERT_TRUE(again.open(port(), streamPath("pc-output")));
  ASSERT_TRUE(again.next(p));
}

TEST_F(AudioServer, RemovingTheDeviceEndsTheBody) {
  addTone("sdr.wav");
  StreamClient s;
  ASSERT_TRUE(s.open(port(), streamPath(source("render", "sdr.wav"))));
  AudioPacket p;
  ASSERT_TRUE(s.next(p));
  // Deleting the file while the stream is open must end the body.
  fs::remove(dir / "sdr.wav");
  EXPECT_TRUE(s.drainToEnd());
  EXPECT_TRUE(s.ended);
  EXPECT_TRUE(waitForClosedStreams());
}

TEST_F(AudioServer, ClientsHangingUpMidStreamLeakNothing) {
  addTone("sdr.wav");
  // Each StreamClient is destroyed at the end of the lambda, hanging up mid-stream. An ASSERT
  // failing inside the lambda only leaves the lambda, not the test.
  auto cycle = [&] {
    StreamClient s;
    ASSERT_TRUE(s.open(port(), streamPath(source("render", "sdr.wav"))));
    AudioPacket p;
    ASSERT_TRUE(s.next(p));
  };
  for (int i = 0; i < 10; ++i)
    cycle(); // warm up the server's threads and allocator
  ASSERT_TRUE(waitForClosedStreams());
  // The baselines are taken only after the warm-up and after every stream has closed, so
  // allocations made during start-up are not counted.
  const int fdsBefore = tavtest::openDescriptorCount();
  const long rssBefore = tavtest::residentKilobytes();
  for (int i = 0; i < 200; ++i)
    cycle();
  ASSERT_TRUE(waitForClosedStreams());
  std::this_thread::sleep_for(std::chrono::milliseconds(200)); // connection threads finish
  EXPECT_LE(tavtest::openDescriptorCount(), fdsBefore);
  // 200 streams of 1 MB of WAV data each would show as hundreds of megabytes.
  EXPECT_LT(tavtest::residentKilobytes() - rssBefore, 8 * 1024);
  std::printf("200 cycles: fds %d -> %d, RSS %ld -> %ld kB\n", fdsBefore,
              tavtest::openDescriptorCount(), rssBefore, tavtest::residentKilobytes());
}

} // namespace
