#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace offaccel {

// Where the system keeps what PortOpenFacts reads; tests use folders of
// their own.
struct PortFactRoots {
  std::string proc = "/proc";
  // The device rules, in the order udev lets a later folder's file of the
  // same name override an earlier one.
  std::vector<std::string> udevRules = {"/usr/lib/udev/rules.d", "/lib/udev/rules.d",
                                        "/etc/udev/rules.d"};
  pid_t self = 0;  // this process, never named as a holder; 0: getpid()
};

// The programs that hold `devicePath` open, as "name (pid)" joined by ", ",
// from `roots.proc`/<pid>/fd: only what the user may read, at most a few.
std::string PortHolders(const PortFactRoots& roots, const std::string& devicePath);

// The advice when brltty's device rules claim a USB serial adapter chip
// (its rule files named and how to remove or mask them); empty otherwise.
std::string BrailleServiceAdvice(const PortFactRoots& roots);

// PortOpenFacts on the given roots.
std::string PortOpenFactsIn(const PortFactRoots& roots, const std::string& portName, int osError);

}  // namespace offaccel
