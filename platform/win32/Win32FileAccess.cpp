// Files the module reads and writes, on Windows: the system calls. What both
// systems share (the replace policy, the sweep, the texts) is in platform/.
// Paths are UTF-8 and go to the wide API, so folders with Cyrillic (or any)
// letters work.
#include <windows.h>
// <windows.h> renames ReplaceFile to its wide form; ours is meant here.
#undef ReplaceFile

#include <algorithm>
#include <limits>

#include "platform/BoundedRead.h"
#include "platform/FileAccess.h"
#include "platform/FileSystemCalls.h"
#include "platform/RewrittenName.h"
#include "platform/win32/HandleCalls.h"
#include "platform/win32/WideText.h"

namespace offaccel {

namespace {

// Closes a handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (Valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool Valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  // Takes `h` in place of a handle already closed.
  void Reset(HANDLE h) { h_ = h; }
  HANDLE get() const { return h_; }
  // Closes now; false (with the error set) when closing failed.
  bool Close() {
    const bool ok = !Valid() || CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Why an open handle is no regular file, or None when it is one.
FileFault NotRegular(HANDLE h) {
  const DWORD type = GetFileType(h);
  if (type == FILE_TYPE_PIPE) return FileFault::Pipe;
  if (type == FILE_TYPE_CHAR) return FileFault::Device;
  if (type != FILE_TYPE_DISK) return FileFault::NotRegular;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return FileFault::Directory;
  return FileFault::None;
}

// Refuses a file opened as a link (a name surrogate: symbolic link,
// junction, mount point) or under one of several names (hard links): `step`
// on `path` names the fault. `filtered` tells of a reparse point that is no
// link (a cloud-synced folder's placeholder): the file itself, whose bytes
// its filter serves only to a handle opened through it.
FileError NotTheOneName(HANDLE h, const char* step, const std::string& path,
                        bool* filtered = nullptr) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info))
    return FileError::System("Cannot inspect", path, LastError());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const bool reparsePoint = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (reparsePoint && !GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
    return FileError::System("Cannot inspect", path, LastError());
  switch (JudgeRewrittenName(info.dwFileAttributes, tag.ReparseTag, info.nNumberOfLinks)) {
    case RewrittenName::Link:
      return FileError::Of(step, path, FileFault::SymbolicLinkName);
    case RewrittenName::SeveralNames:
      return FileError::Of(step, path, FileFault::HardLinkedName);
    case RewrittenName::Allowed:
      break;
  }
  if (filtered != nullptr) *filtered = reparsePoint;
  return {};
}

// The file behind `h` (opened as a reparse point that is no link) opened
// again through its filter, with the same rights, in place of `h`; refused
// when the name has come to stand for another file meanwhile.
FileError ReopenThroughFilter(Handle& h, const std::string& path, DWORD access, DWORD share,
                              const char* step) {
  BY_HANDLE_FILE_INFORMATION before{};
  if (!GetFileInformationByHandle(h.get(), &before))
    return FileError::System("Cannot inspect", path, LastError());
  // Closed first: its sharing need not admit the second open.
  h.Close();
  HANDLE again = CreateFileW(WidePath(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (again == INVALID_HANDLE_VALUE) return FileError::System(step, path, LastError());
  BY_HANDLE_FILE_INFORMATION after{};
  const bool same = GetFileInformationByHandle(again, &after) &&
                    after.dwVolumeSerialNumber == before.dwVolumeSerialNumber &&
                    after.nFileIndexHigh == before.nFileIndexHigh &&
                    after.nFileIndexLow == before.nFileIndexLow;
  h.Reset(again);
  if (!same) return FileError::Of(step, path, FileFault::SymbolicLinkName);
  return {};
}

// From the start of the file: the bytes, then the end of the file there.
int Overwrite(HANDLE h, const std::string& bytes) {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return LastError();
  if (const int code = WriteAll(h, bytes); code != 0) return code;
  if (!SetEndOfFile(h)) return LastError();
  return 0;
}

// Keeps `file` only where it is the file of its one name (NotTheOneName,
// failing as `refused`); a reparse point that is no link is opened again
// through its filter with `access` and `share` (failing as `reopen`), so
// that its bytes, not the placeholder's, are read or written.
FileError HoldTheOneName(Handle& file, const std::string& path, DWORD access, DWORD share,
                         const char* refused, const char* reopen) {
  bool filtered = false;
  if (const FileError error = NotTheOneName(file.get(), refused, path, &filtered); error.Failed())
    return error;
  if (!filtered) return {};
  return ReopenThroughFilter(file, path, access, share, reopen);
}

// The bytes over the file of the one name only (HoldTheOneName), from its
// start, and the file ended there.
FileError OverwriteTheOneName(Handle& file, const std::string& path, const std::string& bytes,
                              const char* refused, const char* reopen) {
  if (const FileError error =
          HoldTheOneName(file, path, GENERIC_WRITE, FILE_SHARE_READ, refused, reopen);
      error.Failed())
    return error;
  if (const int code = Overwrite(file.get(), bytes); code != 0)
    return FileError::System("Cannot write", path, code);
  return {};
}

// Where the name of `path` within its folder starts (0 for a bare name).
std::size_t NameStart(const std::string& path) {
  const auto separator = path.find_last_of("\\/");
  return separator == std::string::npos ? 0 : separator + 1;
}

// Puts `source` under the name `target` in one step. An existing file is
// replaced with ReplaceFileW, so that its attributes (hidden, system) and
// access rights stay; a new name is made with MoveFileExW, written through.
int MoveOnce(const std::wstring& source, const std::wstring& target) {
  const DWORD attributes = GetFileAttributesW(target.c_str());
  // A directory under the name is never replaced (the move refuses it).
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (MoveFileExW(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return 0;
    return LastError();
  }
  if (!ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                    nullptr, nullptr)) {
    const int code = LastError();
    // The old file is gone or renamed while the new one kept its name: put
    // the new one under the name rather than leave none.
    if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT || code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
      return MoveFileExW(source.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                 ? 0
                 : LastError();
    return code;
  }
  // Where the system did not carry the attributes over, they are set again.
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD now = GetFileAttributesW(target.c_str());
  if (now != INVALID_FILE_ATTRIBUTES && (now & kKept) != (attributes & kKept))
    SetFileAttributesW(target.c_str(), (now & ~kKept) | (attributes & kKept));
  return 0;
}

}  // namespace

namespace filesystem {

ReplacedFile LookAtReplacedFile(const std::string& path) {
  // Windows keeps no owner here: only whether there is a file to rewrite.
  ReplacedFile old;
  old.regular = KindOfPath(path) == PathKind::Regular;
  return old;
}

FileError WriteTemporary(const std::string& temporary, const std::string& /*path*/,
                         const std::string& bytes, const ReplacedFile& /*old*/) {
  Handle file(CreateFileW(WidePath(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return FileError::System("Cannot create", temporary, LastError());
  FileError error;
  if (const int code = WriteAll(file.get(), bytes); code != 0) {
    error = FileError::System("Cannot write", temporary, code);
  } else if (!FlushFileBuffers(file.get())) {
    error = FileError::System("Cannot flush", temporary, LastError());
  }
  if (!file.Close() && !error.Failed())
    error = FileError::System("Cannot close", temporary, LastError());
  return error;
}

int MoveOver(const std::string& from, const std::string& to) {
  const std::wstring source = WidePath(from);
  const std::wstring target = WidePath(to);
  // An antivirus, a backup or sync tool or the host may hold either file for
  // a moment: a few more tries before the caller falls back.
  constexpr int kRetries = 5;
  constexpr DWORD kRetryPauseMs = 100;
  int code = 0;
  for (int attempt = 0; attempt <= kRetries; ++attempt) {
    if (attempt > 0) Sleep(kRetryPauseMs);
    code = MoveOnce(source, target);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool directory =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (directory || (code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION &&
                      code != ERROR_ACCESS_DENIED && code != ERROR_UNABLE_TO_REMOVE_REPLACED))
      return code;
  }
  return code;
}

FileError MakeMoveDurable(const std::string& /*path*/) {
  return {};  // the move was written through
}

void RemoveFile(const std::string& path) {
  DeleteFileW(WidePath(path).c_str());
}

FileError RewriteInPlace(const std::string& path, const std::string& bytes) {
  Handle file(CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid()) return FileError::System("Cannot open", path, LastError());
  if (const FileFault fault = NotRegular(file.get()); fault != FileFault::None)
    return FileError::Of("Cannot write", path, fault);
  if (const FileError error = OverwriteTheOneName(file, path, bytes, "Cannot write", "Cannot open");
      error.Failed())
    return error;
  if (!FlushFileBuffers(file.get())) return FileError::System("Cannot flush", path, LastError());
  if (!file.Close()) return FileError::System("Cannot close", path, LastError());
  return {};
}

std::string FileNameOf(const std::string& path) {
  return path.substr(NameStart(path));
}

void RemoveEntriesBeside(const std::string& path, const std::string& namePrefix,
                         const std::function<bool(const std::string& name)>& stale) {
  // The folder with its separator, or nothing for a bare name.
  const std::string directory = path.substr(0, NameStart(path));
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = WidePath(directory + namePrefix + "*");
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  // The pattern also matches short names and ignores case: each name is
  // compared again as it is.
  const std::wstring prefix = Utf8ToWide(namePrefix);
  do {
    const std::wstring name = found.cFileName;
    if (name.compare(0, prefix.size(), prefix) != 0 || !stale(WideToUtf8(name))) continue;
    DeleteFileW(WidePath(directory + WideToUtf8(name)).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

std::uint32_t CurrentProcess() {
  return GetCurrentProcessId();
}

std::uint32_t LargestProcess() {
  return std::numeric_limits<DWORD>::max();
}

bool ProcessIsGone(std::uint32_t process) {
  HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, process);
  if (handle != nullptr) {
    CloseHandle(handle);  // still running (or the number is in use again)
    return false;
  }
  return GetLastError() == ERROR_INVALID_PARAMETER;  // otherwise it exists, not ours to see
}

}  // namespace filesystem

PathKind KindOfPath(const std::string& path) {
  // Opened without any access (links followed) only to be looked at.
  Handle h(CreateFileW(WidePath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
        code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH)
      return PathKind::Missing;
    // There, but not to be opened (in use, no rights): its attributes tell.
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::Regular;
  }
  switch (NotRegular(h.get())) {
    case FileFault::None:
      return PathKind::Regular;
    case FileFault::Directory:
      return PathKind::Directory;
    default:
      return PathKind::Other;
  }
}

FileError ReadRegularFile(const std::string& path, std::size_t limit, ReadWay way,
                          std::string& bytes, bool& more) {
  bytes.clear();
  more = false;
  const bool readWrite = way == ReadWay::ForRewrite;
  const bool noLink = way != ReadWay::FollowingLinks;
  if (KindOfPath(path) == PathKind::Directory)
    return FileError::Of("Cannot read", path, FileFault::Directory);
  const DWORD access = GENERIC_READ | (readWrite ? GENERIC_WRITE : 0);
  // A file the module rewrites, or reads only under its own name, is opened
  // as the link itself, never followed.
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (noLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  Handle file(CreateFileW(WidePath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, flags, nullptr));
  if (!file.Valid()) {
    return FileError::System(readWrite ? "Cannot open for reading and writing" : "Cannot open",
                             path, LastError());
  }
  if (const FileFault fault = NotRegular(file.get()); fault != FileFault::None)
    return FileError::Of("Cannot read", path, fault);
  if (readWrite) {
    // Read only under its one name, or the rewrite would spread another
    // file's bytes.
    if (const FileError error =
            HoldTheOneName(file, path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, "Cannot read",
                           "Cannot open for reading and writing");
        error.Failed())
      return error;
  } else if (noLink) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info))
      return FileError::System("Cannot inspect", path, LastError());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return FileError::Of("Cannot read", path, FileFault::SymbolicLinkName);
  }
  const int code = filesystem::ReadBounded(
      limit,
      [&file](char* data, std::size_t size, std::size_t& got) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
        if (!ReadFile(file.get(), data, chunk, &n, nullptr)) return LastError();
        got = n;
        return 0;
      },
      bytes, more);
  if (code != 0) return FileError::System("Cannot read", path, code);
  return {};
}

FileError WriteRegularFile(const std::string& path, const std::string& bytes) {
  // A link of that name is opened as itself, never followed; the file is
  // emptied only once it is known to be ours to write.
  Handle file(CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                          nullptr));
  if (!file.Valid()) return FileError::System("Cannot create", path, LastError());
  if (const FileFault fault = NotRegular(file.get()); fault != FileFault::None) {
    FileError error = FileError::Of("Cannot create", path, fault);
    error.underTheName = true;
    return error;
  }
  if (const FileError error =
          OverwriteTheOneName(file, path, bytes, "Cannot create", "Cannot create");
      error.Failed())
    return error;
  if (!file.Close()) return FileError::System("Cannot close", path, LastError());
  return {};
}

}  // namespace offaccel
