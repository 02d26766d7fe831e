#include "platform/posix/PosixInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace offaccel {

namespace {

// $XDG_RUNTIME_DIR/<name>.lock when that directory is usable (it is private
// to the user); otherwise a per-uid file in /tmp.
std::string LockPath(const std::string& name) {
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  if (runtimeDir != nullptr && runtimeDir[0] == '/' && ::access(runtimeDir, W_OK | X_OK) == 0) {
    return std::string(runtimeDir) + "/" + name + ".lock";
  }
  return "/tmp/" + name + "-" + std::to_string(::getuid()) + ".lock";
}

}  // namespace

PosixInstanceLock::~PosixInstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool PosixInstanceLock::AlreadyRunning(const std::string& name) {
  if (fd_ >= 0) return false;  // this object holds the lock already
  const std::string path = LockPath(name);
  // No symlink is followed and the file is ours alone: in a shared /tmp
  // another user's file must neither be used nor stop us.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) return false;  // no lock to be had: run, as without a marker
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return false;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held;
  }
  fd_ = fd;  // kept open for the life of the process; the kernel drops the lock
  return false;
}

}  // namespace offaccel
