// The program against Hamlib's real rigctld, which drives a simulated Kenwood TS-2000 on
// a pseudo-terminal: connect through a COM name, read the frequency and the S-meter, tune,
// follow the VFO, survive a silent radio, disconnect, and leave no daemon behind.
#include "platform/child_process.h"
#include "tools/kenwood_radio.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Process ids of the running rigctld processes whose parent is the given process.
std::vector<pid_t> daemonsOf(pid_t parent) {
  // Fields are read after the last ')' because the process name in parentheses may contain spaces;
  // the first two are the state and the parent id.
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(rigctld)") == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid);
    // Zombies are left out, so a daemon that has ended but was not yet reaped does not count.
    if (ppid == parent && state != 'Z') found.push_back(std::stoi(name));
  }
  return found;
}

bool alive(pid_t pid) {
  // A pid counts as alive while its /proc entry exists, which still includes a zombie.
  return fs::exists("/proc/" + std::to_string(pid));
}

class RealRigctld : public ::testing::Test {
protected:
  tavtest::KenwoodRadio radio{14074000, 2};
  fs::path dir;
  tav::ChildProcess program;
  // The program serves on this fixed port; SetUp waits until its output shows that address.
  httplib::Client client{"127.0.0.1", 17898};
  const httplib::Headers origin{{"Origin", "http://127.0.0.1:17898"}};

  void SetUp() override {
    ASSERT_TRUE(radio.ok());
    char templ[] = "/tmp/tav-rigctld-XXXXXX";
    // mkdtemp replaces the XXXXXX in the buffer itself and returns it.
    dir = mkdtemp(templ);
    // A copy of the program, so the settings database and COM names beside it are ours.
    fs::copy_file(TAV_BINARY, dir / "tav-os");
    // Adds the simulator's pseudo-terminal to the program's serial devices so /cat/ports lists it.
    setenv("TAVOS_EXTRA_SERIAL_DEVICES", radio.devicePath().c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("DISPLAY", "", 1);
    setenv("WAYLAND_DISPLAY", "", 1);
    auto started = tav::spawnChild({(dir / "tav-os").string()}, true);
    ASSERT_EQ(started.error, "");
    program = started.child;
    std::string out;
    char buf[256];
    // Reads the program's output until the serving address appears; a read of zero or less means
    // the program ended first.
    while (out.find("http://127.0.0.1:17898/") == std::string::npos) {
      ssize_t n = read(program.output, buf, sizeof buf);
      ASSERT_GT(n, 0) << "tav-os ended before serving: " << out;
      out.append(buf, static_cast<size_t>(n));
    }
    client.set_read_timeout(60);
  }
  void TearDown() override {
    // Ended as a user ends it, so the program stops its daemon (a killed program cannot).
    if (program.pid > 0) {
      kill(program.pid, SIGTERM);
      int status = 0;
      waitpid(program.pid, &status, 0);
      close(program.output);
    }
    fs::remove_all(dir);
  }

  nlohmann::json getJSON(const std::string& path, int* status = nullptr) {
    auto r = client.Get(path);
    // Gives null JSON when there is no reply or the status is not 200, but still reports the
    // status when asked.
    if (!r) return nullptr;
    if (status) *status = r->status;
    std::cout << "GET " << path << " -> " << r->status << " " << r->body;
    if (r->status != 200) return nullptr;
    return nlohmann::json::parse(r->body);
  }
  int post(const std::string& path, const std::string& body) {
    auto r = client.Post(path, origin, body, "application/json");
    // Returns 0 when no reply arrives, which no expected status matches.
    if (!r) return 0;
    std::cout << "POST " << path << " " << body << " -> " << r->status << " " << r->body;
    return r->status;
  }
  std::string radioCOMName() {
    auto ports = getJSON("/cat/ports");
    for (const auto& p : ports)
      if (p["device"] == radio.devicePath()) return p["name"];
    return "";
  }
  std::string settings(const std::string& port) {
    // Only the port name changes between calls; all other serial settings are fixed.
    return R"({"rig":"2014","port":")" + port +
           R"(","baud":9600,"dataBits":8,"parity":"None","stopBits":1,"handshake":"None",)"
           R"("civAddress":"","dtr":false,"rts":false})";
  }
  // Waits out the link's one-second frequency cache and meter throttle.
  void nextSecond() { std::this_thread::sleep_for(1100ms); }
};

TEST_F(RealRigctld, ConnectReadTuneFollowDisconnect) {
  const std::string com = radioCOMName();
  ASSERT_FALSE(com.empty()) << "the simulator's pseudo-terminal is listed";
  // The name is lowercased to check that a differently cased COM name still connects and is
  // reported back as sent.
  std::string lower = com;
  for (auto& c : lower)
    c = static_cast<char>(std::tolower(c));

  ASSERT_EQ(post("/cat/connect", settings(lower)), 200);
  auto status = getJSON("/cat/status");
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["port"], lower) << "reported as received";
  EXPECT_EQ(status["rig"], "Kenwood TS-2000");
  const auto daemons = daemonsOf(program.pid);
  // Exactly one daemon child must exist while connected. Its pid is kept to check later that it
  // was reaped.
  ASSERT_EQ(daemons.size(), 1u);

  // S9 on the radio's meter reads as 0 dB over S9 through STRENGTH: level 191.
  auto f = getJSON("/cat/frequency");
  EXPECT_EQ(f["hz"], 14074000);
  EXPECT_EQ(f["meterAvailable"], true);
  EXPECT_EQ(f["signal"], 191);
  EXPECT_EQ(f["stale"], false);
  // The radio's meter is set to 0, then the test waits past the throttle so the next read shows
  // the new level.
  radio.setMeter(0);
  nextSecond();
  f = getJSON("/cat/frequency");
  EXPECT_LT(f["signal"].get<int>(), 191);

  ASSERT_EQ(post("/cat/tune", R"({"hz":7003560,"mode":"CW"})"), 200);
  EXPECT_EQ(radio.hz(), 7003560u);
  EXPECT_EQ(radio.mode(), 3) << "CW";
  EXPECT_EQ(getJSON("/cat/frequency")["hz"], 7003560) << "the tuned frequency at once";
  ASSERT_EQ(post("/cat/tune", R"({"hz":14074000,"mode":"FT8"})"), 200);
  EXPECT_EQ(radio.hz(), 14074000u);
  EXPECT_EQ(radio.mode(), 3) << "a digital mode keeps the radio's mode";
  ASSERT_EQ(post("/cat/tune", R"({"hz":7074000,"mode":"lsb"})"), 200);
  EXPECT_EQ(radio.mode(), 1) << "LSB";

  // The operator turns the VFO.
  radio.setHz(21074000);
  nextSecond();
  EXPECT_EQ(getJSON("/cat/frequency")["hz"], 21074000);

  ASSERT_EQ(post("/cat/disconnect", ""), 200);
  EXPECT_EQ(getJSON("/cat/status")["connected"], false);
  EXPECT_TRUE(daemonsOf(program.pid).empty());
  EXPECT_FALSE(alive(daemons[0])) << "killed and waited for";
  int code = 0;
  getJSON("/cat/frequency", &code);
  // Once disconnected, a frequency read answers 502.
  EXPECT_EQ(code, 502);
}

TEST_F(RealRigctld, SilentRadioIsStaleThenBack) {
  ASSERT_EQ(post("/cat/connect", settings(radioCOMName())), 200);
  radio.setSilent(true);
  nextSecond();
  auto f = getJSON("/cat/frequency");
  EXPECT_EQ(f["hz"], 14074000) << "the last frequency is held";
  EXPECT_EQ(f["stale"], true);
  radio.setSilent(false);
  // The daemon may still be busy retrying; within a few polls the radio is fresh again.
  bool fresh = false;
  // Polls up to ten times, about 11 s in all.
  for (int i = 0; i < 10 && !fresh; ++i) {
    nextSecond();
    f = getJSON("/cat/frequency");
    fresh = f.is_object() && f["stale"] == false;
  }
  EXPECT_TRUE(fresh);
}

TEST_F(RealRigctld, NoDaemonOutlivesTheProgram) {
  ASSERT_EQ(post("/cat/connect", settings(radioCOMName())), 200);
  const auto daemons = daemonsOf(program.pid);
  ASSERT_EQ(daemons.size(), 1u);
  kill(program.pid, SIGTERM);
  int status = 0;
  waitpid(program.pid, &status, 0);
  close(program.output);
  // Clearing program makes TearDown's pid check fail, so it neither signals nor waits a second
  // time.
  program = {};
  // The program must exit normally with code 0 after SIGTERM.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(alive(daemons[0]));
}

TEST_F(RealRigctld, RadioThatNeverAnswersFailsTheConnect) {
  radio.setSilent(true);
  // When the radio never answers, the connect fails with 502 and leaves no daemon child.
  EXPECT_EQ(post("/cat/connect", settings(radioCOMName())), 502);
  EXPECT_TRUE(daemonsOf(program.pid).empty());
  auto settingsNow = getJSON("/cat/settings");
  EXPECT_EQ(settingsNow["rig"], "2014") << "saved before the connect was tried";
}

} // namespace
