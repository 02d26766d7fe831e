#pragma once
#include <string>

namespace offaccel {

// The file version text of a program file, as the host program's version
// resource states it.
class FileVersion {
 public:
  virtual ~FileVersion() = default;

  // The "FileVersion" string of the file's first translation, or empty text
  // when the file, its version block or the string is missing or unreadable.
  virtual std::string FileVersionText(const std::string& path) = 0;
};

}  // namespace offaccel
