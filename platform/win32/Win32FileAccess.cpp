// Files the module reads and writes, on Windows. Paths are UTF-8 and go to
// the wide API, so folders with Cyrillic (or any) letters work.
#include <windows.h>
// <windows.h> renames ReplaceFile to its wide form; ours is meant here.
#undef ReplaceFile

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>

#include "platform/ErrorText.h"
#include "platform/FileAccess.h"
#include "platform/win32/WideText.h"

namespace offaccel {

namespace {

FileError Fault(const char* step, const std::string& path, DWORD code) {
  return FileError{step, path, static_cast<int>(code == 0 ? ERROR_GEN_FAILURE : code), {}};
}
FileError Fault(const char* step, const std::string& path, std::string reason) {
  return FileError{step, path, 0, std::move(reason)};
}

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

// Why an open handle is no regular file, or empty text when it is one.
std::string NotRegular(HANDLE h) {
  const DWORD type = GetFileType(h);
  if (type == FILE_TYPE_PIPE) return "it is a pipe, not a regular file";
  if (type == FILE_TYPE_CHAR) return "it is a device, not a regular file";
  if (type != FILE_TYPE_DISK) return "it is not a regular file";
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return "it is a directory";
  return {};
}

DWORD WriteAll(HANDLE h, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    done += written;
  }
  return 0;
}

// From the start of the file: the bytes, then the end of the file there.
DWORD Overwrite(HANDLE h, const std::string& bytes) {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return GetLastError();
  if (const DWORD code = WriteAll(h, bytes); code != 0) return code;
  if (!SetEndOfFile(h)) return GetLastError();
  return 0;
}

std::string DirectoryOf(const std::string& path) {
  const auto separator = path.find_last_of("\\/");
  if (separator == std::string::npos) return ".";
  return path.substr(0, separator + 1);
}

// A name no other writer in this or another process uses at the same time;
// CREATE_NEW still guards against a stale file of that name.
std::string TemporaryName(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp-%lu-%u", GetCurrentProcessId(), counter.fetch_add(1));
  return path + suffix;
}

// Removes temporaries that writers killed mid-write left behind (their
// process is gone): only names this writer makes, <file>.tmp-<pid>-<counter>.
void SweepStaleTemporaries(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = Utf8ToWide(path + ".tmp-*");
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  const std::wstring prefix = Utf8ToWide(path.substr(directory.size())) + L".tmp-";
  do {
    const std::wstring name = found.cFileName;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    unsigned long pid = 0;
    unsigned counter = 0;
    int consumed = 0;
    if (std::swscanf(name.c_str() + prefix.size(), L"%lu-%u%n", &pid, &counter, &consumed) != 2 ||
        prefix.size() + static_cast<std::size_t>(consumed) != name.size() || pid == 0 ||
        pid == GetCurrentProcessId())
      continue;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process != nullptr) {
      CloseHandle(process);  // still running (or the number is in use again)
      continue;
    }
    if (GetLastError() != ERROR_INVALID_PARAMETER) continue;  // exists, not ours to see
    DeleteFileW((Utf8ToWide(directory) + name).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// The crash-safe way: temporary file beside it, flushed, moved over the name
// with the move written through. `renamed` tells whether the new bytes stand.
FileError ReplaceByMove(const std::string& path, const std::string& bytes, bool& renamed) {
  renamed = false;
  const std::string temporary = TemporaryName(path);
  const std::wstring wideTemporary = Utf8ToWide(temporary);
  Handle file(CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return Fault("Cannot create", temporary, GetLastError());
  FileError error;
  if (const DWORD code = WriteAll(file.get(), bytes); code != 0) {
    error = Fault("Cannot write", temporary, code);
  } else if (!FlushFileBuffers(file.get())) {
    error = Fault("Cannot flush", temporary, GetLastError());
  }
  if (!file.Close() && !error.Failed()) error = Fault("Cannot close", temporary, GetLastError());
  if (!error.Failed() && !MoveFileExW(wideTemporary.c_str(), Utf8ToWide(path).c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = Fault("Cannot replace", path, GetLastError());
  }
  if (error.Failed()) {
    DeleteFileW(wideTemporary.c_str());
    return error;
  }
  renamed = true;
  SweepStaleTemporaries(path);
  return {};
}

// The fallback: the existing regular file rewritten in place and flushed.
FileError RewriteInPlace(const std::string& path, const std::string& bytes) {
  Handle file(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid()) return Fault("Cannot open", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (const std::string why = NotRegular(file.get()); !why.empty())
    return Fault("Cannot write", path, why);
  if (GetFileInformationByHandle(file.get(), &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return Fault("Cannot write", path, "a symbolic link has that name");
  if (const DWORD code = Overwrite(file.get(), bytes); code != 0)
    return Fault("Cannot write", path, code);
  if (!FlushFileBuffers(file.get())) return Fault("Cannot flush", path, GetLastError());
  if (!file.Close()) return Fault("Cannot close", path, GetLastError());
  return {};
}

}  // namespace

std::string FileError::Describe() const {
  std::string text = step + " \"" + path + "\"";
  const std::string why = code != 0 ? SystemErrorText(code) : reason;
  if (!why.empty()) text += ": " + why;
  return text;
}

PathKind KindOfPath(const std::string& path) {
  // Opened without any access (links followed) only to be looked at.
  Handle h(CreateFileW(Utf8ToWide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
        code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH)
      return PathKind::Missing;
    // There, but not to be opened (in use, no rights): its attributes tell.
    const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::Regular;
  }
  const std::string why = NotRegular(h.get());
  if (why.empty()) return PathKind::Regular;
  if (why == "it is a directory") return PathKind::Directory;
  return PathKind::Other;
}

FileError ReadRegularFile(const std::string& path, std::size_t limit, bool readWrite,
                          std::string& bytes, bool& more) {
  bytes.clear();
  more = false;
  if (KindOfPath(path) == PathKind::Directory)
    return Fault("Cannot read", path, "it is a directory");
  const DWORD access = GENERIC_READ | (readWrite ? GENERIC_WRITE : 0);
  Handle file(CreateFileW(Utf8ToWide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    FileError error = Fault("Cannot open", path, GetLastError());
    if (readWrite) error.step = "Cannot open for reading and writing";
    return error;
  }
  if (const std::string why = NotRegular(file.get()); !why.empty())
    return Fault("Cannot read", path, why);
  // One byte beyond the limit tells whether there is more.
  bytes.resize(limit + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - got, 1u << 20));
    if (!ReadFile(file.get(), bytes.data() + got, chunk, &n, nullptr)) {
      const DWORD code = GetLastError();
      bytes.clear();
      return Fault("Cannot read", path, code);
    }
    if (n == 0) break;
    got += n;
  }
  more = got > limit;
  bytes.resize(std::min(got, limit));
  return {};
}

FileError WriteRegularFile(const std::string& path, const std::string& bytes) {
  // A link of that name is opened as itself, never followed; the file is
  // emptied only once it is known to be ours to write.
  Handle file(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                          nullptr));
  if (!file.Valid()) return Fault("Cannot create", path, GetLastError());
  if (const std::string why = NotRegular(file.get()); !why.empty())
    return Fault("Cannot create", path, why + " of that name");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info))
    return Fault("Cannot inspect", path, GetLastError());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return Fault("Cannot create", path, "a symbolic link has that name");
  if (info.nNumberOfLinks > 1)
    return Fault("Cannot create", path, "a file with further names (hard links) has that name");
  if (const DWORD code = Overwrite(file.get(), bytes); code != 0)
    return Fault("Cannot write", path, code);
  if (!file.Close()) return Fault("Cannot close", path, GetLastError());
  return {};
}

FileError ReplaceFile(const std::string& path, const std::string& bytes, ReplaceWay* way) {
  const PathKind kind = KindOfPath(path);
  bool renamed = false;
  const FileError error = ReplaceByMove(path, bytes, renamed);
  if (way != nullptr) *way = ReplaceWay::Renamed;
  if (!error.Failed() || renamed || kind != PathKind::Regular) return error;
  // The file is there and may still be writable where a new one cannot be made.
  const FileError inPlace = RewriteInPlace(path, bytes);
  if (inPlace.Failed()) return error;  // the first cause is the one worth telling
  if (way != nullptr) *way = ReplaceWay::InPlace;
  return {};
}

}  // namespace offaccel
