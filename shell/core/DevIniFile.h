#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "worker/TControlBlock.h"

namespace offaccel {

// Reads the ten link-setting lines of "dev.ini" into the control block.
// Lines end with CR LF or LF; a line is cut to 255 characters; lines missing
// at the end read as empty text. Each value is stored as soon as its line has
// converted, so after a failure the fields of the later lines keep what they
// held (0 at start-up). Returns false with the error text when a decimal line
// does not convert or the file cannot be opened or read. Only a regular file
// is read (a FIFO or a device is refused without blocking), and no more than
// its first kDevIniReadLimit bytes.
bool ReadDevIni(const std::string& path, TControlBlock& ctl, std::string& error);

// Ten lines take at most 2.6 KB; a few more KiB allow for long lines that
// are cut, and nothing that never ends is read to its end.
inline constexpr std::size_t kDevIniReadLimit = 16 * 1024;

// The same from the file's first bytes; `cut` tells that the file goes on
// beyond them, `path` names it in errors.
bool ParseDevIni(std::string_view bytes, bool cut, const std::string& path, TControlBlock& ctl,
                 std::string& error);

}  // namespace offaccel
