#pragma once
#include <cstdio>
#include <string>

#include "worker/TControlBlock.h"

namespace offaccel {

// Reads the ten link-setting lines of "dev.ini" into the control block.
// Lines end with CR LF or LF; a line is cut to 255 characters; lines missing
// at the end read as empty text. Each value is stored as soon as its line has
// converted, so after a failure the fields of the later lines keep what they
// held (0 at start-up). Returns false with the error text when a decimal line
// does not convert or the file cannot be opened or read.
bool ReadDevIni(const std::string& path, TControlBlock& ctl, std::string& error);

// The same from a file already open for reading; `path` names it in errors.
bool ReadDevIni(std::FILE* file, const std::string& path, TControlBlock& ctl, std::string& error);

}  // namespace offaccel
