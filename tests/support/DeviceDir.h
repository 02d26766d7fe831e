#pragma once
#include <filesystem>
#include <string>

#include "support/DevIni.h"

namespace offaccel::test {

// A throw-away host tree in a temporary folder, laid out as the host keeps it:
// the log folder five levels above the device directory, the host program
// file in the device directory's parent.
class DeviceDir {
 public:
  DeviceDir();
  ~DeviceDir();
  DeviceDir(const DeviceDir&) = delete;
  DeviceDir& operator=(const DeviceDir&) = delete;

  // The device directory as the host passes it: with a trailing separator.
  std::string Arg() const { return dev_.string() + "/"; }
  const std::filesystem::path& Dev() const { return dev_; }
  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path LogDir() const { return root_ / "host" / "LOG"; }

  void WriteDevIni(const DevIni& ini) const { WriteFile("dev.ini", ini.Text()); }
  void WriteFile(const std::string& name, const std::string& bytes) const;
  std::string ReadFile(const std::string& name) const;
  // The single trace file in the log folder; empty when there is none.
  std::filesystem::path TraceFile() const;

 private:
  std::filesystem::path root_;
  std::filesystem::path dev_;
};

// Reads a whole file as bytes.
std::string ReadBytes(const std::filesystem::path& path);

}  // namespace offaccel::test
