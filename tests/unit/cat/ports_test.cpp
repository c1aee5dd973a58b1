// COM names for serial devices: given once, kept across runs, listed in text order.
#include "platform/serial_ports.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tav {
namespace {

// The names file holds one "name<TAB>device" entry per line, and the COM0 and LPT1 entries are
// ignored. COM3 stays reserved although its device is absent. Extra devices come colon-separated
// from the environment, and a path that does not exist gets no name.
TEST(SerialPorts, NamesAreRememberedAndSortedAsText) {
  char templ[] = "/tmp/tav-ports-XXXXXX";
  // mkdtemp rewrites the XXXXXX in templ in place, giving the test a directory of its own for the
  // names file.
  const std::filesystem::path dir = mkdtemp(templ);
  const auto file = dir / "com-ports.txt";
  // Earlier runs gave COM3 and COM12 away; COM12's device is present again.
  std::ofstream(file) << "COM3\t/dev/gone\nCOM12\t/dev/zero\nCOM0\t/dev/bad\nLPT1\t/dev/lp0\n";
  setSerialNameFile(file);
  setenv(extraSerialDevicesVariable, "/dev/zero:/dev/null:/no/such/device", 1);

  auto find = [](const std::vector<SerialPort>& ports, const std::string& device) {
    for (const auto& p : ports)
      if (p.device == device) return p.name;
    return std::string();
  };
  const auto first = serialPorts();
  EXPECT_EQ(find(first, "/dev/zero"), "COM12");
  EXPECT_EQ(find(first, "/dev/null"), "COM1") << "the lowest number never given out";
  EXPECT_EQ(find(first, "/no/such/device"), "");
  // Sorting is by plain text, so COM12 comes before COM3.
  EXPECT_TRUE(
      std::is_sorted(first.begin(), first.end(), [](auto& a, auto& b) { return a.name < b.name; }));

  // A second listing must reuse the name given before, which shows the new entry was written to
  // the file.
  const auto again = serialPorts();
  EXPECT_EQ(find(again, "/dev/null"), "COM1");
  // Lookup ignores case and still returns a remembered device that is now absent. Names with a
  // zero number, another prefix, no number, trailing text or a number too large all give an empty
  // result.
  EXPECT_EQ(serialDeviceFor("com12"), "/dev/zero");
  EXPECT_EQ(serialDeviceFor("COM3"), "/dev/gone");
  for (const char* name : {"COM0", "LPT1", "COM", "COM1;x", "COM99999999999999999999"})
    EXPECT_EQ(serialDeviceFor(name), "") << name;

  unsetenv(extraSerialDevicesVariable);
  std::filesystem::remove_all(dir);
}

// Only the pseudo-terminal is reported without control lines; even /dev/null counts as having
// them.
TEST(SerialPorts, PseudoTerminalsHaveNoControlLines) {
  EXPECT_TRUE(serialHasControlLines("/dev/null"));
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // grantpt and unlockpt must run before the slave device named by ptsname can be opened.
  grantpt(master);
  unlockpt(master);
  EXPECT_FALSE(serialHasControlLines(ptsname(master)));
  close(master);
}

} // namespace
} // namespace tav
