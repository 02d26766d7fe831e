#include "worker/DevSetFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/ErrorText.h"

namespace offaccel {

namespace {

int32_t LoadLe32(const uint8_t* p) {
  const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(v);
}

void StoreLe32(uint8_t* p, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string Cause(const std::string& what, const std::string& path, int code) {
  return what + " \"" + path + "\": " + SystemErrorText(code);
}

// The directory part of a path, for the temporary file and the directory sync.
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Writes all of `size` bytes, retrying short writes and interruptions.
int WriteAll(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// A name no other writer in this or another process uses at the same time;
// O_EXCL still guards against a stale file of that name.
std::string TemporaryName(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%u", static_cast<long>(::getpid()),
                counter.fetch_add(1));
  return path + suffix;
}

// Removes temporaries that writers killed mid-write left behind (their
// process is gone), so none outlives a successful write. Only names this
// writer makes are touched: <file>.tmp-<pid>-<counter>.
void SweepStaleTemporaries(const std::string& path, const std::string& directory) {
  const auto slash = path.find_last_of('/');
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp-";
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    long pid = 0;
    unsigned counter = 0;
    int consumed = 0;
    if (std::sscanf(name.c_str() + prefix.size(), "%ld-%u%n", &pid, &counter, &consumed) != 2 ||
        prefix.size() + static_cast<std::size_t>(consumed) != name.size() || pid <= 0)
      continue;
    if (pid == static_cast<long>(::getpid())) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running
    ::unlinkat(::dirfd(dir), name.c_str(), 0);
  }
  ::closedir(dir);
}

}  // namespace

bool DecodeDevSet(std::span<const uint8_t> bytes, TDevSet& out) {
  if (bytes.size() < kDevSetSize) return false;
  out.TiniLAdj = LoadLe32(&bytes[0]);
  out.TiniHAdj = LoadLe32(&bytes[4]);
  out.RtoAdj = LoadLe32(&bytes[8]);
  out.P4Adj = LoadLe32(&bytes[12]);
  return true;
}

std::array<uint8_t, kDevSetSize> EncodeDevSet(const TDevSet& in) {
  std::array<uint8_t, kDevSetSize> bytes{};
  StoreLe32(&bytes[0], in.TiniLAdj);
  StoreLe32(&bytes[4], in.TiniHAdj);
  StoreLe32(&bytes[8], in.RtoAdj);
  StoreLe32(&bytes[12], in.P4Adj);
  return bytes;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool ReadDevSet(const std::string& path, TDevSet& out, std::string& error) {
  // Read and write access, as the module rewrites the file when it ends.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = Cause("Cannot open", path, errno) + " (reading and writing)";
    return false;
  }
  std::array<uint8_t, kDevSetSize> bytes{};
  std::size_t got = 0;
  int failure = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failure != 0) {
    error = Cause("Cannot read", path, failure);
    return false;
  }
  if (!DecodeDevSet(std::span<const uint8_t>(bytes.data(), got), out)) {
    error = "File \"" + path + "\" is too short: " + std::to_string(got) + " of " +
            std::to_string(kDevSetSize) + " bytes";
    return false;
  }
  return true;
}

bool WriteDevSet(const std::string& path, const TDevSet& in, std::string& error) {
  const auto bytes = EncodeDevSet(in);
  const std::string temporary = TemporaryName(path);
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    error = Cause("Cannot create", temporary, errno);
    return false;
  }
  // Keep the permissions the host gave the file it already has.
  struct stat old {};
  int failure = 0;
  const char* step = "Cannot write";
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
      ::fchmod(fd, old.st_mode & 07777) != 0) {
    failure = errno;
    step = "Cannot set the permissions of";
  }
  if (failure == 0) failure = WriteAll(fd, bytes.data(), bytes.size());
  if (failure == 0 && ::fsync(fd) != 0) {
    failure = errno;
    step = "Cannot flush";
  }
  if (::close(fd) != 0 && failure == 0) {
    failure = errno;
    step = "Cannot close";
  }
  if (failure != 0) {
    ::unlink(temporary.c_str());
    error = Cause(step, temporary, failure);
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    error = Cause("Cannot replace", path, code);
    return false;
  }
  // The rename itself reaches the disk only with the directory.
  const std::string directory = DirectoryOf(path);
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    error = Cause("Cannot open the directory", directory, errno);
    return false;
  }
  const int synced = ::fsync(dirFd) == 0 ? 0 : errno;
  ::close(dirFd);
  // EINVAL: a file system that cannot sync directories; the rename stands.
  if (synced != 0 && synced != EINVAL) {
    error = Cause("Cannot flush the directory", directory, synced);
    return false;
  }
  SweepStaleTemporaries(path, directory);
  return true;
}

}  // namespace offaccel
