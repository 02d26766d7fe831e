/*
 * Checks each index against argc before touching argv, so a short command line or a null entry
 * yields empty fields.
 */
#include "shell/startup/CommandLine.h"

namespace offaccel {

TCommandLine ParseCommandLine(int argc, const char* const* argv, int first) {
  auto arg = [&](int index) -> std::string {
    return index < argc && argv[index] != nullptr ? std::string(argv[index]) : std::string();
  };
  return TCommandLine{arg(first), arg(first + 1), arg(first + 2)};
}

}  // namespace offaccel
