#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace offaccel::test {

// The built module binary.
std::string ModuleBinary();

// `argv` started in a network namespace of its own where one can be had
// (root: unshare --net). The module's single-instance guard is an abstract
// socket, which lives per network namespace: so each test's module has a
// guard of its own, while the guard itself stays under test, and modules of
// parallel tests and of other users of the machine do not meet. Elsewhere
// `argv` is returned as it is (CTest then runs these tests one at a time).
std::vector<std::string> InPrivateNetwork(const std::vector<std::string>& argv);

// `argv` started in the network namespace of the running process `pid`
// (nsenter), so that it meets that process's guard; `argv` as it is where
// InPrivateNetwork isolates nothing.
std::vector<std::string> InNetworkOf(pid_t pid, const std::vector<std::string>& argv);

// What a finished child process left behind.
struct ProcessResult {
  int exitCode = -1;  // -1 when it was ended by a signal
  int signal = 0;     // the signal that ended it, 0 when it exited
  bool timedOut = false;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `argv` (argv[0] is the program) with the current environment plus
// `env` ("NAME=value"), no standard input, and waits at most `timeout`; a
// child still running then is killed and reported as timed out. The module
// binary runs InPrivateNetwork.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace offaccel::test
