#pragma once
// The system calls that the file policies shared by both systems drive
// (ReplaceFile and the sweep of stale temporaries): each system implements
// them once, in its own folder. Internal to the platform layer.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/FileError.h"

namespace offaccel::filesystem {

// What stands under the name a replacement writes: whether it is a regular
// file (only one is rewritten in place), and the owner, group and permissions
// its successor keeps where the system has them.
struct ReplacedFile {
  bool regular = false;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;
};
ReplacedFile LookAtReplacedFile(const std::string& path);

// Makes `temporary` anew (never over an existing name), gives it what `old`
// keeps, writes `bytes`, flushes and closes it. `path` is the file being
// replaced, named where a fault is about it.
FileError WriteTemporary(const std::string& temporary, const std::string& path,
                         const std::string& bytes, const ReplacedFile& old);

// Moves `from` over `to` in one step: the system's error code, 0 when done.
int MoveOver(const std::string& from, const std::string& to);

// Makes the move that put the new file under `path` reach the disk.
FileError MakeMoveDurable(const std::string& path);

// Removes a file, silently: what a failure leaves, a later sweep removes.
void RemoveFile(const std::string& path);

// Rewrites the existing regular file `path` with `bytes` in place (its old
// tail cut off) and flushes it. Overwriting bytes the file already holds
// needs no new space.
FileError RewriteInPlace(const std::string& path, const std::string& bytes);

// The name of `path` within its folder.
std::string FileNameOf(const std::string& path);

// Hands the name of every entry in the folder of `path` that starts with
// `namePrefix` to `stale`, and removes the entries it calls stale.
void RemoveEntriesBeside(const std::string& path, const std::string& namePrefix,
                         const std::function<bool(const std::string& name)>& stale);

std::uint32_t CurrentProcess();
// The largest number the system gives a process.
std::uint32_t LargestProcess();
// Whether no process of that number runs (one that runs, or may, counts as running).
bool ProcessIsGone(std::uint32_t process);

}  // namespace offaccel::filesystem
