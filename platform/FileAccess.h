#pragma once
#include <cstddef>
#include <string>

#include "platform/FileError.h"

namespace offaccel {

// What a path names, following links.
enum class PathKind { Missing, Regular, Directory, Other };
PathKind KindOfPath(const std::string& path);

// How ReadRegularFile treats the name it is given.
enum class ReadWay {
  // Read only; a link to a regular file is followed (a file the user names).
  FollowingLinks,
  // Read only; a symbolic link is refused, not read through (a file in a
  // tree others may have shaped, such as a device's attributes).
  NoLink,
  // Read and write, so that a file the module rewrites later and may not
  // write is refused now; it must be the one name of a regular file: a
  // symbolic link or a hard-linked name is refused.
  ForRewrite,
};

// Reads at most `limit` bytes from the start of a regular file. A FIFO, a
// device, a socket or a directory is refused without being opened, and the
// open never blocks. `more` tells whether the file holds bytes beyond the
// limit; they are not read. Nothing is read through a name `way` refuses.
FileError ReadRegularFile(const std::string& path, std::size_t limit, ReadWay way,
                          std::string& bytes, bool& more);

// Creates or overwrites the regular file `path` with `bytes`. The name is
// never written through: a symbolic link, a FIFO, a device, a directory or a
// file with further hard links under that name is refused, and nothing blocks.
// A write that fails part-way (a file-size limit, a full disk) leaves no
// file cut short under the name.
FileError WriteRegularFile(const std::string& path, const std::string& bytes);

// How ReplaceFile got the bytes to the disk.
enum class ReplaceWay { Renamed, InPlace };

// Replaces `path` with `bytes` so that a crash or power loss never leaves a
// short or mixed file: the bytes go to a fresh temporary file beside it, reach
// the disk, and the temporary is renamed over the name. The replaced file's
// owner, group and permissions are kept. Where no temporary can be made or
// written (a directory the user may not write, a full file system), or the
// owner cannot be kept, an existing regular file is rewritten in place and
// flushed instead, so the bytes are not lost. No temporary is left behind;
// on failure the old file is as it was as far as the system allows.
FileError ReplaceFile(const std::string& path, const std::string& bytes, ReplaceWay* way = nullptr);

}  // namespace offaccel
