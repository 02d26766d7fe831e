/*
 * Builds temporary names and parses them back, strictly enough that only a name the builder could
 * have printed yields an owner. Both directions share the prefix function, but the number format
 * is written once here and checked once there, so the two must change together.
 */
#include "platform/TemporaryName.h"

#include <limits>

namespace offaccel {

namespace {

constexpr std::string_view kMarker = ".tmp-";

// A number as the writer prints it: "0" or digits that do not start with 0,
// no larger than `largest`. Consumes it from the front of `text`.
std::optional<std::uint32_t> TakeNumber(std::string_view& text, std::uint32_t largest) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || (digits > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // Tested after each digit, so the 64-bit value never grows past about ten times a 32-bit limit
    // and cannot wrap: with a limit of 255, "256" is refused at its third digit.
    if (value > largest) return std::nullopt;
  }
  text.remove_prefix(digits);
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string TemporaryNameFor(const std::string& path, std::uint32_t process,
                             std::uint32_t counter) {
  return TemporaryNamePrefix(path) + std::to_string(process) + "-" + std::to_string(counter);
}

std::string TemporaryNamePrefix(const std::string& path) {
  return path + std::string(kMarker);
}

std::optional<std::uint32_t> TemporaryOwner(std::string_view entry, std::string_view fileName,
                                            std::uint32_t largestProcess) {
  const std::string prefix = TemporaryNamePrefix(std::string(fileName));
  if (entry.substr(0, prefix.size()) != prefix) return std::nullopt;
  entry.remove_prefix(prefix.size());
  const auto process = TakeNumber(entry, largestProcess);
  if (!process || *process == 0 || entry.substr(0, 1) != "-") return std::nullopt;
  entry.remove_prefix(1);
  // The counter must end the name: after the process, "-3" passes, "-3x" and "-" do not.
  if (!TakeNumber(entry, std::numeric_limits<std::uint32_t>::max()) || !entry.empty())
    return std::nullopt;
  return process;
}

}  // namespace offaccel
