#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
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

// How RunProcess treats the child beyond that.
struct RunOptions {
  std::chrono::milliseconds timeout = std::chrono::seconds(120);
  // Standard output a pipe filled to the brim that nobody reads (`out` stays
  // empty).
  bool stdoutFull = false;
  // Standard error the same (`err` stays empty); not with stdoutFull: the
  // end is seen on the stream that is read.
  bool stderrFull = false;
  // SIGTERM is sent this long after the start; zero: never.
  std::chrono::milliseconds stopAfter{0};
  // Standard output a pipe of this many bytes (F_SETPIPE_SZ); zero: the default.
  int stdoutPipeSize = 0;
  // Standard output is not read before this long after the start.
  std::chrono::milliseconds stdoutReadAfter{0};
  // With stopAfter: the SIGTERM waits, beyond that time, until the standard
  // output read so far satisfies this (empty: it does not wait).
  std::function<bool(const std::string& out)> stopOnceOut{};
};

// RunProcess with options; `stopToEnd` is how long the child took to end
// after the SIGTERM (when one was sent).
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const RunOptions& options, std::chrono::milliseconds* stopToEnd = nullptr);

// Starts `argv` without waiting for it, with no standard input and its
// standard output and errors in the file `output`; `env` replaces the whole
// environment when given. For tests that act on a running module.
pid_t SpawnToFile(const std::vector<std::string>& argv, const std::string& output,
                  const std::vector<std::string>* env = nullptr);

// How a process started by SpawnToFile ended.
struct ProcessEnd {
  bool ended = false;  // false: still running after the timeout, then killed
  int status = 0;      // as waitpid gives it
  std::chrono::milliseconds took{0};
};

// Waits at most `timeout` for `pid` to end; one still running then is killed.
ProcessEnd WaitForEnd(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace offaccel::test
