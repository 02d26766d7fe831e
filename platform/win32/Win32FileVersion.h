#pragma once
#include "platform/FileVersion.h"

namespace offaccel {

// The system's version API: the version block's first translation and its
// "FileVersion" string. The path is UTF-8 and goes to the wide API, so a
// host folder with Cyrillic letters works.
class Win32FileVersion : public FileVersion {
 public:
  std::string FileVersionText(const std::string& path) override;
};

}  // namespace offaccel
