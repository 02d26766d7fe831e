#pragma once
#include <string>

namespace offaccel {

// A fault of a file that the system reports no error code for: what the file
// is when only a regular file will do, or what stands under a name the module
// writes.
enum class FileFault {
  None,
  Fifo,
  Pipe,
  Device,
  Socket,
  Directory,
  NotRegular,
  SymbolicLinkName,
  FifoName,
  HardLinkedName,
};

// Why a file operation failed: the step, the file, and either the system's
// error code or a fault of the file that the system does not report (not a
// regular file, too long, a planted link).
struct FileError {
  std::string step;                   // e.g. "Cannot open"
  std::string path;                   // the file the step worked on
  int code = 0;                       // the system's error code, 0 when `fault` says it
  FileFault fault = FileFault::None;  // set when there is no system code
  // The fault is what a file found under a name the module writes is; its
  // text then ends in " of that name".
  bool underTheName = false;

  static FileError System(std::string step, std::string path, int code);
  static FileError Of(std::string step, std::string path, FileFault fault);

  bool Failed() const { return code != 0 || fault != FileFault::None; }
  // "<step> "<path>": <the fault's or the system's text>"
  std::string Describe() const;
};

}  // namespace offaccel
