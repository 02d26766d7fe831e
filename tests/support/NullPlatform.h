#pragma once
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileVersion.h"
#include "platform/SerialLine.h"

namespace offaccel {

// A port that is never there: every operation fails with ENODEV.
class NullSerialLine : public SerialLine {
 public:
  int Open(const std::string&) override { return ENODEV; }
  void Close() override {}
  bool IsOpen() const override { return false; }
  int Purge(unsigned) override { return ENODEV; }
  int ReadRate(int32_t&) override { return ENODEV; }
  int Configure(int32_t) override { return ENODEV; }
  int RaiseDtr() override { return ENODEV; }
  int SetBreak() override { return ENODEV; }
  int ClearBreak() override { return ENODEV; }
  int SetTimeouts(const SerialTimeouts&) override { return ENODEV; }
  int Read(uint8_t*, uint32_t, uint32_t& got) override {
    got = 0;
    return ENODEV;
  }
  int Write(const uint8_t*, uint32_t, uint32_t& written) override {
    written = 0;
    return ENODEV;
  }
  int Drain() override { return ENODEV; }
  AdapterIdentity Identify() override { return {}; }
  void SetStopCheck(std::function<bool()>) override {}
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
