#pragma once
#include <optional>
#include <ostream>
#include <string_view>

namespace offaccel {

// The status of a command line the module cannot read (as sysexits names it).
inline constexpr int exitUsage = 64;
// The status of --help or --version whose text could not be written (an
// output error, as sysexits names it).
inline constexpr int exitWriteError = 74;

// The options every command-line program answers, looked at before the
// instance guard and without a display: --help (-h) prints the usage to
// `out`, --version prints "offaccel <version>", and any other word that
// begins with "--" is an error on `err` with the usage hint, not a port.
// Text that cannot be written gives exitWriteError (the bounded stream says
// "write error" as it ends).
// Returns the exit status when `first` (the first argument) is one of them;
// empty for the module's own modes and for a port.
std::optional<int> AnswerInfoOption(std::string_view first, std::ostream& out, std::ostream& err);

// The usage, as --help prints it.
std::string_view UsageText();

}  // namespace offaccel
