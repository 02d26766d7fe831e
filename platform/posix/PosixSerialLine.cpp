#include "platform/posix/PosixSerialLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "platform/PortOpenFacts.h"
#include "platform/posix/SysfsAdapterIdentity.h"
#include "platform/posix/Termios2.h"

namespace offaccel {

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Waits until `fd` is ready for `events` or `deadline` passes (none: no limit).
// Returns the revents (0 on time-out), or -errno.
int WaitReady(int fd, short events, std::optional<Clock::time_point> deadline) {
  for (;;) {
    timespec ts{};
    timespec* timeout = nullptr;
    if (deadline) {
      const nanoseconds left = std::max(nanoseconds{0}, *deadline - Clock::now());
      ts.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
      timeout = &ts;
    }
    pollfd pfd{fd, events, 0};
    const int n = ppoll(&pfd, 1, timeout, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    return n == 0 ? 0 : pfd.revents;
  }
}

constexpr short kLineGone = POLLHUP | POLLERR | POLLNVAL;

// The device numbers of the terminal `fd` is open on.
std::optional<dev_t> CharDeviceNumber(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  return st.st_rdev;
}

}  // namespace

PosixSerialLine::~PosixSerialLine() {
  Close();
}

int PosixSerialLine::Open(const std::string& portName) {
  Close();
  if (portName.empty()) return ENOENT;
  const std::string path = portName.front() == '/' ? portName : "/dev/" + portName;
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  // No sharing: the kernel refuses further opens of the tty, and the lock
  // keeps out programs that honour it (and privileged ones TIOCEXCL lets in).
  int err = 0;
  if (ioctl(fd, TIOCEXCL) != 0) {
    err = errno;
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    err = errno == EWOULDBLOCK ? EBUSY : errno;
    (void)ioctl(fd, TIOCNXCL);
  }
  if (err != 0) {
    ::close(fd);
    return err;
  }
  haveSaved_ = tcgetattr(fd, &saved_) == 0;
  fd_ = fd;
  if (const auto number = CharDeviceNumber(fd)) {
    if (const auto device = SysfsCharDevice(sysRoot_, *number)) latencyTimer_.Lower(*device);
  }
  return 0;
}

void PosixSerialLine::Close() {
  if (fd_ < 0) return;
  if (lowLatencyRequested_) DropLowLatency(fd_);
  lowLatencyRequested_ = false;
  latencyTimer_.Restore();
  // A break left on (a run or check ended in the middle of a pulse) would
  // hold the K-Line low for the next program.
  (void)ioctl(fd_, TIOCCBRK);
  if (haveSaved_) (void)tcsetattr(fd_, TCSANOW, &saved_);
  haveSaved_ = false;
  // Leave the tty open to others again, in case someone else still holds it.
  (void)ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
}

int PosixSerialLine::Purge(unsigned flags) {
  if (fd_ < 0) return EBADF;
  // Reads and writes are synchronous, so there is never one to abort.
  const bool rx = (flags & purgeRxClear) != 0;
  const bool tx = (flags & purgeTxClear) != 0;
  if (!rx && !tx) return 0;
  const int queue = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
  return tcflush(fd_, queue) == 0 ? 0 : errno;
}

int PosixSerialLine::ReadRate(int32_t& baud) {
  if (fd_ < 0) return EBADF;
  return GetOutputRate(fd_, baud);
}

int PosixSerialLine::Configure(int32_t baud) {
  if (fd_ < 0) return EBADF;
  const int err = SetRaw8N1(fd_, baud);
  if (err == 0 && RequestLowLatency(fd_)) lowLatencyRequested_ = true;
  return err;
}

int PosixSerialLine::RaiseDtr() {
  if (fd_ < 0) return EBADF;
  int bits = TIOCM_DTR;
  if (ioctl(fd_, TIOCMBIS, &bits) == 0) return 0;
  // A device without modem lines (a pseudo-terminal) has no DTR to raise.
  return errno == ENOTTY || errno == EINVAL ? 0 : errno;
}

int PosixSerialLine::SetBreak() {
  if (fd_ < 0) return EBADF;
  return ioctl(fd_, TIOCSBRK) == 0 ? 0 : errno;
}

int PosixSerialLine::ClearBreak() {
  if (fd_ < 0) return EBADF;
  return ioctl(fd_, TIOCCBRK) == 0 ? 0 : errno;
}

int PosixSerialLine::SetTimeouts(const SerialTimeouts& timeouts) {
  if (fd_ < 0) return EBADF;
  timeouts_ = timeouts;
  return 0;
}

int PosixSerialLine::Read(uint8_t* dst, uint32_t max, uint32_t& got) {
  got = 0;
  if (fd_ < 0) return EBADF;
  if (max == 0) return 0;
  const Clock::time_point begin = Clock::now();
  const uint64_t totalMs =
      uint64_t{timeouts_.ReadTotalTimeoutMultiplier} * max + timeouts_.ReadTotalTimeoutConstant;
  std::optional<Clock::time_point> totalDeadline;
  if (totalMs != 0) totalDeadline = begin + milliseconds(totalMs);
  const milliseconds interval{timeouts_.ReadIntervalTimeout};
  Clock::time_point lastByte{};
  bool lineGone = false;

  for (;;) {
    const ssize_t n = ::read(fd_, dst + got, max - got);
    if (n > 0) {
      got += static_cast<uint32_t>(n);
      lastByte = Clock::now();
      if (got == max) return 0;
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return errno;  // EIO, ENXIO: unplugged
    if (n < 0 && errno == EINTR) continue;
    // Nothing to read now. A line that poll reported gone delivers nothing
    // more; a hung-up tty reads 0 for ever, so stop rather than spin.
    if (lineGone) return EIO;

    // The earliest of the total deadline and, once a byte has come, the
    // interval after the last byte; no deadline at all waits for n bytes.
    std::optional<Clock::time_point> deadline = totalDeadline;
    if (got > 0 && interval.count() != 0) {
      const Clock::time_point intervalEnd = lastByte + interval;
      deadline = deadline ? std::min(*deadline, intervalEnd) : intervalEnd;
    }
    if (deadline && Clock::now() >= *deadline) return 0;  // a time-out is no error
    // A stop request ends the read as a time-out would, with what came.
    if (stopRequested_ && stopRequested_()) return 0;
    if (stopRequested_) {
      const Clock::time_point nextCheck = Clock::now() + kStopCheckPeriod;
      if (!deadline || nextCheck < *deadline) deadline = nextCheck;
    }

    const int revents = WaitReady(fd_, POLLIN, deadline);
    if (revents < 0) return -revents;
    if (revents & POLLNVAL) return EBADF;
    if (revents & kLineGone) lineGone = true;  // read once more: bytes may still wait
  }
}

void PosixSerialLine::SetStopCheck(std::function<bool()> stopRequested) {
  stopRequested_ = std::move(stopRequested);
}

int PosixSerialLine::Write(const uint8_t* src, uint32_t count, uint32_t& written) {
  written = 0;
  if (fd_ < 0) return EBADF;
  const uint64_t totalMs =
      uint64_t{timeouts_.WriteTotalTimeoutMultiplier} * count + timeouts_.WriteTotalTimeoutConstant;
  std::optional<Clock::time_point> deadline;
  if (totalMs != 0) deadline = Clock::now() + milliseconds(totalMs);

  while (written < count) {
    const ssize_t n = ::write(fd_, src + written, count - written);
    if (n > 0) {
      written += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return errno;
    // The output queue is full: wait for room until the write time-out.
    if (deadline && Clock::now() >= *deadline) return ETIMEDOUT;
    const int revents = WaitReady(fd_, POLLOUT, deadline);
    if (revents < 0) return -revents;
    if (revents & POLLNVAL) return EBADF;
    if ((revents & kLineGone) && !(revents & POLLOUT)) return EIO;
  }
  return 0;
}

int PosixSerialLine::Drain() {
  if (fd_ < 0) return EBADF;
  for (;;) {
    if (tcdrain(fd_) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

AdapterIdentity PosixSerialLine::Identify() {
  if (fd_ < 0) return {};
  const auto number = CharDeviceNumber(fd_);
  return number ? SysfsAdapterIdentity(sysRoot_, *number) : AdapterIdentity{};
}

std::string PosixSerialLine::OpenFailureFacts(const std::string& portName, int error) {
  return PortOpenFacts(portName, error);
}

}  // namespace offaccel
