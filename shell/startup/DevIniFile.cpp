#include "shell/startup/DevIniFile.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/ErrorText.h"
#include "shell/startup/HexToInt.h"
#include "shell/startup/StrictInt.h"

namespace offaccel {

namespace {

constexpr std::size_t kMaxLine = 255;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string IoErrorText(const std::string& path, int code) {
  std::string text = "I/O error reading \"" + path + "\"";
  const std::string reason = SystemErrorText(code);
  if (!reason.empty()) text += ": " + reason;
  return text + ".";
}

// One line: at most 255 characters kept, the rest up to the line end skipped,
// a CR right before the LF dropped. False on a read error.
bool ReadLine(std::FILE* f, std::string& line, int& error) {
  line.clear();
  bool overLong = false;
  for (;;) {
    const int c = std::fgetc(f);
    if (c == EOF) {
      if (std::ferror(f)) {
        error = errno != 0 ? errno : EIO;
        return false;
      }
      break;
    }
    if (c == '\n') break;
    // One character beyond the limit is kept so that a CR in that place is still recognised: 255
    // characters plus CR LF lose only the CR, while 256 ordinary characters are cut to 255 below.
    if (line.size() < kMaxLine + 1) {
      line.push_back(static_cast<char>(c));
    } else {
      overLong = true;
    }
  }
  // A CR ending the line belongs to the line end, also on a long line.
  if (!overLong && !line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kMaxLine) line.resize(kMaxLine);
  return true;
}

}  // namespace

bool ReadDevIni(const std::string& path, TControlBlock& ctl, std::string& error) {
  // Cleared so that a failed open that sets no errno reports EIO, not a stale code.
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
  if (!file) {
    error = IoErrorText(path, errno != 0 ? errno : EIO);
    return false;
  }
  // The callee only borrows the stream; `file` closes it on return, also after a failure.
  return ReadDevIni(file.get(), path, ctl, error);
}

bool ReadDevIni(std::FILE* file, const std::string& path, TControlBlock& ctl, std::string& error) {
  std::string line;
  for (int number = 1; number <= 10; ++number) {
    int code = 0;
    if (!ReadLine(file, line, code)) {
      error = IoErrorText(path, code);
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
          // Added as unsigned because signed overflow is undefined: 50 gives 150, 2147483647 wraps
          // to -2147483549.
          ctl.Rto = static_cast<int32_t>(static_cast<uint32_t>(*value) + 100u);
          break;
        case 3:
          // Only the low byte is kept: 300 is stored as 44.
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
