#include "platform/ErrorText.h"

#include <windows.h>

#include "platform/EscapedText.h"
#include "platform/win32/WideText.h"

namespace offaccel {

std::string SystemErrorText(int code) {
  // The system's message table, language 0 (the user's), at most 256
  // characters, in the ANSI code page (Windows-1251 on a Russian system).
  char buffer[256] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, length < sizeof buffer ? length : sizeof buffer - 1);
  while (!text.empty()) {
    const unsigned char last = static_cast<unsigned char>(text.back());
    if (last <= 0x20 || last == '.' || last == 0x7F)
      text.pop_back();
    else
      break;
  }
  // The module keeps its texts in UTF-8 (the trace turns them back into
  // Windows-1251 byte for byte on a Russian system).
  const int size = static_cast<int>(text.size());
  const int wideLength = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (wideLength <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), wideLength);
  // A message table may hold anything: shown as one harmless line.
  return OutsideText(WideToUtf8(wide));
}

int NameTooLongError() {
  return ERROR_FILENAME_EXCED_RANGE;
}

}  // namespace offaccel
