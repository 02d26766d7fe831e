/*
 * Turns what is known of a serial adapter into one line of text, and a USB id into a chip family.
 * Ids from a Windows hardware id come out in lower case, the form ChipFamily compares with, so an
 * id from elsewhere must be lower case too. Input that does not fit gives empty text or the word
 * for unknown, not an error.
 */
#include "platform/AdapterIdentity.h"

#include <cctype>

#include "platform/EscapedText.h"

namespace offaccel {

namespace {

// Four hexadecimal digits after `key` (case-insensitive) in `text`, lower-cased.
std::string HexAfter(std::string_view text, std::string_view key) {
  // The bound keeps room for the key and four digits, so a shorter text skips the loop.
  for (std::size_t i = 0; i + key.size() + 4 <= text.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; k < key.size() && match; ++k) {
      // Only the text is upper-cased, so the key must be given in capitals.
      match = std::toupper(static_cast<unsigned char>(text[i + k])) == key[k];
    }
    if (!match) continue;
    std::string digits;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto c = static_cast<unsigned char>(text[i + key.size() + k]);
      // The first match of the key decides: a bad digit there ends the search.
      if (!std::isxdigit(c)) return {};
      digits.push_back(static_cast<char>(std::tolower(c)));
    }
    return digits;
  }
  return {};
}

}  // namespace

std::string LatencyAdvice(int latencyTimerMs, std::string_view howToLower) {
  return "latency timer " + std::to_string(latencyTimerMs) +
         " мс: ответы приходят в модуль с опозданием до этого времени; " + std::string(howToLower);
}

std::string AdapterIdentityText(const AdapterIdentity& identity) {
  std::string text;
  const auto add = [&text](std::string_view part) {
    if (part.empty()) return;
    if (!text.empty()) text += ' ';
    text += part;
  };
  switch (identity.kind) {
    case AdapterIdentity::Kind::Unknown:
      return "неизвестен";
    case AdapterIdentity::Kind::PseudoTerminal:
      return "псевдотерминал";
    case AdapterIdentity::Kind::BuiltInUart:
      add("встроенный последовательный порт");
      break;
    case AdapterIdentity::Kind::Simulated:
      add("имитация");
      break;
    // Adds no word, so a USB adapter without any known field ends as unknown below.
    case AdapterIdentity::Kind::Usb:
      break;
  }
  // The device names itself: each name is shown harmlessly and as one line.
  add(OutsideText(identity.driver));
  add(OutsideText(identity.usbId));
  add(OutsideText(identity.manufacturer));
  add(OutsideText(identity.product));
  if (identity.latencyTimerMs) add("latency " + std::to_string(*identity.latencyTimerMs) + "ms");
  return text.empty() ? "неизвестен" : text;
}

std::string UsbIdFromHardwareId(std::string_view hardwareId) {
  const std::string vendor = HexAfter(hardwareId, "VID_");
  const std::string product = HexAfter(hardwareId, "PID_");
  if (vendor.empty() || product.empty()) return {};
  return vendor + ":" + product;
}

std::string_view ChipFamily(std::string_view usbId) {
  // An id shorter than four characters, even an empty one, is compared as it is and matches
  // nothing.
  const std::string_view vendor = usbId.substr(0, 4);
  if (vendor == "0403") return "FTDI";
  if (vendor == "1a86") return "CH340";
  if (vendor == "10c4") return "CP210x";
  if (vendor == "067b") return "PL2303";
  return {};
}

}  // namespace offaccel
