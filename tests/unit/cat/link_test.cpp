// The daemon link against a fake rigctld: replies, refusals, the one-second cache, the
// failure grace and the meter levels.
#include "fake_hamlib.h"

#include <gtest/gtest.h>
#include <thread>

namespace tav {
namespace {

using namespace std::chrono_literals;
using tavtest::FakeHamlib;

// A hand-driven clock: time moves only when a test calls advance.
struct FakeClock {
  std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now();
  void advance(std::chrono::milliseconds d) { t += d; }
};

class HamlibLink : public ::testing::Test {
protected:
  FakeHamlib fake;
  FakeClock clock;
  // Held for the whole test, because the link functions are called directly here. It is declared
  // after fake, so it is released before the fake's destructor takes the non-recursive catLock
  // again for hamlibStop.
  std::unique_lock<std::mutex> lock{catLock};

  void SetUp() override {
    // The link reads time through this hook, so cache windows and grace periods follow clock.t.
    hamlibSetClock([this] { return clock.t; });
  }
  void TearDown() override { hamlibSetClock(nullptr); }

  void connect() {
    ASSERT_EQ(hamlibConnect(FakeHamlib::settings()), "");
    // The log is cleared so each test counts only the commands sent after the connect.
    fake.clearCommands();
  }
};

TEST_F(HamlibLink, ConnectStartsTheDaemonAndReadsTheFirstFrequency) {
  connect();
  auto state = hamlibState();
  EXPECT_TRUE(state.connected);
  EXPECT_EQ(state.modelName, "Kenwood TS-2000");
  EXPECT_EQ(state.meterLevel, "STRENGTH");
  EXPECT_EQ(hamlibFrequency().value, 14074000u);
  // The connect's own frequency read filled the cache at the unchanged clock time, so no command
  // is logged.
  EXPECT_TRUE(fake.commands().empty()) << "served from the first poll's cache";
  hamlibStop();
  EXPECT_FALSE(hamlibState().connected);
  EXPECT_EQ(hamlibFrequency().error, "Hamlib is not connected");
}

// Each case must leave the link down. The connect fails on a model that is not numeric or not in
// the catalogue, a COM name with a leading zero or shell characters, a zero or refused frequency,
// and a daemon that starts 4.6 s late.
TEST_F(HamlibLink, ConnectFailures) {
  struct Case {
    const char* daemonScript;
    const char* rig;
    const char* port;
    const char* error;
  } cases[] = {
      {R"({"replies": {"f": "14074000"}})", "Kenwood", "COM7", "select a Hamlib radio model"},
      {R"({"replies": {"f": "14074000"}})", "999", "COM7", "select a Hamlib radio model"},
      {R"({"replies": {"f": "14074000"}})", "2014", "COM07", "select a valid COM port"},
      {R"({"replies": {"f": "14074000"}})", "2014", "COM1; rm -rf /", "select a valid COM port"},
      {R"({"replies": {"f": "0"}})", "2014", "COM7",
       "rigctld started, but the radio did not return a valid frequency"},
      {R"({"replies": {"f": "RPRT -5"}})", "2014", "COM7",
       "rigctld started, but the radio did not return a valid frequency"},
      {R"({"startDelayMs": 4600, "replies": {"f": "14074000"}})", "2014", "COM7",
       "rigctld started, but the radio did not return a valid frequency"},
  };
  for (const auto& c : cases) {
    fake.daemon(c.daemonScript);
    auto s = FakeHamlib::settings(c.port);
    s.Rig = c.rig;
    EXPECT_EQ(hamlibConnect(s), c.error) << c.daemonScript << " " << c.rig << " " << c.port;
    EXPECT_FALSE(hamlibState().connected);
  }
}

TEST_F(HamlibLink, ComNameIsPassedAsItsDeviceAndReportedAsGiven) {
  // The fake daemon does not open the device; any existing path will do.
  tav::setSerialNameFile(fake.dir / "com-ports.txt");
  // The fake's constructor only points at this file; the test writes its contents.
  fake.write("com-ports.txt", "COM3\t/dev/null\n");
  auto s = FakeHamlib::settings("com3");
  // A 0x-prefixed value is not accepted as a CI-V address, so no -c option is passed to the
  // daemon.
  s.CIVAddress = "0x94";
  ASSERT_EQ(hamlibConnect(s), "");
  const std::string args = fake.read("rigctld-args.json");
  EXPECT_NE(args.find(R"("-r","/dev/null")"), std::string::npos) << args;
  EXPECT_EQ(args.find(R"("-c")"), std::string::npos) << "0x94 is no CI-V address: " << args;
  EXPECT_EQ(hamlibState().port, "com3");
}

// RPRT 0 is success with no value, and a negative RPRT is an error that quotes the reply. Other
// text is returned trimmed of spaces and CR, and a bare RPRT is treated as plain text.
TEST_F(HamlibLink, RepliesAndRefusals) {
  connect();
  fake.daemon(R"({"replies": {"x ok": "RPRT 0", "x refused": "RPRT -11", "x text": "  USB\r",
                              "x short": "RPRT"}})");
  struct Case {
    const char* command;
    const char* reply;
    const char* error;
  } cases[] = {{"x ok", "", ""},
               {"x refused", "", "Hamlib: RPRT -11"},
               {"x text", "USB", ""},
               {"x short", "RPRT", ""}};
  for (const auto& c : cases) {
    auto r = hamlibCommand(c.command);
    EXPECT_EQ(r.value, c.reply) << c.command;
    EXPECT_EQ(r.error, c.error) << c.command;
  }
  EXPECT_TRUE(hamlibState().connected) << "a refusal does not end the link";
}

TEST_F(HamlibLink, SilentRadioTimesOutAndKeepsTheLink) {
  connect();
  // A null reply keeps the fake daemon silent, so the command hits the read timeout, and a timeout
  // does not end the link.
  fake.daemon(R"({"replies": {"f": null, "x": "RPRT 0"}})");
  auto r = hamlibCommand("f");
  EXPECT_NE(r.error.find("i/o timeout"), std::string::npos) << r.error;
  EXPECT_TRUE(hamlibState().connected);
}

// The cache holds a reading for one second: of the polls at 0.5, 1.0 … 4.0 s, only those at 1, 2,
// 3 and 4 s send f.
TEST_F(HamlibLink, OneFrequencyCommandPerSecond) {
  connect();
  for (int i = 0; i < 8; ++i) {
    clock.advance(500ms);
    EXPECT_EQ(hamlibFrequency().value, 14074000u);
  }
  EXPECT_EQ(fake.count("f"), 4) << "polls 0.5 s apart cost one command a second";
}

// Tuning accepts 1800000 to 70000000 Hz inclusive and sends nothing for a frequency out of range.
// Each tune sends F with the frequency, then M with the upper-cased mode and passband 0. rtty and
// FT8 are the exceptions and send no mode.
TEST_F(HamlibLink, TuneRangeModesAndTheCachedFrequency) {
  connect();
  EXPECT_EQ(hamlibTune(1799999, "USB"), "frequency out of range");
  EXPECT_EQ(hamlibTune(70000001, "USB"), "frequency out of range");
  EXPECT_TRUE(fake.commands().empty());

  EXPECT_EQ(hamlibTune(7003560, "rtty"), "");
  EXPECT_EQ(hamlibTune(14074000, "FT8"), "");
  EXPECT_EQ(hamlibTune(1800000, "usb"), "");
  EXPECT_EQ(hamlibTune(70000000, "cw"), "");
  const std::vector<std::string> sent = {"F 7003560", "F 14074000", "F 1800000",
                                         "M USB 0",   "F 70000000", "M CW 0"};
  EXPECT_EQ(fake.commands(), sent);

  // Within the poll's one-second window the tuned frequency is reported at once.
  EXPECT_EQ(hamlibFrequency().value, 70000000u);
  EXPECT_EQ(fake.count("f"), 0);

  fake.daemon(R"({"replies": {"F": "RPRT -1"}})");
  // A refused frequency is returned as the error, and the mode command is skipped.
  EXPECT_EQ(hamlibTune(7074000, "LSB"), "Hamlib: RPRT -1");
  EXPECT_EQ(fake.count("M LSB 0"), 0) << "no mode after a refused frequency";

  hamlibStop();
  EXPECT_EQ(hamlibTune(14074000, "USB"), "Hamlib is not connected");
  // The range check comes before the connection check.
  EXPECT_EQ(hamlibTune(100, "USB"), "frequency out of range");
}

// Up to nine failed reads are hidden whatever their age, each returning the last good value and
// raising the failure count. The tenth, 271 s after the last good reading, is reported.
TEST_F(HamlibLink, NineFailuresHiddenThenNinetySecondsOfGrace) {
  connect();
  fake.daemon(R"({"replies": {"f": "not a number"}})");
  for (int i = 1; i <= 9; ++i) {
    clock.advance(30s); // well past the grace, still hidden by the count
    auto r = hamlibFrequency();
    EXPECT_TRUE(r.ok()) << "failure " << i;
    EXPECT_EQ(r.value, 14074000u);
    EXPECT_EQ(hamlibState().failures, i);
  }
  clock.advance(1s);
  auto tenth = hamlibFrequency();
  EXPECT_EQ(tenth.error, "invalid Hamlib frequency response: \"not a number\"");

  // A good reading resets the count; from the tenth failure on only 90 s are hidden.
  fake.daemon(R"({"replies": {"f": "7074000"}})");
  clock.advance(1s);
  EXPECT_EQ(hamlibFrequency().value, 7074000u);
  EXPECT_EQ(hamlibState().failures, 0);
  // Over 12 failures at 1 s steps the count passes nine, but all of them fall within 90 s of the
  // good 7074000 reading. 80 s more puts the next read 92 s after it, and that error comes
  // through.
  fake.daemon(R"({"replies": {"f": ""}})");
  for (int i = 1; i <= 12; ++i) {
    clock.advance(1s);
    EXPECT_TRUE(hamlibFrequency().ok()) << "failure " << i << " within 90 s";
  }
  clock.advance(80s);
  EXPECT_EQ(hamlibFrequency().error, "invalid Hamlib frequency response: \"\"");
}

// A STRENGTH reply of 20 is shown as signal 213, and a second call at the same clock time sends no
// new read.
TEST_F(HamlibLink, MeterFallsBackToRawThenGivesUp) {
  connect();
  fake.daemon(R"({"replies": {"f": "14074000", "l STRENGTH": "20"}})");
  hamlibMeter();
  EXPECT_EQ(hamlibState().signal, 213u);
  hamlibMeter();
  EXPECT_EQ(fake.count("l STRENGTH"), 1) << "one meter read a second";

  // A refused STRENGTH switches to RAWSTR, whose value is used as is. A refused RAWSTR then sets
  // the level to none and reads stop, so RAWSTR is asked exactly twice.
  fake.daemon(R"({"replies": {"l STRENGTH": "RPRT -11", "l RAWSTR": "120"}})");
  clock.advance(1s);
  hamlibMeter();
  EXPECT_EQ(hamlibState().meterLevel, "RAWSTR");
  EXPECT_EQ(hamlibState().signal, 120u);

  fake.daemon(R"({"replies": {"l RAWSTR": "RPRT -11"}})");
  clock.advance(1s);
  hamlibMeter();
  EXPECT_EQ(hamlibState().meterLevel, "none");
  clock.advance(1s);
  hamlibMeter();
  EXPECT_EQ(fake.count("l RAWSTR"), 2) << "no reads after the meter gave up";
}

TEST_F(HamlibLink, MeterWithoutRawRangeGivesUpAtOnce) {
  // The -u output lists no RAWSTR range, so a refused STRENGTH goes straight to none; exit code 1
  // still lets the listing be used.
  fake.rigctl(R"({"-u": {"out": "Get level: STRENGTH(0..60/0) \nSet level:\n", "code": 1}})");
  connect();
  fake.daemon(R"({"replies": {"l STRENGTH": "RPRT -11", "l RAWSTR": "5"}})");
  hamlibMeter();
  EXPECT_EQ(hamlibState().meterLevel, "none");
  EXPECT_EQ(fake.count("l RAWSTR"), 0);
}

TEST_F(HamlibLink, NoMeterWhenTheModelReportsNoLevel) {
  // An empty level listing leaves no meter, so hamlibMeter sends nothing.
  fake.rigctl(R"({"-u": {"out": "", "code": 1}})");
  connect();
  EXPECT_EQ(hamlibState().meterLevel, "none");
  hamlibMeter();
  EXPECT_TRUE(fake.commands().empty());
}

} // namespace
} // namespace tav
