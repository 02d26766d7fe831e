// How "dev.set" is replaced, on every system: rename first, the in-place
// rewrite only where no temporary can be made.
#include <atomic>

#include "platform/FileAccess.h"
#include "platform/FileSystemCalls.h"
#include "platform/StaleTemporaries.h"
#include "platform/TemporaryName.h"

namespace offaccel {

namespace {

// The crash-safe way: a temporary file beside it, flushed, given what the old
// file keeps, moved over the name, the move made durable. `renamed` tells
// whether the new bytes stand under the name (a later failure to make the
// move durable is still reported).
FileError ReplaceByRename(const std::string& path, const std::string& bytes,
                          const filesystem::ReplacedFile& old, bool& renamed) {
  renamed = false;
  // A name no other writer in this or another process uses at the same time;
  // the exclusive create still guards against a stale file of that name.
  static std::atomic<std::uint32_t> counter{0};
  const std::string temporary =
      TemporaryNameFor(path, filesystem::CurrentProcess(), counter.fetch_add(1));
  FileError error = filesystem::WriteTemporary(temporary, path, bytes, old);
  if (!error.Failed()) {
    if (const int code = filesystem::MoveOver(temporary, path); code != 0)
      error = FileError::System("Cannot replace", path, code);
  }
  if (error.Failed()) {
    filesystem::RemoveFile(temporary);
    return error;
  }
  renamed = true;
  if (FileError durable = filesystem::MakeMoveDurable(path); durable.Failed()) return durable;
  SweepStaleTemporaries(path);
  return {};
}

}  // namespace

FileError ReplaceFile(const std::string& path, const std::string& bytes, ReplaceWay* way) {
  const filesystem::ReplacedFile old = filesystem::LookAtReplacedFile(path);
  bool renamed = false;
  const FileError error = ReplaceByRename(path, bytes, old, renamed);
  if (way != nullptr) *way = ReplaceWay::Renamed;
  if (!error.Failed() || renamed || !old.regular) return error;
  // The file is there and may still be writable where a new one cannot be made.
  const FileError inPlace = filesystem::RewriteInPlace(path, bytes);
  if (inPlace.Failed()) return error;  // the first cause is the one worth telling
  if (way != nullptr) *way = ReplaceWay::InPlace;
  return {};
}

}  // namespace offaccel
