// The operator's serial/CAT settings: the record, its JSON form and its store in the
// settings database (table cat_settings, one row).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tav {

struct catSettings {
  std::string Rig;  // Hamlib model id (older rows may hold a model name)
  std::string Port; // COM port name
  long long Baud = 9600;
  long long DataBits = 8;
  std::string Parity = "None";
  long long StopBits = 1;
  std::string Handshake = "None";
  std::string CIVAddress;
  bool DTR = false;
  bool RTS = false;

  bool operator==(const catSettings&) const = default;
};

// Keys "rig", "port", "baud", "dataBits", "parity", "stopBits", "handshake",
// "civAddress", "dtr", "rts", in that order.
nlohmann::ordered_json catSettingsJSON(const catSettings& s);
// Decodes a request body: keys left out are zero or empty; a value of the wrong type,
// or text that is not one JSON object, gives nothing.
std::optional<catSettings> catSettingsFromJSON(const std::string& body);
// A record with every field zero or empty (what a body without fields decodes to).
catSettings catEmptySettings();

std::filesystem::path catDatabasePath();
// Tests keep their database elsewhere and start the store afresh.
void catSetDatabasePath(const std::filesystem::path& path);
void catResetStoreForTests();

// Caller holds catLock for all of these.
void catLoad();
std::string catSave(const catSettings& s); // empty on success
bool catStoreOpen();
std::string catDeleteStored(); // empty on success, else the database's text
catSettings& catCurrent();

} // namespace tav
