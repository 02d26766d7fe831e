// Files the module reads and writes, on POSIX systems: the system calls. What
// both systems share (the replace policy, the sweep, the texts) is in
// platform/.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/BoundedRead.h"
#include "platform/FileAccess.h"
#include "platform/FileSystemCalls.h"

namespace offaccel {

namespace {

constexpr int kNoFollowOpen = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

FileFault KindFault(const struct stat& st) {
  if (S_ISFIFO(st.st_mode)) return FileFault::Fifo;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FileFault::Device;
  if (S_ISSOCK(st.st_mode)) return FileFault::Socket;
  if (S_ISDIR(st.st_mode)) return FileFault::Directory;
  return FileFault::NotRegular;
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

// The directory part of a path, for the directory sync and the sweep.
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

namespace filesystem {

ReplacedFile LookAtReplacedFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {true, st.st_uid, st.st_gid, st.st_mode};
}

FileError WriteTemporary(const std::string& temporary, const std::string& path,
                         const std::string& bytes, const ReplacedFile& old) {
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | kNoFollowOpen, 0666);
  if (fd < 0) return FileError::System("Cannot create", temporary, errno);
  FileError error;
  if (old.regular) {
    // A run as root must not hand a user's file over to root; chown first, as
    // it may clear the set-id bits that chmod then puts back.
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) {
      error = FileError::System("Cannot inspect", temporary, errno);
    } else if ((mine.st_uid != old.owner || mine.st_gid != old.group) &&
               ::fchown(fd, old.owner, old.group) != 0) {
      error = FileError::System("Cannot keep the owner of", path, errno);
    } else if (::fchmod(fd, old.mode & 07777) != 0) {
      error = FileError::System("Cannot set the permissions of", temporary, errno);
    }
  }
  if (!error.Failed()) {
    if (const int code = WriteAllAt(fd, bytes.data(), bytes.size(), 0); code != 0) {
      error = FileError::System("Cannot write", temporary, code);
    } else if (::fsync(fd) != 0) {
      error = FileError::System("Cannot flush", temporary, errno);
    }
  }
  if (::close(fd) != 0 && !error.Failed())
    error = FileError::System("Cannot close", temporary, errno);
  return error;
}

int MoveOver(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

FileError MakeMoveDurable(const std::string& path) {
  // The rename itself reaches the disk only with the directory.
  const std::string directory = DirectoryOf(path);
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return FileError::System("Cannot open the directory", directory, errno);
  const int synced = ::fsync(dirFd) == 0 ? 0 : errno;
  ::close(dirFd);
  // EINVAL: a file system that cannot sync directories; the rename stands.
  if (synced != 0 && synced != EINVAL)
    return FileError::System("Cannot flush the directory", directory, synced);
  return {};
}

void RemoveFile(const std::string& path) {
  ::unlink(path.c_str());
}

FileError RewriteInPlace(const std::string& path, const std::string& bytes) {
  // Read too where it may, to put back what a write cut short overwrote.
  int fd = ::open(path.c_str(), O_RDWR | kNoFollowOpen);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | kNoFollowOpen);
  if (fd < 0) return FileError::System("Cannot open", path, errno);
  FileError error;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = FileError::System("Cannot inspect", path, errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = FileError::Of("Cannot write", path, KindFault(st));
  } else {
    std::string old(bytes.size(), '\0');
    old.resize(
        static_cast<std::size_t>(std::max<ssize_t>(::pread(fd, old.data(), old.size(), 0), 0)));
    if (const int code = WriteAllAt(fd, bytes.data(), bytes.size(), 0); code != 0) {
      error = FileError::System("Cannot write", path, code);
      // A write cut short (a file-size limit) must not leave old and new
      // bytes mixed: what it overwrote goes back, which fits where it was.
      if (!old.empty()) (void)WriteAllAt(fd, old.data(), old.size(), 0);
    } else if (st.st_size > static_cast<off_t>(bytes.size()) &&
               ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
      error = FileError::System("Cannot shorten", path, errno);
    } else if (::fsync(fd) != 0) {
      error = FileError::System("Cannot flush", path, errno);
    }
  }
  if (::close(fd) != 0 && !error.Failed()) error = FileError::System("Cannot close", path, errno);
  return error;
}

std::string FileNameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void RemoveEntriesBeside(const std::string& path, const std::string& namePrefix,
                         const std::function<bool(const std::string& name)>& stale) {
  DIR* dir = ::opendir(DirectoryOf(path).c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, namePrefix.size(), namePrefix) != 0 || !stale(name)) continue;
    ::unlinkat(::dirfd(dir), name.c_str(), 0);
  }
  ::closedir(dir);
}

std::uint32_t CurrentProcess() {
  return static_cast<std::uint32_t>(::getpid());
}

std::uint32_t LargestProcess() {
  return static_cast<std::uint32_t>(INT_MAX);  // pid_t is a signed int
}

bool ProcessIsGone(std::uint32_t process) {
  return ::kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
}

}  // namespace filesystem

PathKind KindOfPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathKind::Missing;
  if (S_ISREG(st.st_mode)) return PathKind::Regular;
  if (S_ISDIR(st.st_mode)) return PathKind::Directory;
  return PathKind::Other;
}

FileError ReadRegularFile(const std::string& path, std::size_t limit, ReadWay way,
                          std::string& bytes, bool& more) {
  bytes.clear();
  more = false;
  const bool readWrite = way == ReadWay::ForRewrite;
  const bool noLink = way != ReadWay::FollowingLinks;
  // Looked at before it is opened: opening a device or a FIFO can block or
  // have effects of its own. A file the module rewrites is read only under
  // its one name: through a link it would read another file's bytes, which
  // the rewrite would then spread.
  struct stat st {};
  if ((noLink ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) != 0)
    return FileError::System("Cannot open", path, errno);
  if (S_ISLNK(st.st_mode)) return FileError::Of("Cannot read", path, FileFault::SymbolicLinkName);
  if (S_ISDIR(st.st_mode)) return FileError::System("Cannot read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) return FileError::Of("Cannot read", path, KindFault(st));
  const int flags = (readWrite ? O_RDWR : O_RDONLY) | (noLink ? O_NOFOLLOW : 0) | O_NONBLOCK |
                    O_NOCTTY | O_CLOEXEC;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    if (errno == ELOOP) return FileError::Of("Cannot read", path, FileFault::SymbolicLinkName);
    return FileError::System(readWrite ? "Cannot open for reading and writing" : "Cannot open",
                             path, errno);
  }
  // It may have been swapped between the look and the open.
  FileError error;
  if (::fstat(fd, &st) != 0) {
    error = FileError::System("Cannot inspect", path, errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = FileError::Of("Cannot read", path, KindFault(st));
  } else if (readWrite && st.st_nlink > 1) {
    error = FileError::Of("Cannot read", path, FileFault::HardLinkedName);
  } else {
    const int code = filesystem::ReadBounded(
        limit,
        [fd](char* data, std::size_t size, std::size_t& got) {
          for (;;) {
            const ssize_t n = ::read(fd, data, size);
            if (n >= 0) {
              got = static_cast<std::size_t>(n);
              return 0;
            }
            if (errno != EINTR) return errno;
          }
        },
        bytes, more);
    if (code != 0) error = FileError::System("Cannot read", path, code);
  }
  ::close(fd);
  return error;
}

FileError WriteRegularFile(const std::string& path, const std::string& bytes) {
  // No O_TRUNC here: a file is emptied only once it is known to be ours to write.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | kNoFollowOpen, 0666);
  if (fd < 0) {
    const int code = errno;
    if (code == ELOOP) return FileError::Of("Cannot create", path, FileFault::SymbolicLinkName);
    if (code == ENXIO) return FileError::Of("Cannot create", path, FileFault::FifoName);
    return FileError::System("Cannot create", path, code);
  }
  FileError error;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = FileError::System("Cannot inspect", path, errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = FileError::Of("Cannot create", path, KindFault(st));
    error.underTheName = true;
  } else if (st.st_nlink > 1) {
    error = FileError::Of("Cannot create", path, FileFault::HardLinkedName);
  } else if (::ftruncate(fd, 0) != 0) {
    error = FileError::System("Cannot empty", path, errno);
  } else if (const int code = WriteAllAt(fd, bytes.data(), bytes.size(), 0); code != 0) {
    error = FileError::System("Cannot write", path, code);
    // A file-size limit or a full disk cut it short: nothing that a reader
    // would take for the whole stays under the name.
    struct stat named {};
    if (::ftruncate(fd, 0) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        named.st_dev == st.st_dev && named.st_ino == st.st_ino)
      ::unlink(path.c_str());
  }
  if (::close(fd) != 0 && !error.Failed()) error = FileError::System("Cannot close", path, errno);
  return error;
}

}  // namespace offaccel
