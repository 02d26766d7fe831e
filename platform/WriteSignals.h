#pragma once

namespace offaccel {

// Makes a write that cannot go through fail with its error instead of ending
// the process: a reader that went away (SIGPIPE) or a file-size limit
// (SIGXFSZ, the write then fails with EFBIG). Called first of all, before
// anything could write, so the paths that handle a failed write (the
// in-place "dev.set", the exit status, the message) are the ones taken.
void IgnoreWriteSignals();

}  // namespace offaccel
