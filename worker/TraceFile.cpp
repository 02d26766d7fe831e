/*
 * Stamps trace lines while they are UTF-8 and converts them to Windows-1251 only when the whole
 * list is saved.
 */
#include "worker/TraceFile.h"

#include <cstdio>

#include "platform/FileAccess.h"
#include "worker/Cp1251.h"

namespace offaccel {

std::string TraceLine(uint32_t deltaMs, std::string_view text) {
  char stamp[16];
  // Ten digits fit the largest 32-bit value, so the text starts at the same column: 1234 gives
  // "0000001234: ".
  std::snprintf(stamp, sizeof stamp, "%010u: ", static_cast<unsigned>(deltaMs));
  std::string line = stamp;
  line.append(text);
  return line;
}

std::string TraceFileName(const std::tm& local) {
  // Every field two digits; the year by its last two.
  const auto two = [](int v) { return static_cast<unsigned>(((v % 100) + 100) % 100); };
  char name[32];
  // tm_mon counts from 0 and tm_year from 1900: 2 and 124 give "03" and "24".
  std::snprintf(name, sizeof name, "%02u%02u%02u_%02u%02u%02u.log", two(local.tm_mday),
                two(local.tm_mon + 1), two(local.tm_year + 1900), two(local.tm_hour),
                two(local.tm_min), two(local.tm_sec));
  return name;
}

std::string TraceFileBytes(const std::vector<std::string>& utf8Lines) {
  std::string bytes;
  for (const std::string& line : utf8Lines) {
    bytes += Utf8ToCp1251(line);
    // The last line gets its CR LF too; an empty list gives no bytes.
    bytes += "\r\n";
  }
  return bytes;
}

bool SaveTraceFile(const std::string& path, const std::vector<std::string>& utf8Lines,
                   std::string& error) {
  // Never through a link or onto a FIFO planted under the name.
  const FileError failure = WriteRegularFile(path, TraceFileBytes(utf8Lines));
  // On success error is left untouched.
  if (failure.Failed()) {
    error = failure.Describe();
    return false;
  }
  return true;
}

}  // namespace offaccel
