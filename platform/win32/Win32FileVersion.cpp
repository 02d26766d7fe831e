/*
 * Reads a file's version text by querying its version block twice, first for a language and code
 * page, then for the string stored under that pair; a failed lookup gives an empty text.
 */
#include "platform/win32/Win32FileVersion.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/win32/WideText.h"

namespace offaccel {

std::string Win32FileVersion::FileVersionText(const std::string& path) {
  const std::wstring file = Utf8ToWide(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return {};

  void* translation = nullptr;
  UINT translationSize = 0;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &translation,
                      &translationSize) ||
      translation == nullptr || translationSize < 4)
    return {};
  // The pair is two 16-bit words, language first: bytes 09 04 B0 04 load as 0x04B00409, so the
  // query below asks for 040904B0.
  DWORD first = 0;
  std::memcpy(&first, translation, sizeof first);
  const unsigned language = first & 0xFFFFu;
  const unsigned codePage = first >> 16;

  wchar_t query[64];
  std::swprintf(query, 64, L"\\StringFileInfo\\%04X%04X\\FileVersion", language, codePage);
  void* value = nullptr;
  UINT valueLength = 0;
  if (!VerQueryValueW(block.data(), query, &value, &valueLength) || value == nullptr) return {};
  // The length counts characters, the terminating zero included.
  std::wstring_view text(static_cast<const wchar_t*>(value), valueLength);
  // Cuts at the first zero, wherever it stands. The view points into `block`, so the text must be
  // converted before that buffer goes.
  const auto end = text.find(L'\0');
  if (end != std::wstring_view::npos) text = text.substr(0, end);
  std::string utf8 = WideToUtf8(text);
  // The first 255 single-byte characters, as the banner keeps them.
  if (utf8.size() > 255) utf8.resize(255);
  return utf8;
}

}  // namespace offaccel
