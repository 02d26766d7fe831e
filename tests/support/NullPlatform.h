#pragma once
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileVersion.h"
#include "platform/RefusedSerialLine.h"

namespace offaccel {

// A port that is never there: every operation fails with ENODEV.
class NullSerialLine : public RefusedSerialLine {
 public:
  NullSerialLine() : RefusedSerialLine(ENODEV) {}
};

// Gives a fixed version text and records which files were asked for; an
// optional hook runs on each query (to act "during" the banner).
class FakeFileVersion : public FileVersion {
 public:
  explicit FakeFileVersion(std::string version = {}) : text(std::move(version)) {}
  std::string FileVersionText(const std::string& path) override {
    paths.push_back(path);
    if (onQuery) onQuery();
    return text;
  }
  std::string text;
  std::vector<std::string> paths;
  std::function<void()> onQuery;
};

}  // namespace offaccel
