#include "worker/TraceFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/ErrorText.h"
#include "worker/Cp1251.h"

namespace offaccel {

std::string TraceLine(uint32_t deltaMs, std::string_view text) {
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%010u: ", static_cast<unsigned>(deltaMs));
  std::string line = stamp;
  line.append(text);
  return line;
}

std::string TraceFileName(const std::tm& local) {
  // Every field two digits; the year by its last two.
  const auto two = [](int v) { return static_cast<unsigned>(((v % 100) + 100) % 100); };
  char name[32];
  std::snprintf(name, sizeof name, "%02u%02u%02u_%02u%02u%02u.log", two(local.tm_mday),
                two(local.tm_mon + 1), two(local.tm_year + 1900), two(local.tm_hour),
                two(local.tm_min), two(local.tm_sec));
  return name;
}

std::string TraceFileBytes(const std::vector<std::string>& utf8Lines) {
  std::string bytes;
  for (const std::string& line : utf8Lines) {
    bytes += Utf8ToCp1251(line);
    bytes += "\r\n";
  }
  return bytes;
}

bool SaveTraceFile(const std::string& path, const std::vector<std::string>& utf8Lines,
                   std::string& error) {
  const std::string bytes = TraceFileBytes(utf8Lines);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    error = "Cannot create \"" + path + "\": " + SystemErrorText(errno);
    return false;
  }
  std::size_t done = 0;
  int failure = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    error = "Cannot write \"" + path + "\": " + SystemErrorText(failure);
    return false;
  }
  return true;
}

}  // namespace offaccel
