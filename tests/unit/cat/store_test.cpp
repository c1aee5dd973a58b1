// The CAT settings in a real SQLite file: creation, migration of older tables, the CI-V
// address of older Icom rows, validation and the upsert.
#include "cat/hamlib.h"
#include "cat/settings.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace tav {
namespace {

// The lock member takes catLock when the fixture is built and holds it until the fixture is
// destroyed, so store state is never touched concurrently during a test. SetUp points the store at
// a new temporary file before resetting it, so every test starts from an empty database.
class CatStore : public ::testing::Test {
protected:
  std::filesystem::path dir;
  std::unique_lock<std::mutex> lock{catLock};

  void SetUp() override {
    char templ[] = "/tmp/tav-store-XXXXXX";
    dir = mkdtemp(templ);
    catSetDatabasePath(dir / "tav-os-tv-channels.sqlite");
    catResetStoreForTests();
  }
  void TearDown() override {
    catResetStoreForTests();
    std::filesystem::remove_all(dir);
  }
  // exec opens a separate raw SQLite connection to the same file, so tests can seed or inspect
  // tables behind the store's back. A failing statement prints SQLite's error text.
  void exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "tav-os-tv-channels.sqlite").c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
    sqlite3_free(err);
    sqlite3_close(db);
  }
  // Loads as a fresh process would.
  catSettings reload() {
    catResetStoreForTests();
    catLoad();
    return catCurrent();
  }
};

// The final SELECT fails unless load created the table with the newer columns.
TEST_F(CatStore, FreshDatabaseGivesTheBuiltInDefaults) {
  catLoad();
  EXPECT_EQ(catSettingsJSON(catCurrent()).dump(),
            R"({"rig":"","port":"","baud":9600,"dataBits":8,"parity":"None","stopBits":1,)"
            R"("handshake":"None","civAddress":"","dtr":false,"rts":false})");
  EXPECT_TRUE(catStoreOpen());
  exec("SELECT civ_address, dtr, rts FROM cat_settings"); // the table exists, migrated
}

// The table lacks civ_address, dtr and rts. Loading must add them, and the old row then reads an
// empty address and false for both lines.
TEST_F(CatStore, OlderTableGainsTheNewColumns) {
  exec("CREATE TABLE cat_settings (id INTEGER PRIMARY KEY CHECK(id=1), rig TEXT NOT NULL, port "
       "TEXT NOT NULL, baud INTEGER NOT NULL, data_bits INTEGER NOT NULL, parity TEXT NOT NULL, "
       "stop_bits INTEGER NOT NULL, handshake TEXT NOT NULL);"
       "INSERT INTO cat_settings VALUES(1,'2014','COM4',57600,8,'None',2,'RTS/CTS');");
  catSettings s = reload();
  EXPECT_EQ(s.Rig, "2014");
  EXPECT_EQ(s.Port, "COM4");
  EXPECT_EQ(s.Baud, 57600);
  EXPECT_EQ(s.StopBits, 2);
  EXPECT_EQ(s.Handshake, "RTS/CTS");
  EXPECT_EQ(s.CIVAddress, "");
  EXPECT_FALSE(s.DTR);
  EXPECT_FALSE(s.RTS);
}

// An empty address on a matching Icom rig name gets "94h", whatever the letter case of the name,
// and a bare "94" gains its suffix. Addresses that already have one keep their letter case, and
// the numeric rig "3073" and "IC-705" stay empty.
TEST_F(CatStore, OlderIcomRowsGetTheirCIVAddress) {
  struct Case {
    const char* rig;
    const char* stored;
    const char* read;
  } cases[] = {{"IC-7300", "", "94h"},    {"IC-7300", "94", "94h"},  {"ic-7610 usb", "", "94h"},
               {"IC-7300", "88h", "88h"}, {"IC-7300", "94H", "94H"}, {"3073", "", ""},
               {"IC-705", "", ""}};
  for (const auto& c : cases) {
    // catLoad runs first so the table, with civ_address, exists before the INSERT; the upsert then
    // replaces the single row on each round.
    catLoad();
    exec(std::string("INSERT INTO cat_settings(id,rig,port,baud,data_bits,parity,stop_bits,"
                     "handshake,civ_address) VALUES(1,'") +
         c.rig + "','COM3',19200,8,'None',1,'None','" + c.stored +
         "') ON CONFLICT(id) DO UPDATE SET rig=excluded.rig, civ_address=excluded.civ_address");
    EXPECT_EQ(reload().CIVAddress, c.read) << c.rig << " / " << c.stored;
  }
}

// Only the first failing field is reported, in the order baud, data bits, stop bits, parity,
// handshake. Baud must lie in 300..921600, and parity and handshake must match exactly, so "none"
// and "RTS/cts" fail. Rig and Port text is not checked.
TEST_F(CatStore, SaveValidatesInOrderThenUpserts) {
  struct Case {
    long long baud, dataBits, stopBits;
    const char* parity;
    const char* handshake;
    const char* error;
  } cases[] = {
      {299, 4, 3, "none", "x", "invalid baud rate"},
      {921601, 8, 1, "None", "None", "invalid baud rate"},
      {9600, 9, 3, "none", "x", "invalid data bits"},
      {9600, 8, 3, "none", "x", "invalid stop bits"},
      {9600, 8, 2, "none", "x", "invalid parity"},
      {9600, 8, 2, "Odd", "RTS/cts", "invalid handshake"},
      {300, 5, 1, "Even", "XON/XOFF", ""},
      {921600, 8, 2, "Odd", "RTS/CTS", ""},
  };
  for (const auto& c : cases) {
    catSettings s;
    s.Rig = "any text; stored as it comes";
    s.Port = "COM1; rm -rf /";
    s.Baud = c.baud;
    s.DataBits = c.dataBits;
    s.StopBits = c.stopBits;
    s.Parity = c.parity;
    s.Handshake = c.handshake;
    s.CIVAddress = "94h";
    s.DTR = true;
    // An empty string means the save succeeded.
    EXPECT_EQ(catSave(s), c.error) << c.baud;
    if (!*c.error) {
      EXPECT_EQ(catCurrent(), s);
      // Reloading from the file must give back the same settings that the live copy holds.
      EXPECT_EQ(reload(), s) << "what was saved reads back";
    }
  }
}

TEST_F(CatStore, DeleteLeavesDefaultsForTheNextStart) {
  catSettings s;
  s.Rig = "3073";
  s.Port = "COM3";
  ASSERT_EQ(catSave(s), "");
  ASSERT_EQ(catDeleteStored(), "");
  EXPECT_EQ(reload(), catSettings{});
}

// The folder does not exist, so the file cannot be opened: loading falls back to the defaults and
// saving returns an error.
TEST_F(CatStore, UnopenableDatabaseRefusesSaves) {
  catSetDatabasePath(dir / "no-such-folder" / "db.sqlite");
  catResetStoreForTests();
  catLoad();
  EXPECT_FALSE(catStoreOpen());
  EXPECT_EQ(catCurrent(), catSettings{});
  EXPECT_EQ(catSave(catSettings{}), "CAT settings database unavailable");
}

} // namespace
} // namespace tav
