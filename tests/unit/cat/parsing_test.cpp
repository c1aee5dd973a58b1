// What the program reads from Hamlib's tools and what it asks of the daemon.
#include "cat/hamlib.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

// Model numbers below 1000 are dropped, so NET rigctl (2) and Zeta (9) are missing, as are the
// header and the garbage line. Each name is the maker and the model joined by one space. The two
// Acme rows named ZETA and zeta differ only in case, and their order comes from comparing "10010"
// and "9000" as text, where '1' sorts before '9'.
TEST(HamlibCatalogue, KeepsModelsFromThousandUpAndOrdersByNameThenIdText) {
  // The columns are separated by runs of spaces, and a model name may itself hold a space, as "NET
  // rigctl" shows.
  const std::string listing =
      " Rig #  Mfg                    Model                   Version         Status      Macro\n"
      "     2  Hamlib                 NET rigctl              20230106.0      Stable      "
      "RIG_MODEL_NETRIGCTL\n"
      "  3073  Icom                   IC-7300                 20230109.10     Stable      "
      "RIG_MODEL_IC7300\n"
      "     9  Acme                   Zeta                    1.0             Alpha       "
      "RIG_MODEL_Z9\n"
      " 10010  Acme                   ZETA                    1.0             Alpha       "
      "RIG_MODEL_Z10010\n"
      "  2014  Kenwood                TS-2000                 20230109.0      Stable      "
      "RIG_MODEL_TS2000\n"
      "  1040  Yaesu                  FTDX-101D               20230109.17     Stable      "
      "RIG_MODEL_FTDX101D\n"
      "  9000  Acme                   zeta                    1.0             Alpha       "
      "RIG_MODEL_Z9000\n"
      "garbage line\n";
  const auto rigs = hamlibParseRigs(listing);
  // Collecting (ID, name) pairs lets one EXPECT_EQ compare both the content and the order.
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& r : rigs)
    got.emplace_back(r.ID, r.Name);
  // "10010" sorts before "9000" as text; model 9 and the header are left out.
  const std::vector<std::pair<std::string, std::string>> want = {{"10010", "Acme ZETA"},
                                                                 {"9000", "Acme zeta"},
                                                                 {"3073", "Icom IC-7300"},
                                                                 {"2014", "Kenwood TS-2000"},
                                                                 {"1040", "Yaesu FTDX-101D"}};
  EXPECT_EQ(got, want);
}

// The expected values show that STRENGTH alone in the Get level section makes the meter available
// with a zero raw range. A RAWSTR range counts only in that section and only when its minimum is
// below its maximum, so 5..5 is refused and its numbers are not kept. Anything listed under Set
// level, or text with no Get level section at all, gives no meter.
TEST(HamlibMeter, CapabilitiesFromTheGetLevelSection) {
  struct Case {
    const char* caps;
    bool available;
    double rawMin, rawMax;
  } cases[] = {
      {"Get level: AF(0..1/0.1) RAWSTR(0..255/0) STRENGTH(0..60/0) \nSet level: AF(0..1/0.1)\n",
       true, 0, 255},
      {"Get level: RAWSTR(-10.5..20/0) \nSet level:\n", true, -10.5, 20},
      {"Get level: AF(0..1/0.1) STRENGTH(0..60/0) \nSet level: RAWSTR(0..255/0)\n", true, 0, 0},
      {"Get level: RAWSTR(5..5/0) \nSet level:\n", false, 0, 0},
      {"Get level: AF(0..1/0.1) \nSet level: STRENGTH(0..60/0)\n", false, 0, 0},
      {"Set level: STRENGTH(0..60/0)\n", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto got = hamlibParseMeterCapabilities(c.caps);
    // Streaming the capability text names the failing case in the output.
    EXPECT_EQ(got.available, c.available) << c.caps;
    EXPECT_EQ(got.rawMin, c.rawMin) << c.caps;
    EXPECT_EQ(got.rawMax, c.rawMax) << c.caps;
  }
}

// Each entry is a name line followed by tab-indented "Default: x, Value: y" lines, and the value
// after "Value:" is what is used. The "model:" text is ignored: Rig comes from the ID passed in,
// and Port is never filled.
TEST(HamlibDefaults, EntriesOverrideTheBuiltInSettings) {
  const std::string config = "model: IC-7300\n"
                             "serial_speed: \"Serial port baud rate\"\n"
                             "\tDefault: 0, Value: 115200\n"
                             "\tValue: 300\n" // only an entry's first value counts
                             "data_bits: \"Serial port data bits\"\n"
                             "\tDefault: 8, Value: 7\n"
                             "stop_bits: \"Serial port stop bits\"\n"
                             "\tDefault: 1, Value: 2\n"
                             "serial_parity: \"Serial port parity\"\n"
                             "\tDefault: None, Value: Even\n"
                             "serial_handshake: \"Serial port handshake\"\n"
                             "\tDefault: None, Value: Hardware\n"
                             "rts_state: \"RTS\"\n"
                             "\tDefault: Unset, Value: ON\n"
                             "dtr_state: \"DTR\"\n"
                             "\tDefault: Unset, Value: OFF\n"
                             "civaddr: \"Transceiver's CI-V address\"\n"
                             "\tDefault: 0, Value: 148\n";
  catSettings s = hamlibParseDefaults("3073", config);
  EXPECT_EQ(s.Rig, "3073");
  EXPECT_EQ(s.Port, "");
  EXPECT_EQ(s.Baud, 115200);
  EXPECT_EQ(s.DataBits, 7);
  EXPECT_EQ(s.StopBits, 2);
  EXPECT_EQ(s.Parity, "Even");
  // The daemon's "Hardware" becomes the program's own "RTS/CTS" spelling.
  EXPECT_EQ(s.Handshake, "RTS/CTS");
  EXPECT_TRUE(s.RTS);
  EXPECT_FALSE(s.DTR);
  // The decimal 148 is written back as hex with an h suffix: 148 = 9*16 + 4, so it reads "94h".
  EXPECT_EQ(s.CIVAddress, "94h");
}

// Each value here fails a check and leaves the field at its built-in value. CI-V 0 and 256 lie
// outside one byte, apart from 0. "none" fails because parity must match "None" exactly. "RTS" is
// not a handshake name, and "Unset" does not change RTS.
TEST(HamlibDefaults, UnusableValuesLeaveTheDefaults) {
  struct Case {
    const char* entry;
    const char* value;
  } cases[] = {{"civaddr", "0"},          {"civaddr", "256"},        {"data_bits", "9"},
               {"stop_bits", "3"},        {"serial_speed", "0"},     {"serial_speed", "fast"},
               {"serial_parity", "Mark"}, {"serial_parity", "none"}, {"serial_handshake", "RTS"},
               {"rts_state", "Unset"}};
  // A default-constructed catSettings holds the built-in values that unusable entries must leave
  // in place.
  const catSettings builtIn;
  for (const auto& c : cases) {
    const std::string config =
        std::string(c.entry) + ": \"x\"\n\tDefault: 0, Value: " + c.value + "\n";
    catSettings s = hamlibParseDefaults("2014", config);
    // Rig is cleared because the parser always sets it to the ID passed in, and only the other
    // fields should match the defaults.
    s.Rig.clear();
    EXPECT_EQ(s, builtIn) << c.entry << "=" << c.value;
  }
  // A Value line with no Default part still counts, and the daemon's "XONXOFF" maps to "XON/XOFF".
  EXPECT_EQ(hamlibParseDefaults("2014", "serial_handshake: \"h\"\n\tValue: XONXOFF\n").Handshake,
            "XON/XOFF");
}

TEST(HamlibDaemon, ArgumentsInOrderWithTheConfigurationText) {
  catSettings s;
  s.Rig = "3073";
  s.Port = "com3";
  s.Baud = 19200;
  s.Handshake = "RTS/CTS";
  s.Parity = "Odd";
  s.StopBits = 2;
  s.DataBits = 7;
  s.RTS = true;
  s.CIVAddress = "94h";
  const std::vector<std::string> want = {
      "-m",
      "3073",
      "-r",
      "/dev/ttyUSB0",
      "-s",
      "19200",
      "-T",
      "127.0.0.1",
      "-t",
      "4532",
      "-C",
      "data_bits=7,stop_bits=2,serial_parity=Odd,serial_handshake=Hardware,rts_state=ON,"
      "dtr_state=OFF",
      "-c",
      "148"};
  EXPECT_EQ(hamlibDaemonArguments(s, 4532, "/dev/ttyUSB0", true), want);

  // Without modem control lines DTR and RTS stay untouched.
  s.CIVAddress.clear();
  s.Handshake = "XON/XOFF";
  // With an empty CI-V address the "-c" pair is left out, which leaves 12 arguments, and index 11
  // is the -C text.
  auto args = hamlibDaemonArguments(s, 4532, "/dev/pts/3", false);
  ASSERT_EQ(args.size(), 12u);
  EXPECT_EQ(args[11], "data_bits=7,stop_bits=2,serial_parity=Odd,serial_handshake=XONXOFF,"
                      "rts_state=Unset,dtr_state=Unset");
}

// The text is read as hexadecimal, with an optional h or H suffix and leading zeros allowed, so
// "94" is 148 as well. A "0x" prefix, values above FF, a bare suffix, empty text and non-hex
// digits all give no number.
TEST(HamlibDaemon, CIVAddressForms) {
  struct Case {
    const char* text;
    std::optional<unsigned> number;
  } cases[] = {{"94h", 148u},         {"94H", 148u},       {"94", 148u},
               {"0094", 148u},        {"FF", 255u},        {"0x94", std::nullopt},
               {"100", std::nullopt}, {"h", std::nullopt}, {"", std::nullopt},
               {"9G", std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(hamlibCIVNumber(c.text), c.number) << c.text;
}

// STRENGTH readings map onto 0..255 with clamping: -54 and below give 0, 0 gives 191, and 60 and
// above give 255. So -27, halfway up the lower span, gives 96. RAWSTR is scaled from
// rawMin..rawMax onto 0..255: 10 in 0..20 gives 128, 300 clamps to 255, and an empty range such as
// 5..5 gives 0.
TEST(HamlibSignal, WorkedLevels) {
  struct Case {
    const char* level;
    double reading, rawMin, rawMax;
    unsigned want;
  } cases[] = {
      {"STRENGTH", -54, 0, 0, 0},  {"STRENGTH", -60, 0, 0, 0},   {"STRENGTH", 0, 0, 0, 191},
      {"STRENGTH", 20, 0, 0, 213}, {"STRENGTH", 60, 0, 0, 255},  {"STRENGTH", 80, 0, 0, 255},
      {"STRENGTH", -27, 0, 0, 96}, {"RAWSTR", 120, 0, 255, 120}, {"RAWSTR", 300, 0, 255, 255},
      {"RAWSTR", 10, 0, 20, 128},  {"RAWSTR", 10, 5, 5, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hamlibSignalLevel(c.level, c.reading, c.rawMin, c.rawMax), c.want)
        << c.level << " " << c.reading;
}

} // namespace
} // namespace tav
