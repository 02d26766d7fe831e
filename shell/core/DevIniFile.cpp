#include "shell/core/DevIniFile.h"

#include <optional>

#include "platform/EscapedText.h"
#include "platform/FileAccess.h"
#include "shell/core/HexToInt.h"
#include "shell/core/StrictInt.h"

namespace offaccel {

namespace {

constexpr std::size_t kMaxLine = 255;

// Takes one line off the front of `rest`: at most 255 characters kept, the
// rest up to the line end skipped, a CR right before the LF dropped. False
// when the text ends inside the line and `cut` says the file goes on.
bool TakeLine(std::string_view& rest, bool cut, std::string& line) {
  const std::size_t end = rest.find('\n');
  if (end == std::string_view::npos && cut && !rest.empty()) return false;
  std::string_view whole = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  // A CR ending the line belongs to the line end, also on a long line.
  if (whole.size() <= kMaxLine + 1 && !whole.empty() && whole.back() == '\r') {
    whole.remove_suffix(1);
  }
  line.assign(whole.substr(0, kMaxLine));
  return true;
}

}  // namespace

bool ReadDevIni(const std::string& path, TControlBlock& ctl, std::string& error) {
  std::string bytes;
  bool more = false;
  if (const FileError failure =
          ReadRegularFile(path, kDevIniReadLimit, ReadWay::FollowingLinks, bytes, more);
      failure.Failed()) {
    error = failure.Describe() + ".";
    return false;
  }
  return ParseDevIni(bytes, more, path, ctl, error);
}

bool ParseDevIni(std::string_view bytes, bool cut, const std::string& path, TControlBlock& ctl,
                 std::string& error) {
  std::string line;
  std::string_view rest = bytes;
  for (int number = 1; number <= 10; ++number) {
    if (!TakeLine(rest, cut, line)) {
      error = "Cannot read \"" + OutsidePath(path) +
              "\": its ten lines do not end within the first " + std::to_string(kDevIniReadLimit) +
              " bytes.";
      return false;
    }
    if (number <= 6) {
      const std::optional<int32_t> value = StrictStrToInt(line);
      if (!value) {
        error = InvalidIntegerText(line);
        return false;
      }
      switch (number) {
        case 1:
          ctl.Baud = *value;
          break;
        case 2:
          ctl.Rto = static_cast<int32_t>(static_cast<uint32_t>(*value) + 100u);
          break;
        case 3:
          ctl.RetryPause = static_cast<uint8_t>(*value & 0xFF);
          break;
        case 4:
          ctl.P4 = *value;
          break;
        case 5:
          ctl.TiniL = *value;
          break;
        case 6:
          ctl.TiniH = *value;
          break;
      }
    } else {
      const int32_t value = HexToInt(line);
      switch (number) {
        case 7:
          ctl.ProtoFlags = static_cast<uint8_t>(value & 0xFF);
          break;
        case 8:
          ctl.RespAddr = static_cast<int16_t>(value & 0xFFFF);
          break;
        case 9:
          ctl.TesterAddr = static_cast<uint8_t>(value & 0xFF);
          break;
        case 10:
          ctl.EcuAddr = static_cast<int16_t>(value & 0xFFFF);
          break;
      }
    }
  }
  return true;
}

}  // namespace offaccel
