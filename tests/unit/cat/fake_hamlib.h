// Points the Hamlib link at the fake tools of tests/tools/fake-hamlib, with scripts and
// logs in a temporary folder of the test's own.
#pragma once

#include "cat/hamlib.h"
#include "platform/serial_ports.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavtest {

// A two-model catalogue in the column layout that rigctl -l prints; the ids in the first column
// are the ones the tests use as rig.
inline const char* kenwoodListing =
    " Rig #  Mfg                    Model                   Version         Status      Macro\n"
    "  2014  Kenwood                TS-2000                 20230109.0      Stable      "
    "RIG_MODEL_TS2000\n"
    "  3073  Icom                   IC-7300                 20230109.10     Stable      "
    "RIG_MODEL_IC7300\n";

struct FakeHamlib {
  std::filesystem::path dir;

  // mkdtemp fills in the XXXXXX in templ and creates that folder. The Hamlib link is then pointed
  // at the fake tools, COM names are pointed at this folder's file, and environment variables tell
  // each fake tool where its script, log and argument record live.
  FakeHamlib() {
    char templ[] = "/tmp/tav-cat-XXXXXX";
    dir = mkdtemp(templ);
    tav::hamlibSetToolFolder(std::filesystem::path(TAV_SOURCE_DIR) / "tests/tools/fake-hamlib");
    tav::setSerialNameFile(dir / "com-ports.txt");
    setenv("FAKE_RIGCTL_SCRIPT", (dir / "rigctl.json").c_str(), 1);
    setenv("FAKE_RIGCTL_LOG", (dir / "rigctl.log").c_str(), 1);
    setenv("FAKE_RIGCTLD_SCRIPT", (dir / "rigctld.json").c_str(), 1);
    setenv("FAKE_RIGCTLD_LOG", (dir / "rigctld.log").c_str(), 1);
    setenv("FAKE_RIGCTLD_ARGS", (dir / "rigctld-args.json").c_str(), 1);
    // A radio with a catalogue entry, both meter levels and a frequency.
    rigctl(
        R"({"-l": {"out": ")" + escape(kenwoodListing) +
        R"("}, "-u": {"out": "Get level: RAWSTR(0..255/0) STRENGTH(0..60/0) \nSet level: AF(0..1/0)\n"}})");
    // Default daemon answers: a frequency, a zero strength, and success for set-frequency and
    // set-mode.
    daemon(R"({"replies": {"f": "14074000", "l STRENGTH": "0", "F": "RPRT 0", "M": "RPRT 0"}})");
  }
  ~FakeHamlib() {
    // Stops the daemon under catLock before its scripts and logs are deleted; errors from the
    // removal are ignored.
    std::lock_guard lock(tav::catLock);
    tav::hamlibStop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Escapes newlines and double quotes so the text can sit inside a JSON string literal.
  static std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\n')
        out += "\\n";
      else if (c == '"')
        out += "\\\"";
      else
        out.push_back(c);
    }
    return out;
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir / (name + ".tmp")) << text;
    std::filesystem::rename(dir / (name + ".tmp"), dir / name); // the daemon never reads half
  }
  void rigctl(const std::string& json) { write("rigctl.json", json); }
  void daemon(const std::string& json) { write("rigctld.json", json); }

  // A missing file reads as an empty string.
  std::string read(const std::string& name) {
    std::ifstream in(dir / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The command lines the daemon received.
  std::vector<std::string> commands() {
    std::vector<std::string> lines;
    std::stringstream in(read("rigctld.log"));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }
  // Counts log lines that equal the command exactly, so "f" does not match "F 7003560".
  long count(const std::string& command) {
    long n = 0;
    for (const auto& c : commands())
      n += c == command;
    return n;
  }
  // Called after connecting, so that counts cover only a test's own commands.
  void clearCommands() { std::filesystem::remove(dir / "rigctld.log"); }

  // A pseudo-terminal device that a COM name can stand for.
  static tav::catSettings settings(const std::string& port = "COM7") {
    // Only the model and the port are set; the other fields keep the catSettings defaults.
    tav::catSettings s;
    s.Rig = "2014";
    s.Port = port;
    return s;
  }
};

} // namespace tavtest
