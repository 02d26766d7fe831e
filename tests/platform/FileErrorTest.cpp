// What a failed file step says: the step, the file in quotes, then the
// fault's own text or the system's text for its code.
#include <gtest/gtest.h>

#include <string>

#include "platform/ErrorText.h"
#include "platform/FileError.h"

namespace offaccel {
namespace {

// The strings are compared whole, so the colon, the quotes and the ending all count. Two families
// differ in wording: plain faults say what the file is, while the ...Name faults say what holds
// the name.
TEST(FileError, EachFaultSaysItsOwnText) {
  struct Case {
    FileFault fault;
    bool underTheName;
    const char* text;
  };
  // underTheName only adds " of that name" at the end: Device goes from "not a regular file" to
  // "not a regular file of that name".
  const Case cases[] = {
      {FileFault::Fifo, false, "Cannot read \"f\": it is a FIFO, not a regular file"},
      {FileFault::Pipe, false, "Cannot read \"f\": it is a pipe, not a regular file"},
      {FileFault::Device, false, "Cannot read \"f\": it is a device, not a regular file"},
      {FileFault::Socket, false, "Cannot read \"f\": it is a socket, not a regular file"},
      {FileFault::Directory, false, "Cannot read \"f\": it is a directory"},
      {FileFault::NotRegular, false, "Cannot read \"f\": it is not a regular file"},
      {FileFault::Device, true,
       "Cannot read \"f\": it is a device, not a regular file of that name"},
      {FileFault::Directory, true, "Cannot read \"f\": it is a directory of that name"},
      {FileFault::SymbolicLinkName, false, "Cannot read \"f\": a symbolic link has that name"},
      {FileFault::FifoName, false, "Cannot read \"f\": a FIFO has that name"},
      {FileFault::HardLinkedName, false,
       "Cannot read \"f\": a file with further names (hard links) has that name"},
  };
  for (const Case& c : cases) {
    // Of takes no such flag, so it is set on the finished error; Describe must therefore build its
    // text when called.
    FileError error = FileError::Of("Cannot read", "f", c.fault);
    error.underTheName = c.underTheName;
    EXPECT_TRUE(error.Failed()) << c.text;
    EXPECT_EQ(error.Describe(), c.text);
  }
}

TEST(FileError, ACodeSaysTheSystemsTextAndNoFaultNoCodeIsNoFailure) {
  const FileError system = FileError::System("Cannot open", "dev.set", 2);
  EXPECT_TRUE(system.Failed());
  // With an empty system text the comparison below would also pass for a message that gives no
  // reason.
  ASSERT_FALSE(SystemErrorText(2).empty());
  EXPECT_EQ(system.Describe(), "Cannot open \"dev.set\": " + SystemErrorText(2));

  const FileError none;
  EXPECT_FALSE(none.Failed());
  // Without a fault or code there is no reason to add, so the text ends after the quoted name,
  // with no colon.
  EXPECT_EQ(FileError::Of("Cannot open", "dev.set", FileFault::None).Describe(),
            "Cannot open \"dev.set\"");
}

}  // namespace
}  // namespace offaccel
