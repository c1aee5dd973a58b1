// "/cat/frequency" under ten concurrent pollers, against Hamlib's real rigctld driving the
// simulated Kenwood radio; a relay in front of the daemon counts the "f" commands that
// reach it, which the one-second frequency cache keeps at one a second.
#include "../tests/tools/kenwood_radio.h"
#include "cat/cat.h"
#include "cat/hamlib.h"
#include "cat/settings.h"
#include "platform/serial_ports.h"
#include "server/http_server.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

// The whole fixture: the simulated radio, a temporary tool folder and an HTTP server with the CAT
// routes, built once by rig() and shared by every polling thread.
struct Rig {
  tavtest::KenwoodRadio radio;
  fs::path dir;
  tav::Router router;
  std::unique_ptr<tav::HttpServer> http;
  bool connected = false;

  Rig() {
    char templ[] = "/tmp/tav-bench-cat-XXXXXX";
    // mkdtemp fills in the XXXXXX of the writable array in place; every file the fixture makes
    // lives in this folder and is removed with it.
    dir = mkdtemp(templ);
    // The relay is installed under the daemon's name, next to a link to the real rigctl, and
    // hamlibSetToolFolder points the CAT code at this folder; the relay writes its commands to the
    // log named on the next line.
    fs::copy_file(fs::path(__FILE__).parent_path().parent_path() / "tests/tools/counting-rigctld",
                  dir / "rigctld");
    fs::create_symlink("/usr/bin/rigctl", dir / "rigctl");
    setenv("COUNTING_RIGCTLD_LOG", (dir / "commands.log").c_str(), 1);
    // The radio's device path is added as an extra serial device so the loop below can find it by
    // path among serialPorts(); if it is not listed, com stays empty.
    setenv(tav::extraSerialDevicesVariable, radio.devicePath().c_str(), 1);
    tav::hamlibSetToolFolder(dir);
    tav::setSerialNameFile(dir / "com-ports.txt");
    tav::catSetDatabasePath(dir / "tav-os-tv-channels.sqlite");
    std::string com;
    for (const auto& p : tav::serialPorts())
      if (p.device == radio.devicePath()) com = p.name;
    tav::registerCAT(router);
    // Port 0 leaves the choice of port to the system; the chosen one is read back from http->port.
    http = tav::bindLoopback(0);
    tav::startServing(*http, router);
    httplib::Client client("127.0.0.1", http->port);
    client.set_read_timeout(60);
    auto r = client.Post("/cat/connect",
                         R"({"rig":"2014","port":")" + com +
                             R"(","baud":9600,"dataBits":8,"parity":"None","stopBits":1,)"
                             R"("handshake":"None","civAddress":"","dtr":false,"rts":false})",
                         "application/json");
    // Any missing reply or any status other than 200 leaves connected false, and every benchmark
    // run then skips with an error.
    connected = r && r->status == 200;
  }
  // Runs when the function-local static instance is destroyed at process exit: the CAT layer is
  // shut down, then the server is stopped and its thread joined, and only then is the folder
  // deleted.
  ~Rig() {
    tav::catShutdown();
    http->server->stop();
    if (http->serving.joinable()) http->serving.join();
    fs::remove_all(dir);
  }

  // Rereads the whole log on each call and counts lines that are exactly "f", so callers take the
  // difference of two counts.
  long frequencyCommands() {
    std::ifstream in(dir / "commands.log");
    long n = 0;
    for (std::string line; std::getline(in, line);)
      n += line == "f";
    return n;
  }
};

// The first of the ten threads to get here builds the fixture (a local static is initialized once,
// even across threads); the others wait and share it.
Rig& rig() {
  static Rig instance;
  return instance;
}

void BM_CatFrequencyPollers(benchmark::State& state) {
  Rig& r = rig();
  if (!r.connected) {
    state.SkipWithError("could not connect to the simulated radio");
    return;
  }
  httplib::Client client("127.0.0.1", r.http->port);
  client.set_keep_alive(true);
  long fBefore = 0;
  auto start = std::chrono::steady_clock::now();
  // Only thread 0 samples the log, before and after its loop, so the rate is counted once per run
  // rather than ten times; for example 12 new "f" lines over 12 s give f_per_s 1.
  if (state.thread_index() == 0) fBefore = r.frequencyCommands();
  long failed = 0;
  for (auto _ : state) {
    auto res = client.Get("/cat/frequency");
    if (!res || res->status != 200) ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  // kAvgThreads divides the failures summed over all threads by the thread count.
  state.counters["failed"] =
      benchmark::Counter(static_cast<double>(failed), benchmark::Counter::kAvgThreads);
  if (state.thread_index() == 0) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["f_per_s"] = (r.frequencyCommands() - fBefore) / seconds;
    state.counters["seconds"] = seconds;
  }
}
BENCHMARK(BM_CatFrequencyPollers)->Threads(10)->UseRealTime()->MinTime(10.0);

} // namespace

BENCHMARK_MAIN();
