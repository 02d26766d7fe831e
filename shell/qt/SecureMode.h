#pragma once
#include <ostream>
#include <string_view>

namespace offaccel {

// True when the process runs with more privilege than its caller: the
// kernel's AT_SECURE, set for file capabilities (setcap), setuid and setgid.
bool ProcessIsSecure();

// True when `name` (with `value`) is an environment variable that names code
// or files for Qt, or a library Qt loads, to load. Qt's own settings go
// whole; of the platform only one of Qt's built-in names stays, so that a
// module without a display still runs on "offscreen".
bool NamesWhatQtLoads(std::string_view name, std::string_view value);

// Before Qt starts: in secure mode (`secure`), removes every such variable
// from the environment and says so once on `err`; otherwise changes nothing.
// The dynamic loader has already dropped LD_* and the C library its own
// (GCONV_PATH, LOCPATH ...) for such a process. True when in secure mode.
bool EnterSecureMode(bool secure, std::ostream& err);

}  // namespace offaccel
