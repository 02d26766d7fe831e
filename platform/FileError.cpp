#include "platform/FileError.h"

#include <utility>

#include "platform/ErrorText.h"

namespace offaccel {

namespace {

std::string FaultText(FileFault fault, bool underTheName) {
  const char* text = "";
  switch (fault) {
    case FileFault::None:
      return {};
    case FileFault::Fifo:
      text = "it is a FIFO, not a regular file";
      break;
    case FileFault::Pipe:
      text = "it is a pipe, not a regular file";
      break;
    case FileFault::Device:
      text = "it is a device, not a regular file";
      break;
    case FileFault::Socket:
      text = "it is a socket, not a regular file";
      break;
    case FileFault::Directory:
      text = "it is a directory";
      break;
    case FileFault::NotRegular:
      text = "it is not a regular file";
      break;
    case FileFault::SymbolicLinkName:
      return "a symbolic link has that name";
    case FileFault::FifoName:
      return "a FIFO has that name";
    case FileFault::HardLinkedName:
      return "a file with further names (hard links) has that name";
  }
  return underTheName ? std::string(text) + " of that name" : std::string(text);
}

}  // namespace

FileError FileError::System(std::string step, std::string path, int code) {
  return FileError{std::move(step), std::move(path), code, FileFault::None, false};
}

FileError FileError::Of(std::string step, std::string path, FileFault fault) {
  return FileError{std::move(step), std::move(path), 0, fault, false};
}

std::string FileError::Describe() const {
  std::string text = step + " \"" + path + "\"";
  const std::string why = code != 0 ? SystemErrorText(code) : FaultText(fault, underTheName);
  if (!why.empty()) text += ": " + why;
  return text;
}

}  // namespace offaccel
