// The per-user value store: one file under $XDG_CONFIG_HOME/tav-OS, replaced atomically.
#include "platform/user_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class UserStore : public ::testing::Test {
protected:
  fs::path home;
  // Each test gets its own folder, named by process and test so that parallel runs never share a
  // store, and XDG_CONFIG_HOME points the store there.
  void SetUp() override {
    home = fs::temp_directory_path() /
           ("tav-user-store-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(home); }
  fs::path file() const { return home / "tav-OS" / "user-store.json"; }
  // Puts raw text in the store file, creating tav-OS first, to stage stores that the code under
  // test did not write.
  void writeFile(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
};

TEST_F(UserStore, FollowsTheConfigFolderAndFallsBackToHome) {
  EXPECT_EQ(tav::userConfigDir(), home / "tav-OS");
  // A relative XDG_CONFIG_HOME is ignored, and the folder falls back to $HOME/.config.
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(tav::userConfigDir(), home / ".config" / "tav-OS");
}

TEST_F(UserStore, MissingOrMalformedStoresReadEmpty) {
  EXPECT_TRUE(tav::readUserValues("Software\\tav-OS\\Legal").empty());
  // Cases: empty, truncated, a non-object, a non-object under the key, and an object holding a
  // negative or a string value. Each one makes the whole key read as empty, not only the bad
  // entries.
  for (const char* text : {"", "{", "[1,2]", "{\"Software\\\\tav-OS\\\\Legal\": 5}",
                           "{\"Software\\\\tav-OS\\\\Legal\": {\"A\": -1, \"B\": \"1\"}}"}) {
    writeFile(text);
    EXPECT_TRUE(tav::readUserValues("Software\\tav-OS\\Legal").empty()) << text;
  }
}

TEST_F(UserStore, WritesMergeUnderTheKeyAndLeaveNoTemporaryFile) {
  // The second write to K replaces B and keeps A. The value 4294967295 checks that the top of the
  // 32-bit range survives the round trip.
  ASSERT_TRUE(tav::writeUserValues("K", {{"A", 1}, {"B", 0}}).ok());
  ASSERT_TRUE(tav::writeUserValues("K", {{"B", 7}}).ok());
  ASSERT_TRUE(tav::writeUserValues("Other", {{"C", 4294967295u}}).ok());
  EXPECT_EQ(tav::readUserValues("K"), (tav::UserValues{{"A", 1}, {"B", 7}}));
  EXPECT_EQ(tav::readUserValues("Other"), (tav::UserValues{{"C", 4294967295u}}));
  std::size_t files = 0;
  // Counting every entry in tav-OS shows that no temporary file from the replace is left behind.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file().parent_path()))
    ++files;
  EXPECT_EQ(files, 1u) << "a temporary file was left beside the store";
  std::stringstream text;
  text << std::ifstream(file()).rdbuf();
  EXPECT_TRUE(nlohmann::json::accept(text.str()));
}

TEST_F(UserStore, AMalformedStoreIsReplacedByTheNextWrite) {
  writeFile("not json at all");
  ASSERT_TRUE(tav::writeUserValues("K", {{"A", 1}}).ok());
  EXPECT_EQ(tav::readUserValues("K"), (tav::UserValues{{"A", 1}}));
}

TEST_F(UserStore, AFolderThatCannotBeMadeFailsAndKeepsNothingHalfWritten) {
  // A plain file named tav-OS stops the folder from being created. The error must name it, and
  // nothing may be readable afterwards.
  std::ofstream(home / "tav-OS") << "a file where the folder should be";
  auto result = tav::writeUserValues("K", {{"A", 1}});
  EXPECT_FALSE(result.ok());
  EXPECT_NE(result.error.find("tav-OS"), std::string::npos) << result.error;
  EXPECT_TRUE(tav::readUserValues("K").empty());
}

} // namespace
