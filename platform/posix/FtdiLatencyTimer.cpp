#include "platform/posix/FtdiLatencyTimer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <system_error>

namespace offaccel {

namespace {

namespace fs = std::filesystem;

// The timer in ms as the attribute shows it ("16\n"); the driver keeps it in
// one byte.
std::optional<int> ReadMs(int fd) {
  char text[16];
  const ssize_t n = ::pread(fd, text, sizeof text, 0);
  if (n <= 0) return std::nullopt;
  int value = 0;
  ssize_t i = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9' && value <= 255; ++i) {
    value = value * 10 + (text[i] - '0');
  }
  if (i == 0 || value > 255) return std::nullopt;
  for (; i < n; ++i) {
    if (text[i] != '\n' && text[i] != ' ') return std::nullopt;
  }
  return value;
}

bool WriteMs(int fd, int ms) {
  const std::string text = std::to_string(ms);
  // The kernel's attribute takes each write whole; a plain file (a test's
  // tree) is cut first so that no old digit stays behind.
  [[maybe_unused]] const int cut = ::ftruncate(fd, 0);
  return ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

}  // namespace

void FtdiLatencyTimer::Lower(const fs::path& device) {
  Restore();
  // Only ftdi_sio's attribute means the chip's timer; written only as the
  // regular file in the device's own directory, never through a link.
  std::error_code ec;
  if (fs::read_symlink(device / "driver", ec).filename() != "ftdi_sio" || ec) return;
  const fs::path attribute = device / "latency_timer";
  // Looked at before it is opened: opening a device or a FIFO can have
  // effects of its own.
  struct stat st {};
  if (::lstat(attribute.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const int fd = ::open(attribute.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;  // absent, a link, or not the user's to write
  // It may have been swapped between the look and the open.
  const std::optional<int> old =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ReadMs(fd) : std::nullopt;
  if (!old || *old <= 1 || !WriteMs(fd, 1)) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  oldMs_ = *old;
}

void FtdiLatencyTimer::Restore() {
  if (fd_ < 0) return;
  // An adapter pulled out in between takes no value: nothing to mend then.
  (void)WriteMs(fd_, oldMs_);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace offaccel
