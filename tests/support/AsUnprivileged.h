#pragma once
#ifndef _WIN32
#include <fcntl.h>
#include <sys/fsuid.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>

namespace offaccel::test {

#ifdef _WIN32
// Windows has no per-thread file-system user; tests that need lowered rights
// skip there.
class AsUnprivileged {
 public:
  bool Active() const { return false; }
  std::string CannotReach(const std::string&) const { return {}; }
};
#else

// File-permission checks of the calling thread as an ordinary user while the
// object lives. The suite often runs as root, which may write into read-only
// directories and open read-only files for writing; a file-system user id
// other than 0 drops those rights for this thread only. Without root nothing
// changes: the rights are already an ordinary user's.
class AsUnprivileged {
 public:
  static constexpr uid_t kNobody = 65534;

  AsUnprivileged() : wasRoot_(::geteuid() == 0) {
    if (!wasRoot_) return;
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
  }
  ~AsUnprivileged() {
    if (!wasRoot_) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }
  AsUnprivileged(const AsUnprivileged&) = delete;
  AsUnprivileged& operator=(const AsUnprivileged&) = delete;

  // False when the rights could not be lowered (a test should then skip).
  bool Active() const {
    if (!wasRoot_) return true;
    return ::setfsuid(static_cast<uid_t>(-1)) == kNobody;
  }

  // Empty when the ordinary user can reach `dir` (every folder on the way
  // open for search); otherwise the reason, for a skip message. A TMPDIR
  // inside a private folder (a root home of mode 700) is out of its reach.
  std::string CannotReach(const std::string& dir) const {
    const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return {};
    }
    return "an ordinary user cannot reach " + dir + " (" + std::strerror(errno) +
           "); run the tests with TMPDIR set to a folder every user can reach, such as /tmp";
  }

 private:
  bool wasRoot_;
};
#endif

}  // namespace offaccel::test
