#include "platform/posix/PosixInstanceLock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace offaccel {

namespace {

socklen_t AbstractAddress(const std::string& socketName, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // sun_path[0] stays 0: the abstract namespace, no file.
  const std::size_t length = std::min(socketName.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, socketName.data(), length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// True when the socket bound under `address` belongs to a process of our
// user; another user's socket of that name must not keep us from running.
bool HeldByUs(const sockaddr_un& address, socklen_t length) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return true;  // cannot tell: the name is taken, so do not run twice
  bool ours = true;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) {
      ours = peer.uid == ::getuid();
    }
  } else if (errno == ECONNREFUSED) {
    ours = false;  // bound but not listening: not a module's lock
  }
  ::close(fd);
  return ours;
}

}  // namespace

PosixInstanceLock::~PosixInstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string PosixInstanceLock::SocketName(const std::string& name) {
  return name + "-" + std::to_string(::getuid());
}

bool PosixInstanceLock::AlreadyRunning(const std::string& name) {
  if (fd_ >= 0) return false;  // this object holds the lock already
  sockaddr_un address{};
  const socklen_t length = AbstractAddress(SocketName(name), address);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;  // no lock to be had: run, as without a marker
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
      ::listen(fd, 8) == 0) {
    fd_ = fd;  // kept for the life of the process; the kernel drops the name
    return false;
  }
  const bool taken = errno == EADDRINUSE;
  ::close(fd);
  return taken && HeldByUs(address, length);
}

}  // namespace offaccel
