// Files the module reads and writes, on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/ErrorText.h"
#include "platform/FileAccess.h"

namespace offaccel {

namespace {

constexpr int kNoFollowOpen = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

FileError Fault(const char* step, const std::string& path, int code) {
  return FileError{step, path, code, {}};
}
FileError Fault(const char* step, const std::string& path, std::string reason) {
  return FileError{step, path, 0, std::move(reason)};
}

std::string KindReason(const struct stat& st) {
  if (S_ISFIFO(st.st_mode)) return "it is a FIFO, not a regular file";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device, not a regular file";
  if (S_ISSOCK(st.st_mode)) return "it is a socket, not a regular file";
  if (S_ISDIR(st.st_mode)) return "it is a directory";
  return "it is not a regular file";
}

// Writes all of `size` bytes at `offset`, retrying short writes and interruptions.
int WriteAllAt(int fd, const char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return 0;
}

// The directory part of a path, for the temporary file and the directory sync.
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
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

// The crash-safe way: temporary file, flushed, owner and permissions of the
// old file, renamed over it, directory flushed. `renamed` tells whether the
// new bytes stand under the name (a later failure to flush the directory
// is still reported).
FileError ReplaceByRename(const std::string& path, const std::string& bytes, const struct stat* old,
                          bool& renamed) {
  renamed = false;
  const std::string temporary = TemporaryName(path);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | kNoFollowOpen, 0666);
  if (fd < 0) return Fault("Cannot create", temporary, errno);
  FileError error;
  if (old != nullptr) {
    // A run as root must not hand a user's file over to root; chown first, as
    // it may clear the set-id bits that chmod then puts back.
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) {
      error = Fault("Cannot inspect", temporary, errno);
    } else if ((mine.st_uid != old->st_uid || mine.st_gid != old->st_gid) &&
               ::fchown(fd, old->st_uid, old->st_gid) != 0) {
      error = Fault("Cannot keep the owner of", path, errno);
    } else if (::fchmod(fd, old->st_mode & 07777) != 0) {
      error = Fault("Cannot set the permissions of", temporary, errno);
    }
  }
  if (!error.Failed()) {
    if (const int code = WriteAllAt(fd, bytes.data(), bytes.size(), 0); code != 0) {
      error = Fault("Cannot write", temporary, code);
    } else if (::fsync(fd) != 0) {
      error = Fault("Cannot flush", temporary, errno);
    }
  }
  if (::close(fd) != 0 && !error.Failed()) error = Fault("Cannot close", temporary, errno);
  if (!error.Failed() && ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = Fault("Cannot replace", path, errno);
  }
  if (error.Failed()) {
    ::unlink(temporary.c_str());
    return error;
  }
  renamed = true;
  // The rename itself reaches the disk only with the directory.
  const std::string directory = DirectoryOf(path);
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return Fault("Cannot open the directory", directory, errno);
  const int synced = ::fsync(dirFd) == 0 ? 0 : errno;
  ::close(dirFd);
  // EINVAL: a file system that cannot sync directories; the rename stands.
  if (synced != 0 && synced != EINVAL)
    return Fault("Cannot flush the directory", directory, synced);
  SweepStaleTemporaries(path, directory);
  return {};
}

// The fallback: the existing regular file rewritten in place and flushed.
// Overwriting bytes the file already holds needs no new space.
FileError RewriteInPlace(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | kNoFollowOpen);
  if (fd < 0) return Fault("Cannot open", path, errno);
  FileError error;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = Fault("Cannot inspect", path, errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = Fault("Cannot write", path, KindReason(st));
  } else if (const int code = WriteAllAt(fd, bytes.data(), bytes.size(), 0); code != 0) {
    error = Fault("Cannot write", path, code);
  } else if (st.st_size > static_cast<off_t>(bytes.size()) &&
             ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
    error = Fault("Cannot shorten", path, errno);
  } else if (::fsync(fd) != 0) {
    error = Fault("Cannot flush", path, errno);
  }
  if (::close(fd) != 0 && !error.Failed()) error = Fault("Cannot close", path, errno);
  return error;
}

}  // namespace

std::string FileError::Describe() const {
  std::string text = step + " \"" + path + "\"";
  const std::string why = code != 0 ? SystemErrorText(code) : reason;
  if (!why.empty()) text += ": " + why;
  return text;
}

PathKind KindOfPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathKind::Missing;
  if (S_ISREG(st.st_mode)) return PathKind::Regular;
  if (S_ISDIR(st.st_mode)) return PathKind::Directory;
  return PathKind::Other;
}

FileError ReadRegularFile(const std::string& path, std::size_t limit, bool readWrite,
                          std::string& bytes, bool& more) {
  bytes.clear();
  more = false;
  // Looked at before it is opened: opening a device or a FIFO can block or
  // have effects of its own.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fault("Cannot open", path, errno);
  if (S_ISDIR(st.st_mode)) return Fault("Cannot read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) return Fault("Cannot read", path, KindReason(st));
  const int flags = (readWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    FileError error = Fault("Cannot open", path, errno);
    if (readWrite) error.step = "Cannot open for reading and writing";
    return error;
  }
  // It may have been swapped between the look and the open.
  FileError error;
  if (::fstat(fd, &st) != 0) {
    error = Fault("Cannot inspect", path, errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = Fault("Cannot read", path, KindReason(st));
  } else {
    // One byte beyond the limit tells whether there is more.
    bytes.resize(limit + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = Fault("Cannot read", path, errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    more = got > limit;
    bytes.resize(error.Failed() ? 0 : std::min(got, limit));
  }
  ::close(fd);
  return error;
}

FileError WriteRegularFile(const std::string& path, const std::string& bytes) {
  // No O_TRUNC here: a file is emptied only once it is known to be ours to write.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | kNoFollowOpen, 0666);
  if (fd < 0) {
    const int code = errno;
    if (code == ELOOP) return Fault("Cannot create", path, "a symbolic link has that name");
    if (code == ENXIO) return Fault("Cannot create", path, "a FIFO has that name");
    return Fault("Cannot create", path, code);
  }
  FileError error;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = Fault("Cannot inspect", path, errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = Fault("Cannot create", path, KindReason(st) + " of that name");
  } else if (st.st_nlink > 1) {
    error = Fault("Cannot create", path, "a file with further names (hard links) has that name");
  } else if (::ftruncate(fd, 0) != 0) {
    error = Fault("Cannot empty", path, errno);
  } else if (const int code = WriteAllAt(fd, bytes.data(), bytes.size(), 0); code != 0) {
    error = Fault("Cannot write", path, code);
  }
  if (::close(fd) != 0 && !error.Failed()) error = Fault("Cannot close", path, errno);
  return error;
}

FileError ReplaceFile(const std::string& path, const std::string& bytes, ReplaceWay* way) {
  struct stat old {};
  const bool exists = ::lstat(path.c_str(), &old) == 0;
  const bool regular = exists && S_ISREG(old.st_mode);
  bool renamed = false;
  const FileError error = ReplaceByRename(path, bytes, regular ? &old : nullptr, renamed);
  if (way != nullptr) *way = ReplaceWay::Renamed;
  if (!error.Failed() || renamed || !regular) return error;
  // The file is there and may still be writable where a new one cannot be made.
  const FileError inPlace = RewriteInPlace(path, bytes);
  if (inPlace.Failed()) return error;  // the first cause is the one worth telling
  if (way != nullptr) *way = ReplaceWay::InPlace;
  return {};
}

}  // namespace offaccel
