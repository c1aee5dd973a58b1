// The link to Hamlib: its rig daemon rigctld run as a child process on a free loopback
// port and spoken to over TCP, and its rigctl tool run briefly for the model catalogue,
// a model's default serial settings and its signal-strength levels.
#pragma once

#include "cat/settings.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tav {

struct hamlibRig {
  std::string ID;   // model number exactly as the tool prints it
  std::string Name; // "Icom IC-7300"
};

struct hamlibCatalogue {
  std::vector<hamlibRig> rigs;
  std::string error; // the one load's error; empty when it worked
};

struct hamlibMeterSupport {
  bool available = false;
  double rawMin = 0;
  double rawMax = 0;
};

// A value or the one message text of its failure.
template <typename T> struct hamlibResult {
  T value{};
  std::string error;
  bool ok() const { return error.empty(); }
};

// The one lock around the daemon link, the CAT settings and their database handle.
extern std::mutex catLock;

// Tools: "hamlib/<name>" beside the executable when present, else <name> on the PATH.
std::string hamlibPath(const std::string& tool);
// Tests point the tools folder elsewhere.
void hamlibSetToolFolder(const std::filesystem::path& folder);

// The link's clock (tests drive the one-second windows and the 90 s grace with it).
using hamlibClockFn = std::function<std::chrono::steady_clock::time_point()>;
void hamlibSetClock(hamlibClockFn clock);

// Catalogue of models 1000 and up, loaded once per process.
const hamlibCatalogue& hamlibRigs();
std::string hamlibModelName(const std::string& id);
hamlibMeterSupport hamlibMeterCapabilities(const std::string& id);
hamlibResult<catSettings> hamlibDefaults(const std::string& id);
unsigned hamlibSignalLevel(const std::string& level, double reading, double rawMin, double rawMax);

// The parsing behind the tool calls, on the tools' output text.
std::vector<hamlibRig> hamlibParseRigs(const std::string& listing);
hamlibMeterSupport hamlibParseMeterCapabilities(const std::string& caps);
catSettings hamlibParseDefaults(const std::string& id, const std::string& config);

// The daemon's argument vector after the program (without the CI-V option when the
// address does not parse). device is the path that stands behind the COM name;
// controlLines false leaves DTR and RTS unset (pseudo-terminals have no such lines).
std::vector<std::string> hamlibDaemonArguments(const catSettings& settings, int tcpPort,
                                               const std::string& device, bool controlLines);
// 94h, 94H and 94 give 148; anything else that is not one hexadecimal byte gives nothing.
std::optional<unsigned> hamlibCIVNumber(const std::string& civAddress);

// Operations on the link; the caller holds catLock.
std::string hamlibConnect(const catSettings& settings); // empty on success
void hamlibStop();
hamlibResult<std::string> hamlibCommand(const std::string& line);
hamlibResult<std::uint64_t> hamlibFrequency();
void hamlibMeter();
std::string hamlibTune(std::uint64_t hz, const std::string& mode); // empty on success

// What the endpoints report about the link (caller holds catLock).
struct hamlibLinkView {
  bool connected = false;
  std::string rig;       // model id given at connect
  std::string port;      // COM name as given at connect
  std::string modelName; // catalogue name
  std::int64_t failures = 0;
  std::string meterLevel;
  unsigned signal = 0;
};
hamlibLinkView hamlibState();

// Decimal integer with an optional sign, as the tools and the stored rig text use it.
std::optional<long long> hamlibParseInteger(const std::string& text);

} // namespace tav
