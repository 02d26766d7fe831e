#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace offaccel::test {

// The built module binary.
std::string ModuleBinary();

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
// child still running then is killed and reported as timed out.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace offaccel::test
