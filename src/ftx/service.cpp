/*
 * Serves the FT8 and FT4 decode endpoints and the licence text. Each decode request is checked for
 * method, content type and origin, and must then take the one decoder token shared by both routes;
 * a guard gives the token back on every later return. The body is checked as float32 samples of
 * the mode's length and range, decoded, and answered as a JSON list of messages.
 */
#include "ftx/service.h"

#include "ftx/decode.h"
#include "server/builtin_files.h"
#include "server/replies.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tav {

namespace {

std::atomic<bool> decoderBusy{false};

struct slotBounds {
  std::string mode; // "FT8" or "FT4"
  std::size_t fewestSamples;
  std::size_t mostSamples;
};

// Whole numbers are written without a fraction (1000, not 1000.0); everything else with
// the shortest text that reads back as the same double.
nlohmann::json jsonNumber(double value) {
  // Only whole values below 2^53 in magnitude become integers: 1000.0 is written as 1000, while
  // 728.125 and -0.24 stay doubles.
  if (std::trunc(value) == value && std::fabs(value) < 9007199254740992.0)
    return static_cast<std::int64_t>(value);
  return value;
}

// Gives the token back however the handler ends.
struct heldDecoder {
  ~heldDecoder() { ftxDecoderGiveBack(); }
};

void decodeHandler(const slotBounds& bounds, const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST") {
    res.status = 405;
    return;
  }
  // The match is exact, so a type with parameters added is refused with 415.
  if (req.get_header_value("Content-Type") != "application/octet-stream") {
    replyError(res, 415, "Expected float32 PCM");
    return;
  }
  // Checked before the token is taken, so refused requests never hold it.
  if (!requireExactOrigin(req, res)) return;
  if (!ftxDecoderTryTake()) {
    replyError(res, 429, "Decoder busy");
    return;
  }
  heldDecoder held;

  const std::string& body = req.body;
  // The body must be whole 4-byte samples within the mode's bounds: 156000 to 180000 samples (13
  // to 15 s at 12 kHz) for FT8, and 60000 to 90000 (5 to 7.5 s) for FT4.
  if (body.size() > bounds.mostSamples * 4 || body.size() % 4 != 0 ||
      body.size() < bounds.fewestSamples * 4) {
    replyError(res, 400,
               "Invalid " + bounds.mode + " slot length (12000 Hz mono float32 PCM required)");
    return;
  }
  static_assert(std::endian::native == std::endian::little,
                "the body is little-endian float32, copied as it is");
  std::vector<float> samples(body.size() / 4);
  std::memcpy(samples.data(), body.data(), body.size());
  // A single non-finite or out-of-range sample rejects the whole slot.
  for (float s : samples) {
    if (!std::isfinite(s) || s < -1.0f || s > 1.0f) {
      replyError(res, 400, "Invalid PCM sample");
      return;
    }
  }

  // These bounds lie inside DecodeMode's own, so its length check does not reject the slot.
  const auto messages = ftx::DecodeMode(samples, bounds.mode);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& m : messages) {
    list.push_back({{"text", m.Text},
                    {"frequency", jsonNumber(m.Frequency)},
                    {"offset", jsonNumber(m.Offset)},
                    {"score", m.Score}});
  }
  replyJSON(res, nlohmann::json{{"messages", list}});
}

std::string licenceText() {
  // A missing file leaves its part empty, but the headings are still written.
  const auto own = builtinFile("assets/licenses/ftx-decoder.txt");
  const auto kiss = builtinFile("assets/licenses/kissfft-bsd-3-clause.txt");
  std::string text = "tav-OS FT8/FT4 decoder\n\n";
  text += own.value_or("");
  text += "\nKISS FFT\n\n";
  text += kiss.value_or("");
  return text;
}

} // namespace

bool ftxDecoderTryTake() {
  bool expected = false;
  return decoderBusy.compare_exchange_strong(expected, true);
}

void ftxDecoderGiveBack() {
  decoderBusy.store(false);
}

void registerFTXLicenses(Router& router) {
  router.handle("/ft4/licenses", [](const httplib::Request&, httplib::Response& res) {
    // Built on the first request and reused afterwards.
    static const std::string text = licenceText();
    res.status = 200;
    res.set_content(text, "text/plain; charset=utf-8");
  });
}

void registerFTXDecode(Router& router) {
  const slotBounds ft4{"FT4", 60000, ftx::ft4MostSamples};
  const slotBounds ft8{"FT8", 156000, ftx::ft8MostSamples};
  router.handle("/ft4/decode", [ft4](const httplib::Request& req, httplib::Response& res) {
    decodeHandler(ft4, req, res);
  });
  router.handle("/ft8/decode", [ft8](const httplib::Request& req, httplib::Response& res) {
    decodeHandler(ft8, req, res);
  });
}

} // namespace tav
