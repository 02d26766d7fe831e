#pragma once
#include <string>

namespace offaccel {

// The operating system's text for an error code, with trailing control
// characters, blanks and full stops removed; empty when it has none.
std::string SystemErrorText(int code);

// The system's error code for a name longer than it takes.
int NameTooLongError();

}  // namespace offaccel
