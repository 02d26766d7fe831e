#include "platform/FileError.h"

#include <utility>

#include "platform/ErrorText.h"
#include "platform/EscapedText.h"

namespace offaccel {

namespace {

struct FaultText {
  FileFault fault;
  const char* text;
};
constexpr FaultText kFaultTexts[] = {
    {FileFault::Fifo, "it is a FIFO, not a regular file"},
    {FileFault::Pipe, "it is a pipe, not a regular file"},
    {FileFault::Device, "it is a device, not a regular file"},
    {FileFault::Socket, "it is a socket, not a regular file"},
    {FileFault::Directory, "it is a directory"},
    {FileFault::NotRegular, "it is not a regular file"},
    {FileFault::SymbolicLinkName, "a symbolic link has that name"},
    {FileFault::FifoName, "a FIFO has that name"},
    {FileFault::HardLinkedName, "a file with further names (hard links) has that name"},
};

std::string TextOf(FileFault fault) {
  for (const FaultText& row : kFaultTexts) {
    if (row.fault == fault) return row.text;
  }
  // `None` has no row, so it gives empty text and Describe then leaves out the colon.
  return {};
}

}  // namespace

FileError FileError::System(std::string step, std::string path, int code) {
  return FileError{std::move(step), std::move(path), code, FileFault::None, false};
}

FileError FileError::Of(std::string step, std::string path, FileFault fault) {
  return FileError{std::move(step), std::move(path), 0, fault, false};
}

std::string FileError::Describe() const {
  // The path may come from outside: one line, bounded, whatever it holds.
  std::string text = step + " \"" + OutsidePath(path) + "\"";
  std::string why = code != 0 ? SystemErrorText(code) : TextOf(fault);
  if (code == 0 && underTheName) why += " of that name";
  if (!why.empty()) text += ": " + why;
  return text;
}

}  // namespace offaccel
