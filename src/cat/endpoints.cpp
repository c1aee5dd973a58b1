/*
 * HTTP handlers for radio CAT control, which registerCAT attaches to the router. They list Hamlib
 * models and serial ports, read, save and reset the stored serial settings, connect and disconnect
 * the rigctld link, and poll status, frequency and signal or tune the radio. Each handler sets
 * open CORS headers first. The ones that change state (reset, POST settings, connect, disconnect,
 * tune) also require an exact Origin before doing any work. Handlers that touch the link or the
 * stored settings hold catLock for that work, and several call catLoad under it so the stored row
 * is read before its first use.
 */
#include "cat/cat.h"
#include "cat/hamlib.h"
#include "cat/settings.h"
#include "platform/serial_ports.h"
#include "server/replies.h"

#include <re2/re2.h>

namespace tav {

namespace {

// Bodies are read through these limits; what lies beyond is not read, so an over-long
// body fails to decode.
constexpr size_t settingsBodyLimit = 16384;
// Used for the reset and tune bodies; the settings and connect handlers use the 16 KiB limit
// instead.
constexpr size_t smallBodyLimit = 1024;

// A body shorter than the limit is returned whole; only this prefix ever reaches the JSON parser.
std::string limited(const httplib::Request& req, size_t limit) {
  return req.body.substr(0, std::min(req.body.size(), limit));
}

// Whole-string match that ignores case: "COM3" and "com12" pass. "COM0", "COM" and "COM3x" fail,
// because the number must start with 1-9 and nothing may follow it.
bool isCOMName(const std::string& port) {
  static const RE2 comName("(?i)^COM[1-9][0-9]*$");
  return RE2::FullMatch(port, comName);
}

// Shared by reset and settings, so both reply with the same JSON object shape that catSettingsJSON
// builds.
void replySettings(httplib::Response& res, const catSettings& s) {
  res.status = 200;
  res.set_content(jsonText(catSettingsJSON(s)), "application/json");
}

// No catLock is needed: the catalogue is a static built once, so a failed rigctl -l keeps
// answering 502 with the same error until the process restarts.
void rigs(const httplib::Request&, httplib::Response& res) {
  setOpenCORS(res);
  const auto& catalogue = hamlibRigs();
  if (!catalogue.error.empty()) return replyError(res, 502, catalogue.error);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& rig : catalogue.rigs)
    list.push_back({{"id", rig.ID}, {"name", rig.Name}});
  res.set_content(jsonText(list), "application/json");
}

// Each serial port is reported as its COM-style name and its device path; no lock is taken, since
// neither the link nor the stored settings are touched.
void ports(const httplib::Request&, httplib::Response& res) {
  setOpenCORS(res);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& port : serialPorts())
    list.push_back({{"name", port.name}, {"device", port.device}});
  res.set_content(jsonText(list), "application/json");
}

// Replaces the settings with the chosen model's rigctl defaults. The stored row is deleted and
// only the in-memory copy is set, so the defaults are served but not written to the database until
// a later save.
void reset(const httplib::Request& req, httplib::Response& res) {
  setOpenCORS(res);
  if (req.method != "POST") return replyError(res, 405, "method not allowed");
  if (!requireExactOrigin(req, res)) return;
  auto body = nlohmann::json::parse(limited(req, smallBodyLimit), nullptr, false);
  std::string rig;
  // A body that is not a JSON object is refused, and that includes one the parser discarded. A
  // missing or null rig leaves rig empty, which hamlibDefaults then refuses as an invalid model.
  if (!body.is_object()) return replyError(res, 400, "invalid Hamlib radio model");
  if (auto it = body.find("rig"); it != body.end() && !it->is_null()) {
    if (!it->is_string()) return replyError(res, 400, "invalid Hamlib radio model");
    rig = it->get<std::string>();
  }
  auto defaults = hamlibDefaults(rig); // runs rigctl: outside the lock
  if (!defaults.ok()) return replyError(res, 400, defaults.error);

  std::lock_guard lock(catLock);
  catLoad();
  // catLoad may have failed to open the database; this is checked first because catDeleteStored
  // uses the handle directly.
  if (!catStoreOpen()) return replyError(res, 500, "CAT settings database unavailable");
  if (auto error = catDeleteStored(); !error.empty()) return replyError(res, 500, error);
  catCurrent() = defaults.value;
  replySettings(res, defaults.value);
}

// Any method other than POST is answered like GET. POST validates and saves the body first, then
// returns what catSave stored. The origin check applies only to POST.
void settings(const httplib::Request& req, httplib::Response& res) {
  setOpenCORS(res);
  if (req.method == "POST" && !requireExactOrigin(req, res)) return;
  std::lock_guard lock(catLock);
  catLoad();
  if (req.method == "POST") {
    // Fields missing from the body keep their catEmptySettings values, such as zero baud and empty
    // parity, so catSave rejects a body that lacks the numeric and choice fields.
    auto received = catSettingsFromJSON(limited(req, settingsBodyLimit));
    if (!received) return replyError(res, 400, "invalid CAT settings");
    if (auto error = catSave(*received); !error.empty()) return replyError(res, 400, error);
  }
  replySettings(res, catCurrent());
}

void connect(const httplib::Request& req, httplib::Response& res) {
  setOpenCORS(res);
  if (!requireExactOrigin(req, res)) return;
  auto received = catSettingsFromJSON(limited(req, settingsBodyLimit));
  if (!received) return replyError(res, 400, "invalid CAT settings");
  std::lock_guard lock(catLock);
  catLoad();
  // Saved first, so a failed connect still keeps what the operator chose.
  if (auto error = catSave(*received); !error.empty()) return replyError(res, 400, error);
  // catSave accepts any port text, so the COM-name check only comes after the save; hamlibConnect
  // repeats the check.
  if (!isCOMName(received->Port)) return replyError(res, 400, "select a valid COM port");
  hamlibStop();
  // Connect failures come back as 502, including a radio that gives no valid frequency within the
  // start-up window.
  if (auto error = hamlibConnect(*received); !error.empty()) return replyError(res, 502, error);
  replyJSON(res, {{"connected", true}, {"message", "Hamlib connesso"}});
}

void disconnect(const httplib::Request& req, httplib::Response& res) {
  setOpenCORS(res);
  if (!requireExactOrigin(req, res)) return;
  std::lock_guard lock(catLock);
  // Replies connected false even when no link existed.
  hamlibStop();
  replyJSON(res, {{"connected", false}});
}

// A poll error after the grace ran out means the radio is gone: end the link.
void endLinkIfGone(const hamlibResult<std::uint64_t>& poll) {
  // failures > 9 means the tenth failed poll in a row. With a known last frequency, pollFailure
  // only returns an error that late once 90 s have also passed since the last good reading. With
  // no known frequency it errs from the first failure, but the link is ended only from the tenth.
  if (!poll.ok() && hamlibState().failures > 9) hamlibStop();
}

// When linked, the frequency is polled first, so a vanished radio is noticed and the link ended
// before the reply is built. Port and rig come from the live link, otherwise from the stored
// settings, where rig is the model id rather than the name.
void status(const httplib::Request&, httplib::Response& res) {
  setOpenCORS(res);
  std::lock_guard lock(catLock);
  catLoad();
  if (hamlibState().connected) endLinkIfGone(hamlibFrequency());
  // Read after the poll, so connected already reflects a stop made just above.
  const auto link = hamlibState();
  const auto& stored = catCurrent();
  replyJSON(res, {{"connected", link.connected},
                  {"port", link.connected ? link.port : stored.Port},
                  {"rig", link.connected ? link.modelName : stored.Rig}});
}

void frequency(const httplib::Request&, httplib::Response& res) {
  setOpenCORS(res);
  std::lock_guard lock(catLock);
  if (!hamlibState().connected) return replyError(res, 502, "Hamlib is not connected");
  auto poll = hamlibFrequency();
  if (!poll.ok()) {
    endLinkIfGone(poll);
    return replyError(res, 502, poll.error);
  }
  // The meter reading rides along with the frequency poll; its own one-second window stops it from
  // querying rigctld on every request.
  hamlibMeter();
  const auto link = hamlibState();
  // stale is true while polls keep failing but the last good frequency is still being handed back.
  replyJSON(res, {{"hz", poll.value},
                  {"meterAvailable", link.meterLevel != "none"},
                  {"rig", link.modelName},
                  {"signal", link.signal},
                  {"stale", link.failures > 0}});
}

// hz and mode are optional. A missing hz stays 0, which hamlibTune rejects as out of range. An
// empty or unknown mode leaves the radio's mode unchanged.
void tune(const httplib::Request& req, httplib::Response& res) {
  setOpenCORS(res);
  if (!requireExactOrigin(req, res)) return;
  auto body = nlohmann::json::parse(limited(req, smallBodyLimit), nullptr, false);
  std::uint64_t hz = 0;
  std::string mode;
  bool valid = body.is_object();
  if (valid) {
    if (auto it = body.find("hz"); it != body.end() && !it->is_null()) {
      // Only non-negative JSON integers are taken; a float such as 14074000.0 or a negative number
      // makes the request invalid.
      valid = it->is_number_unsigned();
      if (valid) hz = it->get<std::uint64_t>();
    }
    if (auto it = body.find("mode"); valid && it != body.end() && !it->is_null()) {
      valid = it->is_string();
      if (valid) mode = it->get<std::string>();
    }
  }
  if (!valid) return replyError(res, 400, "richiesta sintonia non valida");
  std::lock_guard lock(catLock);
  // With no link, the range check still runs first, and then the first command fails with "Hamlib
  // is not connected".
  if (auto error = hamlibTune(hz, mode); !error.empty()) return replyError(res, 502, error);
  replyJSON(res, {{"hz", hz}, {"mode", mode}});
}

} // namespace

// Each path maps to one handler whatever the HTTP method; reset checks the method itself and
// settings branches on it.
void registerCAT(Router& router) {
  router.handle("/cat/rigs", rigs);
  router.handle("/cat/ports", ports);
  router.handle("/cat/reset", reset);
  router.handle("/cat/settings", settings);
  router.handle("/cat/connect", connect);
  router.handle("/cat/disconnect", disconnect);
  router.handle("/cat/status", status);
  router.handle("/cat/frequency", frequency);
  router.handle("/cat/tune", tune);
}

// Takes catLock so that shutdown cannot interleave with a handler that is using the link.
void catShutdown() {
  std::lock_guard lock(catLock);
  hamlibStop();
}

} // namespace tav
