/*
 * Gives each serial device present a stable COM number remembered in a tab-separated text file.
 * presentDevices gathers devices from /dev/serial/by-id, from USB and built-in UART nodes in /dev
 * not already reached through a by-id link, and from the extra-devices variable; serialPorts
 * matches them against the map from loadNames, numbers new ones and writes the map back only when
 * it grew. namesGuard serialises every use of the file and of its override path.
 */
#include "platform/serial_ports.h"

#include "platform/data_dir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace tav {

namespace fs = std::filesystem;

namespace {

std::mutex namesGuard;
fs::path nameFileOverride;

fs::path nameFile() {
  if (!nameFileOverride.empty()) return nameFileOverride;
  return dataDirectory() / "tav-os-com-ports.txt";
}

// COM number → device path, as remembered.
std::map<unsigned long, std::string> loadNames(const fs::path& file) {
  std::map<unsigned long, std::string> names;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto tab = line.find('\t');
    // A line needs "COM", at least one digit, then a tab and the device, as in COM12, a tab,
    // /dev/ttyUSB0; tab < 4 rejects "COM" followed straight by a tab, so number is never empty.
    if (tab == std::string::npos || tab < 4 || line.compare(0, 3, "COM") != 0) continue;
    const std::string number = line.substr(3, tab - 3);
    // Leading zeros and more than nine digits are rejected, so each number has one spelling and
    // stoul cannot overflow.
    if (number[0] == '0' || number.size() > 9 ||
        !std::all_of(number.begin(), number.end(), ::isdigit))
      continue;
    names[std::stoul(number)] = line.substr(tab + 1);
  }
  return names;
}

void saveNames(const fs::path& file, const std::map<unsigned long, std::string>& names) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // The list goes to a temporary file that is then renamed over the old one, so a reader sees
  // either the old list or the new one whole.
  const fs::path temp = file.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    for (const auto& [number, device] : names)
      out << "COM" << number << '\t' << device << '\n';
    if (!out) return;
  }
  fs::rename(temp, file, ec);
}

bool isCharacterDevice(const fs::path& p) {
  std::error_code ec;
  return fs::is_character_file(p, ec);
}

// Built-in UARTs are listed by the kernel whether or not hardware is there; only those
// with a known UART type exist.
bool uartPresent(const std::string& ttyName) {
  std::ifstream type("/sys/class/tty/" + ttyName + "/type");
  int value = 0;
  // A missing file, unreadable text or a type of 0 counts as absent.
  return (type >> value) && value != 0;
}

std::vector<std::string> presentDevices() {
  std::vector<std::string> devices;
  std::set<fs::path> covered; // kernel devices already listed through a stable link
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/dev/serial/by-id", ec)) {
    // Each link is resolved to its kernel node, such as /dev/ttyUSB0, so the /dev scan below skips
    // nodes already listed under their stable name.
    auto target = fs::canonical(entry.path(), ec);
    if (ec || !isCharacterDevice(target)) continue;
    devices.push_back(entry.path().string());
    covered.insert(target);
  }
  for (const auto& entry : fs::directory_iterator("/dev", ec)) {
    const std::string name = entry.path().filename().string();
    const bool usb = name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
    const bool uart = name.rfind("ttyS", 0) == 0 && name.size() > 4 && uartPresent(name);
    if ((usb || uart) && isCharacterDevice(entry.path()) && !covered.count(entry.path()))
      devices.push_back(entry.path().string());
  }
  if (const char* extra = std::getenv(extraSerialDevicesVariable)) {
    std::stringstream list(extra);
    std::string path;
    while (std::getline(list, path, ':'))
      if (!path.empty() && isCharacterDevice(path)) devices.push_back(path);
  }
  std::sort(devices.begin(), devices.end());
  // Removes exact duplicates, such as one device named both by the /dev scan and in the variable.
  devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
  return devices;
}

} // namespace

void setSerialNameFile(const fs::path& file) {
  std::lock_guard lock(namesGuard);
  nameFileOverride = file;
}

std::vector<SerialPort> serialPorts() {
  const auto devices = presentDevices();
  std::lock_guard lock(namesGuard);
  const fs::path file = nameFile();
  auto names = loadNames(file);
  std::map<std::string, unsigned long> byDevice;
  for (const auto& [number, device] : names)
    byDevice.emplace(device, number);

  bool changed = false;
  std::vector<SerialPort> ports;
  for (const auto& device : devices) {
    auto known = byDevice.find(device);
    unsigned long number;
    if (known != byDevice.end()) {
      number = known->second;
    } else {
      // With COM1 and COM3 remembered, a new device gets COM2 and the next new one COM4.
      number = 1; // the lowest number never given out, as Windows does
      while (names.count(number))
        ++number;
      names[number] = device;
      byDevice[device] = number;
      changed = true;
    }
    ports.push_back({"COM" + std::to_string(number), device});
  }
  // The file is rewritten only when a device received a new number.
  if (changed) saveNames(file, names);
  // Sorting is by text, so COM10 comes before COM2.
  std::sort(ports.begin(), ports.end(),
            [](const SerialPort& a, const SerialPort& b) { return a.name < b.name; });
  return ports;
}

std::string serialDeviceFor(const std::string& comName) {
  // Four characters at least leave one digit after "COM"; the name is upper-cased first, so "com7"
  // finds COM7.
  if (comName.size() < 4) return "";
  std::string upper = comName;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  if (upper.compare(0, 3, "COM") != 0) return "";
  const std::string number = upper.substr(3);
  if (number[0] == '0' || !std::all_of(number.begin(), number.end(), ::isdigit) ||
      number.size() > 9)
    return "";
  std::lock_guard lock(namesGuard);
  auto names = loadNames(nameFile());
  auto found = names.find(std::stoul(number));
  return found == names.end() ? "" : found->second;
}

} // namespace tav

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tav {

bool serialHasControlLines(const std::string& device) {
  struct stat st {};
  // A path that cannot be examined or is not a character device is taken to have control lines.
  if (stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return true;
  // Unix98 pseudo-terminal slaves use majors 136-143.
  const unsigned m = major(st.st_rdev);
  return m < 136 || m > 143;
}

} // namespace tav
