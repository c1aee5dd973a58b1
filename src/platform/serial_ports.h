// The machine's serial ports under Windows-style names: every serial device gets a
// COM<n> name the first time it is seen and keeps it (remembered in a small file in the
// data directory), like Windows' serial device map.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tav {

struct SerialPort {
  std::string name;   // "COM3"
  std::string device; // the device path, e.g. /dev/serial/by-id/usb-... or /dev/ttyUSB0
};

// The environment variable that adds serial devices (paths separated by ":"), for
// pseudo-terminals that stand in for radios.
inline constexpr const char* extraSerialDevicesVariable = "TAVOS_EXTRA_SERIAL_DEVICES";

// The serial devices present now, each with its COM name, sorted by name as text.
std::vector<SerialPort> serialPorts();

// The device path remembered for a COM name (any letter case); empty when unknown.
std::string serialDeviceFor(const std::string& comName);

// The file where COM names are remembered (tests point it elsewhere).
void setSerialNameFile(const std::filesystem::path& file);

} // namespace tav

namespace tav {

// A pseudo-terminal has no modem control lines: DTR and RTS cannot be driven on it.
bool serialHasControlLines(const std::string& device);

} // namespace tav
