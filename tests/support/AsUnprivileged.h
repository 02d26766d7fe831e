#pragma once
#ifndef _WIN32
#include <sys/fsuid.h>
#include <unistd.h>
#endif

namespace offaccel::test {

#ifdef _WIN32
// Windows has no per-thread file-system user; tests that need lowered rights
// skip there.
class AsUnprivileged {
 public:
  bool Active() const { return false; }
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

 private:
  bool wasRoot_;
};
#endif

}  // namespace offaccel::test
