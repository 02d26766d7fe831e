#include "platform/ErrorText.h"

#include <cerrno>
#include <cstring>

#include "platform/EscapedText.h"

namespace offaccel {

std::string SystemErrorText(int code) {
  char buffer[256] = {};
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  std::string result = text ? text : "";
  while (!result.empty()) {
    const unsigned char last = static_cast<unsigned char>(result.back());
    if (last <= 0x20 || last == '.' || last == 0x7F)
      result.pop_back();
    else
      break;
  }
  return OutsideText(result);
}

int NameTooLongError() {
  return ENAMETOOLONG;
}

}  // namespace offaccel
