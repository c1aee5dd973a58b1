/*
 * Runs Hamlib's tools and keeps one live link to its rig daemon. rigctl is run briefly to list
 * models and to read a model's default serial settings and signal-level capabilities, and the text
 * it prints is parsed here. hamlibConnect spawns rigctld on a free loopback port and then talks to
 * it over one TCP socket, one command line and one reply line at a time. All link state lives in
 * the single hamlibLink value, guarded by catLock in the callers, and hamlibStop resets it
 * wholesale. Frequency and meter queries are cached for one second, and failed frequency polls
 * fall back to the last good value for a grace period before an error surfaces.
 */
#include "cat/hamlib.h"

#include "platform/child_process.h"
#include "platform/paths.h"
#include "platform/serial_ports.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <re2/re2.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tav {

std::mutex catLock;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Empty means hamlibPath looks in the hamlib folder beside the executable.
std::filesystem::path toolFolderOverride;
// Empty means the steady clock is used. Only the one-second windows, the 90 s grace and lastGood
// read time through now(); socket deadlines and the start-up wait use the real clock.
hamlibClockFn clockFn;

Clock::time_point now() {
  return clockFn ? clockFn() : Clock::now();
}

// A default-constructed value (connection -1, empty meter level, zero counters) means not linked;
// hamlibStop restores exactly that.
struct LinkState {
  ChildProcess daemon;
  int connection = -1;
  std::string pending; // bytes read past the last reply line
  std::string address;
  int tcpPort = 0;
  std::string rig, port, modelName;
  // 0 means no good reading yet; both the one-second cache and the failure grace require a
  // non-zero value.
  std::uint64_t lastFrequency = 0;
  // lastGood is the time of the last valid frequency or tune. lastPoll and lastMeter mark the
  // start of the last query, whether it succeeded or failed.
  Clock::time_point lastGood{}, lastPoll{}, lastMeter{};
  // Marks that lastPoll or lastMeter has been set, so that the default epoch time is never taken
  // as a recent query.
  bool polled = false, metered = false;
  // Number of frequency polls failed in a row; a valid reading resets it to 0.
  std::int64_t failures = 0;
  // "STRENGTH", "RAWSTR" or "none" once connected; empty before any connect.
  std::string meterLevel;
  // The RAWSTR range from the capabilities, used to scale raw readings; both values are 0 when no
  // range is known.
  double rawMin = 0, rawMax = 0;
  // The last meter reading, on a 0-255 scale.
  unsigned signal = 0;
};

LinkState hamlibLink;

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  // Empty or all-whitespace text gives an empty string.
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A final line without a newline is kept, and a trailing newline adds no empty last line. Carriage
// returns stay inside lines, so the parsers trim them or match them as \s.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line, '\n'))
    lines.push_back(line);
  return lines;
}

// A model id the tools accept: a decimal integer of at least 1000.
std::optional<long long> modelNumber(const std::string& id) {
  auto n = hamlibParseInteger(id);
  if (!n || *n < 1000) return std::nullopt;
  return n;
}

// Go-style %q: the text in double quotes with escapes.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      // Other control bytes and DEL become \xNN; bytes of 0x80 and above are copied raw.
      if (c < 0x20 || c == 0x7f) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
  }
  return out + "\"";
}

// Also drops bytes buffered from the old socket, so they can never be read as a reply on a new
// one.
void closeConnection() {
  if (hamlibLink.connection >= 0) close(hamlibLink.connection);
  hamlibLink.connection = -1;
  hamlibLink.pending.clear();
}

// A free loopback port: bind port 0, read what the system gave, let it go.
int freeLoopbackPort() {
  // Returns 0 when the socket cannot be created, bound or queried.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(s);
  return port;
}

// Dials 127.0.0.1:port within the time-out; -1 when that fails.
int dialLoopback(int port, std::chrono::milliseconds timeout) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  int rc = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // A non-blocking connect to loopback either finishes at once (rc 0) or reports EINPROGRESS. In
  // the second case the socket is connected when it becomes writable within the time-out and
  // SO_ERROR reads zero.
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{s, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
    } else {
      rc = -1;
    }
  }
  // Immediate errors land here as well, such as a refusal while rigctld is still starting.
  if (rc != 0) {
    close(s);
    return -1;
  }
  int one = 1;
  // Nagle is turned off so each short command goes out at once. The socket stays non-blocking, so
  // writeAll and readLine poll for readiness themselves.
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped at 0 so that a passed deadline makes poll return at once; a negative time-out would
  // make poll wait with no limit.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

std::string ioError(const char* op, const std::string& what) {
  return std::string(op) + " tcp " + hamlibLink.address + ": " + what;
}

// Writes the whole text before the deadline.
std::string writeAll(const std::string& data, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(hamlibLink.connection, data.data() + sent, data.size() - sent,
                     MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    // A full send buffer or an interrupt means waiting for room until the deadline. A poll that
    // times out ends the write, and a poll error just retries the send.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd p{hamlibLink.connection, POLLOUT, 0};
      if (poll(&p, 1, remainingMs(deadline)) == 0) return ioError("write", "i/o timeout");
      continue;
    }
    return ioError("write", std::strerror(errno));
  }
  return "";
}

// Reads up to and including the next newline before the deadline.
hamlibResult<std::string> readLine(Clock::time_point deadline) {
  constexpr size_t bufferSize = 4096;
  constexpr size_t longestLine = 1 << 20; // a daemon never sends this much in one line
  for (;;) {
    // Bytes already buffered are served first, so a reply that arrived together with an earlier
    // one is not lost.
    auto nl = hamlibLink.pending.find('\n');
    if (nl != std::string::npos) {
      // The returned line keeps its newline; hamlibCommand trims it.
      std::string line = hamlibLink.pending.substr(0, nl + 1);
      hamlibLink.pending.erase(0, nl + 1);
      return {line, ""};
    }
    // Checked before waiting again: a peer that streams without newlines ends in an error once
    // more than 1 MiB is buffered.
    if (hamlibLink.pending.size() > longestLine) return {"", ioError("read", "reply too long")};
    pollfd p{hamlibLink.connection, POLLIN, 0};
    int ready = poll(&p, 1, remainingMs(deadline));
    if (ready == 0) return {"", ioError("read", "i/o timeout")};
    if (ready < 0) {
      if (errno == EINTR) continue;
      return {"", ioError("read", std::strerror(errno))};
    }
    char buf[bufferSize];
    ssize_t n = recv(hamlibLink.connection, buf, sizeof buf, MSG_DONTWAIT);
    // When the peer closes, the error is the bare text "EOF", without the address prefix.
    if (n == 0) return {"", "EOF"};
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return {"", ioError("read", std::strerror(errno))};
    }
    hamlibLink.pending.append(buf, static_cast<size_t>(n));
  }
}

hamlibResult<std::uint64_t> pollFailure(const std::string& error);

} // namespace

std::optional<long long> hamlibParseInteger(const std::string& text) {
  // Strict parsing: no spaces and at least one digit after any sign. "+12" gives 12 and "-7" gives
  // -7, while "12a", "-" and any value beyond the long long range give nothing.
  if (text.empty()) return std::nullopt;
  size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  long long value = 0;
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
    // Digits are accumulated as a positive value, so even the most negative long long overflows
    // and is rejected.
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, text[k] - '0', &value))
      return std::nullopt;
  }
  return text[0] == '-' ? -value : value;
}

void hamlibSetToolFolder(const std::filesystem::path& folder) {
  toolFolderOverride = folder;
}

void hamlibSetClock(hamlibClockFn clock) {
  clockFn = std::move(clock);
}

std::string hamlibPath(const std::string& tool) {
  const auto folder = toolFolderOverride.empty() ? executableDir() / "hamlib" : toolFolderOverride;
  std::error_code ec;
  const auto beside = folder / tool;
  // A failing exists() counts as absent; passing ec keeps it from throwing.
  if (std::filesystem::exists(beside, ec)) return beside.string();
  return tool; // Debian's libhamlib-utils, looked up on the PATH
}

// ---- rigctl: catalogue, capabilities, defaults ----

std::vector<hamlibRig> hamlibParseRigs(const std::string& listing) {
  // Matches a listing row: the number, then maker and model separated by runs of two or more
  // spaces, then three more space-free columns. Single spaces inside a maker or model name stay
  // part of that name.
  static const RE2 line(R"(^\s*(\d+)\s+(.+?)\s{2,}(.+?)\s{2,}\S+\s{2,}\S+\s{2,}\S+\s*$)");
  std::vector<hamlibRig> rigs;
  for (const auto& text : splitLines(listing)) {
    std::string id, maker, model;
    if (!RE2::FullMatch(text, line, &id, &maker, &model)) continue;
    auto number = hamlibParseInteger(id);
    // Rows below 1000 are dropped, the same floor modelNumber applies, so every listed id can be
    // connected.
    if (!number || *number < 1000) continue;
    rigs.push_back({id, trim(maker) + " " + trim(model)});
  }
  // Sorted by name ignoring case; equal names fall back to comparing id text, so "10000" sorts
  // before "2000".
  std::stable_sort(rigs.begin(), rigs.end(), [](const hamlibRig& a, const hamlibRig& b) {
    const auto la = lower(a.Name), lb = lower(b.Name);
    if (la != lb) return la < lb;
    return a.ID < b.ID;
  });
  return rigs;
}

const hamlibCatalogue& hamlibRigs() {
  // A function-local static, so concurrent first calls from handlers without catLock still run
  // rigctl only once.
  static const hamlibCatalogue catalogue = [] {
    hamlibCatalogue c;
    RunResult run = runChild({hamlibPath("rigctl"), "-l"});
    if (!run.succeeded) {
      c.error = "Hamlib radio catalog unavailable: " + run.error;
      return c;
    }
    c.rigs = hamlibParseRigs(run.output);
    return c;
  }();
  return catalogue;
}

std::string hamlibModelName(const std::string& id) {
  const auto& catalogue = hamlibRigs();
  for (const auto& rig : catalogue.rigs)
    if (rig.ID == id) return rig.Name;
  // Falls back to the id itself when the catalogue lacks it or failed to load.
  return id;
}

hamlibMeterSupport hamlibParseMeterCapabilities(const std::string& caps) {
  hamlibMeterSupport support;
  // Only the text from "Get level:" up to "Set level:" is searched, so levels the radio can only
  // set are ignored.
  auto start = caps.find("Get level:");
  if (start == std::string::npos) return support;
  auto end = caps.find("Set level:", start);
  const std::string section =
      caps.substr(start, end == std::string::npos ? std::string::npos : end - start);
  static const RE2 raw(R"(RAWSTR\((-?[0-9.]+)\.\.(-?[0-9.]+)/)");
  std::string lo, hi;
  // A RAWSTR entry whose two numbers both parse completely, with the first below the second, gives
  // a range; for example "RAWSTR(0..255/" yields available with 0 and 255.
  if (RE2::PartialMatch(section, raw, &lo, &hi)) {
    char* endLo = nullptr;
    char* endHi = nullptr;
    double a = std::strtod(lo.c_str(), &endLo), b = std::strtod(hi.c_str(), &endHi);
    if (!lo.empty() && !hi.empty() && *endLo == 0 && *endHi == 0 && a < b) return {true, a, b};
  }
  // Otherwise only the presence of "STRENGTH(" decides, and both range ends stay 0.
  support.available = section.find("STRENGTH(") != std::string::npos;
  return support;
}

hamlibMeterSupport hamlibMeterCapabilities(const std::string& id) {
  auto number = hamlibParseInteger(id);
  if (!number) return {};
  RunResult run = runChild({hamlibPath("rigctl"), "-m", std::to_string(*number), "-u"});
  // The output is still parsed when rigctl reports failure, as long as it printed something.
  if (!run.succeeded && run.output.empty()) return {};
  return hamlibParseMeterCapabilities(run.output);
}

catSettings hamlibParseDefaults(const std::string& id, const std::string& config) {
  catSettings s; // built-in defaults
  s.Rig = id;
  std::vector<std::pair<std::string, std::string>> entries;
  std::string open;
  for (const auto& line : splitLines(config)) {
    // An unindented line holding a colon opens a parameter name. The next line containing "Value:"
    // that is not itself such a line gives that name's value, and any further Value lines are
    // ignored until a new name opens.
    if (!line.empty() && line[0] != ' ' && line[0] != '\t' && line.find(':') != std::string::npos) {
      open = line.substr(0, line.find(':'));
      continue;
    }
    auto value = line.find("Value:");
    if (value != std::string::npos && !open.empty()) {
      entries.emplace_back(open, trim(line.substr(value + 6)));
      open.clear();
    }
  }
  std::string handshake;
  for (const auto& [name, value] : entries) {
    auto n = hamlibParseInteger(value);
    // A value that is out of range or does not parse leaves the built-in default for that field.
    if (name == "serial_speed" && n && *n > 0)
      s.Baud = *n;
    else if (name == "data_bits" && n && *n >= 5 && *n <= 8)
      s.DataBits = *n;
    else if (name == "stop_bits" && n && (*n == 1 || *n == 2))
      s.StopBits = *n;
    else if (name == "serial_parity" && (value == "None" || value == "Even" || value == "Odd"))
      s.Parity = value;
    else if (name == "serial_handshake")
      handshake = value;
    else if (name == "rts_state")
      s.RTS = value == "ON";
    else if (name == "dtr_state")
      s.DTR = value == "ON";
    else if (name == "civaddr" && n && *n >= 1 && *n <= 255) {
      char buf[8];
      // A civaddr of 148 becomes "94h", the form hamlibCIVNumber reads back.
      std::snprintf(buf, sizeof buf, "%02Xh", static_cast<unsigned>(*n));
      s.CIVAddress = buf;
    }
  }
  // rigctl's Hardware and XONXOFF map to the settings' "RTS/CTS" and "XON/XOFF"; anything else, or
  // no entry at all, gives "None".
  s.Handshake = handshake == "Hardware" ? "RTS/CTS" : handshake == "XONXOFF" ? "XON/XOFF" : "None";
  return s;
}

hamlibResult<catSettings> hamlibDefaults(const std::string& id) {
  auto number = modelNumber(id);
  if (!number) return {catEmptySettings(), "invalid Hamlib radio model"};
  RunResult run = runChild({hamlibPath("rigctl"), "-m", std::to_string(*number), "-L"});
  if (!run.succeeded && run.output.empty())
    return {catEmptySettings(), "Hamlib defaults unavailable: " + run.error};
  return {hamlibParseDefaults(id, run.output), ""};
}

unsigned hamlibSignalLevel(const std::string& level, double reading, double rawMin, double rawMax) {
  double s;
  if (level == "STRENGTH") {
    // The S-scale runs from 0 to 12: -54 maps to 0, 0 to 9 and 60 to 12. For example, -24 gives
    // 30/54*9 = 5, which scales to 5*255/12 = 106.25 and rounds to 106.
    s = reading <= 0 ? (reading + 54) / 54 * 9 : reading / 60 * 3 + 9;
  } else {
    // RAWSTR is linear over the range; for a range of 0..255, a reading of 128 gives 6.02 on the
    // S-scale, which scales back to 128.
    s = rawMin < rawMax ? (reading - rawMin) / (rawMax - rawMin) * 12 : 0;
  }
  double value = s * 255 / 12;
  // NaN fails the <= test and becomes 0, values above 255 become 255, and negative values clamp to
  // 0.
  if (!(value <= 255)) value = std::isnan(value) ? 0 : 255;
  if (value < 0) value = 0;
  return static_cast<unsigned>(std::round(value));
}

// ---- rigctld: the daemon link ----

std::optional<unsigned> hamlibCIVNumber(const std::string& civAddress) {
  std::string text = upper(civAddress);
  if (!text.empty() && text.back() == 'H') text.pop_back();
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
    // Checked after every digit, so "100" stops at 256, and long inputs cannot overflow.
    if (value > 255) return std::nullopt;
  }
  return value;
}

std::vector<std::string> hamlibDaemonArguments(const catSettings& s, int tcpPort,
                                               const std::string& device, bool controlLines) {
  auto number = hamlibParseInteger(s.Rig);
  // An unrecognised handshake becomes an empty serial_handshake value.
  std::string handshake = s.Handshake == "None"       ? "None"
                          : s.Handshake == "RTS/CTS"  ? "Hardware"
                          : s.Handshake == "XON/XOFF" ? "XONXOFF"
                                                      : "";
  // With controlLines false, both RTS and DTR are passed as "Unset".
  auto line = [&](bool on) { return controlLines ? (on ? "ON" : "OFF") : "Unset"; };
  char config[256];
  std::snprintf(config, sizeof config,
                "data_bits=%lld,stop_bits=%lld,serial_parity=%s,serial_handshake=%s,rts_state=%s,"
                "dtr_state=%s",
                s.DataBits, s.StopBits, s.Parity.c_str(), handshake.c_str(), line(s.RTS),
                line(s.DTR));
  // A rig text that does not parse as an integer is passed through as given.
  std::vector<std::string> args = {"-m", number ? std::to_string(*number) : s.Rig,
                                   "-r", device,
                                   "-s", std::to_string(s.Baud),
                                   "-T", "127.0.0.1",
                                   "-t", std::to_string(tcpPort),
                                   "-C", config};
  if (!s.CIVAddress.empty()) {
    // -c is added only for an address that hamlibCIVNumber accepts.
    if (auto civ = hamlibCIVNumber(s.CIVAddress)) {
      args.push_back("-c");
      args.push_back(std::to_string(*civ));
    }
  }
  return args;
}

void hamlibStop() {
  closeConnection();
  stopChild(hamlibLink.daemon);
  // The reset also clears the failure count, meter level, cached frequency and query times.
  hamlibLink = LinkState{};
}

std::string hamlibConnect(const catSettings& settings) {
  // Any existing link is torn down first, so a connect that fails leaves no link at all.
  hamlibStop();
  if (!modelNumber(settings.Rig)) return "select a Hamlib radio model";
  static const RE2 comName("(?i)^COM[1-9][0-9]*$");
  if (!RE2::FullMatch(settings.Port, comName)) return "select a valid COM port";
  // The parity goes into the daemon's configuration text: only the three known words may.
  if (settings.Parity != "None" && settings.Parity != "Even" && settings.Parity != "Odd")
    return "invalid parity";

  const int tcpPort = freeLoopbackPort();
  const std::string comUpper = upper(settings.Port);
  // The device path behind the COM name; an unknown name is passed as it is and the
  // daemon then fails to open it.
  std::string device = serialDeviceFor(comUpper);
  if (device.empty()) device = comUpper;
  std::vector<std::string> argv = {hamlibPath("rigctld")};
  for (auto& a : hamlibDaemonArguments(settings, tcpPort, device, serialHasControlLines(device)))
    argv.push_back(std::move(a));
  SpawnResult started = spawnChild(argv, false);
  if (!started.error.empty()) return "could not start rigctld: " + started.error;

  hamlibLink.daemon = started.child;
  hamlibLink.tcpPort = tcpPort;
  hamlibLink.address = "127.0.0.1:" + std::to_string(tcpPort);
  hamlibLink.rig = settings.Rig;
  hamlibLink.port = settings.Port;
  hamlibLink.modelName = hamlibModelName(settings.Rig);

  // The meter capabilities come from a separate rigctl run while the daemon starts up.
  const auto meter = hamlibMeterCapabilities(settings.Rig);
  // A radio with only a RAWSTR range is still asked for STRENGTH first; hamlibMeter switches to
  // RAWSTR when that request is refused.
  hamlibLink.meterLevel = meter.available ? "STRENGTH" : "none";
  hamlibLink.rawMin = meter.available ? meter.rawMin : 0;
  hamlibLink.rawMax = meter.available ? meter.rawMax : 0;

  // The daemon's start-up time is real time, whatever clock the link uses.
  const auto deadline = Clock::now() + 4s;
  // Each failed dial is followed by a 100 ms pause, for up to 4 s. The first successful dial gets
  // exactly one frequency poll, and a failure there ends the attempt without dialling again.
  while (Clock::now() < deadline) {
    int s = dialLoopback(tcpPort, 200ms);
    if (s < 0) {
      std::this_thread::sleep_for(100ms);
      continue;
    }
    hamlibLink.connection = s;
    hamlibLink.pending.clear();
    // lastFrequency is still 0 after the reset, so pollFailure gives no grace and any bad first
    // reply fails the connect.
    if (hamlibFrequency().ok()) return "";
    break;
  }
  // Reached on time-out or a bad first reply; the daemon is stopped so that no half-made link
  // remains.
  hamlibStop();
  return "rigctld started, but the radio did not return a valid frequency";
}

hamlibResult<std::string> hamlibCommand(const std::string& command) {
  if (hamlibLink.connection < 0) return {"", "Hamlib is not connected"};
  // One deadline of 8 s covers both the write and the reply.
  const auto deadline = Clock::now() + 8s;
  if (auto err = writeAll(command + "\n", deadline); !err.empty()) return {"", err};
  auto line = readLine(deadline);
  if (!line.ok()) return line;
  std::string reply = trim(line.value);
  // A reply not starting with "RPRT " is data, such as a frequency for "f". "RPRT 0" is success
  // with an empty value, and any other RPRT code becomes an error such as "Hamlib: RPRT -1".
  if (reply.size() < 5 || reply.compare(0, 5, "RPRT ") != 0) return {reply, ""};
  if (reply == "RPRT 0") return {"", ""};
  return {"", "Hamlib: " + reply};
}

namespace {

hamlibResult<std::uint64_t> pollFailure(const std::string& error) {
  // After counting the failure, it is hidden while a good frequency is known and either fewer than
  // 10 failures in a row have occurred or the last good reading is under 90 s old. With one poll a
  // second, the error first surfaces at about the 90th failure.
  hamlibLink.failures++;
  if (hamlibLink.lastFrequency != 0 &&
      (hamlibLink.failures < 10 || now() - hamlibLink.lastGood < 90s))
    return {hamlibLink.lastFrequency, ""};
  return {0, error};
}

} // namespace

hamlibResult<std::uint64_t> hamlibFrequency() {
  // Within 1 s of the last query, a known frequency is returned without asking rigctld.
  if (hamlibLink.lastFrequency != 0 && hamlibLink.polled && now() - hamlibLink.lastPoll < 1s)
    return {hamlibLink.lastFrequency, ""};
  // Set before the command, so failed queries also start a new one-second window.
  hamlibLink.lastPoll = now();
  hamlibLink.polled = true;
  auto reply = hamlibCommand("f");
  if (!reply.ok()) return pollFailure(reply.error);
  const std::string& text = reply.value;
  std::uint64_t hz = 0;
  // Only up to 20 digits are accepted, with nothing else; strtoull's ERANGE catches 20-digit
  // values above 18446744073709551615.
  bool valid = !text.empty() && text.size() <= 20 &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (valid) {
    errno = 0;
    unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    valid = errno == 0;
    hz = parsed;
  }
  // A zero frequency is treated like unreadable text and counts as a failure.
  if (valid && hz != 0) {
    hamlibLink.lastFrequency = hz;
    hamlibLink.lastGood = now();
    hamlibLink.failures = 0;
    return {hz, ""};
  }
  return pollFailure("invalid Hamlib frequency response: " + quoted(text));
}

void hamlibMeter() {
  if (hamlibLink.connection < 0 || hamlibLink.meterLevel == "none" || hamlibLink.meterLevel.empty())
    return;
  if (hamlibLink.metered && now() - hamlibLink.lastMeter < 1s) return;
  hamlibLink.lastMeter = now();
  hamlibLink.metered = true;
  // True when rigctld answered with a non-zero RPRT, as opposed to a socket error or a time-out.
  auto refused = [](const hamlibResult<std::string>& r) {
    return r.error.rfind("Hamlib: RPRT ", 0) == 0;
  };
  auto reply = hamlibCommand("l " + hamlibLink.meterLevel);
  // A STRENGTH refusal with a known raw range switches this link to RAWSTR for good and retries at
  // once.
  if (refused(reply) && hamlibLink.meterLevel == "STRENGTH" &&
      hamlibLink.rawMax > hamlibLink.rawMin) {
    hamlibLink.meterLevel = "RAWSTR";
    reply = hamlibCommand("l RAWSTR");
  }
  if (!reply.ok()) {
    // A refused level turns the meter off for this link; transport errors leave it to try again
    // after the next one-second window.
    if (refused(reply)) hamlibLink.meterLevel = "none";
    return;
  }
  char* end = nullptr;
  const std::string text = reply.value;
  double reading = std::strtod(text.c_str(), &end);
  // A reply that is not wholly a number leaves the previous signal value in place.
  if (text.empty() || *end != 0) return;
  hamlibLink.signal =
      hamlibSignalLevel(hamlibLink.meterLevel, reading, hamlibLink.rawMin, hamlibLink.rawMax);
}

std::string hamlibTune(std::uint64_t hz, const std::string& mode) {
  // Inclusive range of 1.8 MHz to 70 MHz; nothing is sent to the radio outside it.
  if (hz < 1800000 || hz > 70000000) return "frequency out of range";
  auto set = hamlibCommand("F " + std::to_string(hz));
  if (!set.ok()) return set.error;
  const std::string m = upper(mode);
  // Case is ignored, and the mode is sent with passband 0. If the mode change fails, its error is
  // returned even though the frequency has already changed.
  if (m == "USB" || m == "LSB" || m == "CW") {
    auto modeSet = hamlibCommand("M " + m + " 0");
    if (!modeSet.ok()) return modeSet.error;
  }
  // The tuned value becomes the last good frequency, so the cache and the grace serve it until the
  // next successful poll.
  hamlibLink.lastFrequency = hz;
  hamlibLink.lastGood = now();
  return "";
}

hamlibLinkView hamlibState() {
  hamlibLinkView v;
  // connected means an open socket, not that the radio has answered.
  v.connected = hamlibLink.connection >= 0;
  v.rig = hamlibLink.rig;
  v.port = hamlibLink.port;
  v.modelName = hamlibLink.modelName;
  v.failures = hamlibLink.failures;
  v.meterLevel = hamlibLink.meterLevel;
  v.signal = hamlibLink.signal;
  return v;
}

} // namespace tav
