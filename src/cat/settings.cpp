/*
 * Keeps the CAT serial settings: one in-memory current value, loaded lazily from a single-row
 * SQLite table (id 1) and written back by catSave, plus conversion to and from the JSON the
 * endpoints use. catLoad does its work only on the first call, or the first after
 * catResetStoreForTests. That call creates or widens the table and reads the row, and later calls
 * return at once. catSave validates its input before writing and updates the in-memory value only
 * after the row is stored. The database handle and the current value are shared state, which
 * callers guard with catLock.
 */
#include "cat/settings.h"

#include "platform/data_dir.h"

#include <algorithm>
#include <sqlite3.h>

namespace tav {

namespace {

std::filesystem::path databasePathOverride;
// Set at the start of catLoad, so a failed open or schema step is not retried on later calls.
bool loaded = false;
// Stays null when the open failed, so catSave and catStoreOpen both report the store as
// unavailable.
sqlite3* database = nullptr;
catSettings current;

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string columnText(sqlite3_stmt* st, int i) {
  auto text = sqlite3_column_text(st, i);
  // A NULL column reads as an empty string.
  return text ? reinterpret_cast<const char*>(text) : "";
}

} // namespace

nlohmann::ordered_json catSettingsJSON(const catSettings& s) {
  // ordered_json keeps the keys in this order; they are the same keys catSettingsFromJSON reads.
  nlohmann::ordered_json j;
  j["rig"] = s.Rig;
  j["port"] = s.Port;
  j["baud"] = s.Baud;
  j["dataBits"] = s.DataBits;
  j["parity"] = s.Parity;
  j["stopBits"] = s.StopBits;
  j["handshake"] = s.Handshake;
  j["civAddress"] = s.CIVAddress;
  j["dtr"] = s.DTR;
  j["rts"] = s.RTS;
  return j;
}

catSettings catEmptySettings() {
  catSettings s;
  // Zero numbers and empty parity and handshake fail catSave's checks, so a value built from this
  // passes only once those fields are filled in.
  s.Baud = s.DataBits = s.StopBits = 0;
  s.Parity.clear();
  s.Handshake.clear();
  return s;
}

std::optional<catSettings> catSettingsFromJSON(const std::string& body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  catSettings s = catEmptySettings();
  // A missing or null key keeps the field as it is; a value of the wrong type fails the whole
  // body.
  auto text = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  // Only JSON integers are taken; a float such as 9600.0 is refused.
  auto integer = [&](const char* key, long long& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (it->is_number_integer()) {
      // Unsigned values above INT64_MAX would not fit in long long, so they are refused.
      if (it->is_number_unsigned() && it->get<unsigned long long>() > INT64_MAX) return false;
      out = it->get<long long>();
      return true;
    }
    return false;
  };
  auto flag = [&](const char* key, bool& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  // Checked in order, stopping at the first field that has the wrong type.
  if (!text("rig", s.Rig) || !text("port", s.Port) || !integer("baud", s.Baud) ||
      !integer("dataBits", s.DataBits) || !text("parity", s.Parity) ||
      !integer("stopBits", s.StopBits) || !text("handshake", s.Handshake) ||
      !text("civAddress", s.CIVAddress) || !flag("dtr", s.DTR) || !flag("rts", s.RTS))
    return std::nullopt;
  return s;
}

std::filesystem::path catDatabasePath() {
  // A path set with catSetDatabasePath takes priority; otherwise the shared file in the data
  // directory is used.
  if (!databasePathOverride.empty()) return databasePathOverride;
  return dataDirectory() / "tav-os-tv-channels.sqlite";
}

void catSetDatabasePath(const std::filesystem::path& path) {
  databasePathOverride = path;
}

// Closes the handle and forgets everything, so the next catLoad reads the file again.
void catResetStoreForTests() {
  if (database) sqlite3_close(database);
  database = nullptr;
  loaded = false;
  current = catSettings{};
}

void catLoad() {
  if (loaded) return;
  loaded = true;
  // Built-in defaults stay in place whenever any later step fails or no row exists.
  current = catSettings{};
  sqlite3* db = nullptr;
  // sqlite3_open can hand back a handle even on failure, so it is closed here.
  if (sqlite3_open(catDatabasePath().c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return;
  }
  database = db;
  sqlite3_busy_timeout(db, 5000); // the TV checker writes to the same file
  // If the create fails, the handle is kept but nothing is read.
  if (sqlite3_exec(db,
                   "CREATE TABLE IF NOT EXISTS cat_settings (id INTEGER PRIMARY KEY CHECK(id=1), "
                   "rig TEXT NOT NULL, port TEXT NOT NULL, baud INTEGER NOT NULL, data_bits "
                   "INTEGER NOT NULL, parity TEXT NOT NULL, stop_bits INTEGER NOT NULL, "
                   "handshake TEXT NOT NULL)",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    return;
  // Tables from older versions lack these columns; on newer ones the statements fail
  // harmlessly.
  for (const char* column : {"civ_address TEXT NOT NULL DEFAULT ''",
                             "dtr INTEGER NOT NULL DEFAULT 0", "rts INTEGER NOT NULL DEFAULT 0"})
    sqlite3_exec(db, (std::string("ALTER TABLE cat_settings ADD COLUMN ") + column).c_str(),
                 nullptr, nullptr, nullptr);

  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT rig, port, baud, data_bits, parity, stop_bits, handshake, "
                         "civ_address, dtr, rts FROM cat_settings WHERE id=1",
                         -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return;
  }
  // With no row, the built-in defaults remain.
  if (sqlite3_step(st) == SQLITE_ROW) {
    catSettings row;
    row.Rig = columnText(st, 0);
    row.Port = columnText(st, 1);
    row.Baud = sqlite3_column_int64(st, 2);
    row.DataBits = sqlite3_column_int64(st, 3);
    row.Parity = columnText(st, 4);
    row.StopBits = sqlite3_column_int64(st, 5);
    row.Handshake = columnText(st, 6);
    row.CIVAddress = columnText(st, 7);
    row.DTR = sqlite3_column_int64(st, 8) != 0;
    row.RTS = sqlite3_column_int64(st, 9) != 0;
    // Rows saved before the CI-V field was filled in for these radios get their address.
    const std::string rig = upper(row.Rig);
    // Applies only when the rig text begins with IC-7300 or IC-7610, in any case. The changed
    // address lives only in memory until a later save writes it.
    if ((row.CIVAddress.empty() || upper(row.CIVAddress) == "94") &&
        (rig.rfind("IC-7300", 0) == 0 || rig.rfind("IC-7610", 0) == 0))
      row.CIVAddress = "94h";
    current = row;
  }
  sqlite3_finalize(st);
}

std::string catSave(const catSettings& s) {
  // Ensures the database has been opened before it is checked below.
  catLoad();
  // Rig, port and CI-V text are stored without checks; only the numeric and choice fields are
  // validated.
  if (s.Baud < 300 || s.Baud > 921600) return "invalid baud rate";
  if (s.DataBits < 5 || s.DataBits > 8) return "invalid data bits";
  if (s.StopBits != 1 && s.StopBits != 2) return "invalid stop bits";
  if (s.Parity != "None" && s.Parity != "Even" && s.Parity != "Odd") return "invalid parity";
  if (s.Handshake != "None" && s.Handshake != "RTS/CTS" && s.Handshake != "XON/XOFF")
    return "invalid handshake";
  // Validation comes first, so bad input reports its own error even when the database is
  // unavailable.
  if (!database) return "CAT settings database unavailable";
  sqlite3_stmt* st = nullptr;
  // An upsert on id 1, so the table never holds more than one row.
  if (sqlite3_prepare_v2(
          database,
          "INSERT INTO cat_settings(id,rig,port,baud,data_bits,parity,stop_bits,handshake,"
          "civ_address,dtr,rts) VALUES(1,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET "
          "rig=excluded.rig,port=excluded.port,baud=excluded.baud,data_bits=excluded.data_bits,"
          "parity=excluded.parity,stop_bits=excluded.stop_bits,handshake=excluded.handshake,"
          "civ_address=excluded.civ_address,dtr=excluded.dtr,rts=excluded.rts",
          -1, &st, nullptr) != SQLITE_OK) {
    std::string error = sqlite3_errmsg(database);
    sqlite3_finalize(st);
    return error;
  }
  // SQLITE_TRANSIENT makes SQLite copy each string before the call returns.
  sqlite3_bind_text(st, 1, s.Rig.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, s.Port.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 3, s.Baud);
  sqlite3_bind_int64(st, 4, s.DataBits);
  sqlite3_bind_text(st, 5, s.Parity.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 6, s.StopBits);
  sqlite3_bind_text(st, 7, s.Handshake.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 8, s.CIVAddress.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(st, 9, s.DTR ? 1 : 0);
  sqlite3_bind_int(st, 10, s.RTS ? 1 : 0);
  const int rc = sqlite3_step(st);
  std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(database);
  sqlite3_finalize(st);
  // The in-memory value changes only after the row is written.
  if (error.empty()) current = s;
  return error;
}

bool catStoreOpen() {
  return database != nullptr;
}

// Uses the handle as it is; the reset handler checks catStoreOpen first. current is left untouched
// here.
std::string catDeleteStored() {
  char* message = nullptr;
  if (sqlite3_exec(database, "DELETE FROM cat_settings WHERE id=1", nullptr, nullptr, &message) ==
      SQLITE_OK)
    return "";
  // The message from sqlite3_exec is preferred and then freed; otherwise the handle's last error
  // is used.
  std::string error = message ? message : sqlite3_errmsg(database);
  sqlite3_free(message);
  return error;
}

// A reference to the shared value; read and change it only while holding catLock.
catSettings& catCurrent() {
  return current;
}

} // namespace tav
