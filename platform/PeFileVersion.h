#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "platform/FileVersion.h"

namespace offaccel {

// The "FileVersion" string of a PE file's version resource (first
// translation), or empty text. Never trusts an offset of the file.
std::string PeFileVersionText(std::span<const uint8_t> image);

// Reads a program file (bounded in size) and takes its version text.
class PeFileVersion : public FileVersion {
 public:
  std::string FileVersionText(const std::string& path) override;
};

}  // namespace offaccel
