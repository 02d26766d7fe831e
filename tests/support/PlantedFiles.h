#pragma once
// What a test plants under a name the module reads or writes, made the way
// this system makes it: symbolic and hard links, pipes, devices.
#ifdef _WIN32
#include <windows.h>

#include "platform/win32/WideText.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <string>
#include <vector>

namespace offaccel::test {

// A symbolic link `link` to `target`; false where the system made none. Wine
// answers CreateSymbolicLinkW with success and makes nothing, so the link is
// checked for, not taken on trust.
inline bool MakeSymbolicLink(const std::string& target, const std::string& link) {
#ifdef _WIN32
  constexpr DWORD kAllowUnprivileged = 0x2;  // developer mode, no elevation
  if (!CreateSymbolicLinkW(Utf8ToWide(link).c_str(), Utf8ToWide(target).c_str(),
                           kAllowUnprivileged))
    return false;
  const DWORD attributes = GetFileAttributesW(Utf8ToWide(link).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  return ::symlink(target.c_str(), link.c_str()) == 0;
#endif
}

// A further name `link` for the existing file `existing`.
inline bool MakeHardLink(const std::string& existing, const std::string& link) {
#ifdef _WIN32
  return CreateHardLinkW(Utf8ToWide(link).c_str(), Utf8ToWide(existing).c_str(), nullptr) != 0;
#else
  return ::link(existing.c_str(), link.c_str()) == 0;
#endif
}

// A name that opens onto a pipe: a FIFO at `fifoPath` on POSIX; on Windows,
// where pipes have no place among files, a named pipe of its own with a few
// instances waiting, so that every open of the name meets one.
class PlantedPipe {
 public:
  explicit PlantedPipe([[maybe_unused]] const std::string& fifoPath) {
#ifdef _WIN32
    static std::atomic<unsigned> counter{0};
    path_ = "\\\\.\\pipe\\offaccel-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(counter.fetch_add(1));
    for (int i = 0; i < 4; ++i) {
      const HANDLE h = CreateNamedPipeW(Utf8ToWide(path_).c_str(), PIPE_ACCESS_DUPLEX,
                                        PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) instances_.push_back(h);
    }
    made_ = !instances_.empty();
#else
    path_ = fifoPath;
    made_ = ::mkfifo(fifoPath.c_str(), 0666) == 0;
#endif
  }
  ~PlantedPipe() {
#ifdef _WIN32
    for (const HANDLE h : instances_) CloseHandle(h);
#endif
  }
  PlantedPipe(const PlantedPipe&) = delete;
  PlantedPipe& operator=(const PlantedPipe&) = delete;

  bool Made() const {
    return made_;
  }
  const std::string& Path() const {
    return path_;
  }

 private:
  std::string path_;
  bool made_ = false;
#ifdef _WIN32
  std::vector<HANDLE> instances_;
#endif
};

// A name that opens onto a device: on POSIX a link at `linkPath` to the
// endless zero device, on Windows the null device itself. Empty when none
// could be made.
inline std::string PlantDevice([[maybe_unused]] const std::string& linkPath) {
#ifdef _WIN32
  return "NUL";
#else
  return ::symlink("/dev/zero", linkPath.c_str()) == 0 ? linkPath : std::string();
#endif
}

}  // namespace offaccel::test
