/*
 * Starts child processes for tests and reports how they ended. One path, RunProcess, spawns the
 * child with its output on two pipes, collects both in a poll loop until they close or the time is
 * up, then reaps it. The other is split in two: SpawnToFile returns a pid at once and WaitForEnd
 * later reaps it, so a test can act in between. The network helpers only rewrite an argument list,
 * and both rest on one cached probe, so they isolate together or not at all.
 */
#include "ModuleProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

extern char** environ;

namespace offaccel::test {

std::string ModuleBinary() {
  return std::string(OFFACCEL_BINARY_DIR) + "/offaccel";
}

namespace {

// Being root is not enough where a container forbids new namespaces, so the probe really runs
// unshare once around /bin/true. The static keeps the answer for the life of the process.
bool NamespacesAvailable() {
  static const bool available = [] {
    if (::geteuid() != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execl("/usr/bin/unshare", "unshare", "--net", "--", "/bin/true", nullptr);
      ::_exit(127);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }();
  return available;
}

std::vector<std::string> Prefixed(std::vector<std::string> prefix,
                                  const std::vector<std::string>& argv) {
  prefix.insert(prefix.end(), argv.begin(), argv.end());
  return prefix;
}

// Does one read of at most 4096 bytes, so the caller polls first and calls again for more. End of
// file or a real error clears `open`; an interrupted or empty read leaves the stream open.
void Drain(int fd, std::string& into, bool& open) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0)
    into.append(buffer, static_cast<std::size_t>(n));
  else if (n == 0 || (errno != EINTR && errno != EAGAIN))
    open = false;
}

// Fills the pipe without blocking until it takes no more.
void FillPipe(int writeEnd) {
  const int flags = fcntl(writeEnd, F_GETFL);
  // The flag belongs to the open pipe end, which the child will share. It is put back at the end,
  // or the child's writes would fail with EAGAIN instead of blocking.
  fcntl(writeEnd, F_SETFL, flags | O_NONBLOCK);
  const std::string block(4096, 'x');
  while (write(writeEnd, block.data(), block.size()) > 0) {
  }
  // A 4096-byte write to a non-blocking pipe goes in whole or not at all, so single bytes fill
  // whatever room is left.
  while (write(writeEnd, block.data(), 1) > 0) {
  }
  fcntl(writeEnd, F_SETFL, flags);
}

}  // namespace

std::vector<std::string> InPrivateNetwork(const std::vector<std::string>& argv) {
  if (!NamespacesAvailable()) return argv;
  return Prefixed({"/usr/bin/unshare", "--net", "--"}, argv);
}

std::vector<std::string> InNetworkOf(pid_t pid, const std::vector<std::string>& argv) {
  if (!NamespacesAvailable()) return argv;
  return Prefixed({"/usr/bin/nsenter", "--net=/proc/" + std::to_string(pid) + "/ns/net", "--"},
                  argv);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::milliseconds timeout) {
  RunOptions options;
  options.timeout = timeout;
  return RunProcess(argv, env, options);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const RunOptions& options, std::chrono::milliseconds* stopToEnd) {
  const std::chrono::milliseconds timeout = options.timeout;
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // The size is set before any filling, which would otherwise fill the old capacity.
  if (options.stdoutPipeSize > 0 && fcntl(outPipe[1], F_SETPIPE_SZ, options.stdoutPipeSize) < 0)
    throw std::runtime_error("F_SETPIPE_SZ failed");
  if (options.stdoutFull && options.stderrFull)
    throw std::invalid_argument("one of the streams must be read to see the end");
  if (options.stdoutFull) FillPipe(outPipe[1]);
  if (options.stderrFull) FillPipe(errPipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The pipe ends are close-on-exec, but the copies made here are not, so the child keeps just
  // descriptors 0, 1 and 2 of them.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> envp, args;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy =
      !argv.empty() && argv[0] == ModuleBinary() ? InPrivateNetwork(argv) : argv;
  // `args` points into the strings of `argvCopy`, which must stay unchanged until the spawn.
  // unshare replaces itself with the module, so `pid` is the module's own and signals reach it.
  for (std::string& a : argvCopy) args.push_back(a.data());
  args.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, the read ends would never report end of file and the loop
  // would run to its deadline.
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + strerror(spawned));
  }

  ProcessResult result;
  // Nobody reads a full stream; the end is seen on the other one.
  bool outOpen = !options.stdoutFull, errOpen = !options.stderrFull;
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + timeout;
  std::optional<std::chrono::steady_clock::time_point> stoppedAt;
  while (outOpen || errOpen) {
    const auto now = std::chrono::steady_clock::now();
    // `stoppedAt` also marks the signal as sent, so SIGTERM goes out at most once.
    if (!stoppedAt && options.stopAfter.count() > 0 && now >= started + options.stopAfter &&
        (!options.stopOnceOut || options.stopOnceOut(result.out))) {
      kill(pid, SIGTERM);
      stoppedAt = now;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    const bool readOut = outOpen && now >= started + options.stdoutReadAfter;
    const bool waitingForATime = (options.stopAfter.count() > 0 && !stoppedAt) || !readOut;
    // poll ignores a descriptor of -1 and leaves its revents at 0.
    pollfd fds[2] = {{readOut ? outPipe[0] : -1, POLLIN, 0},
                     {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    // No descriptor wakes the loop when a set time arrives, so it then looks every 20 ms,
    // otherwise every second. With 500 ms left and nothing to wait for, it sleeps at most 500 ms.
    if (poll(fds, 2,
             static_cast<int>(std::min<long long>(left.count(), waitingForATime ? 20 : 1000))) <
            0 &&
        errno != EINTR)
      break;
    // Tests for any event, since a closed pipe may report POLLHUP without POLLIN; the read then
    // returns 0 and ends the stream.
    if (fds[0].revents) Drain(outPipe[0], result.out, outOpen);
    if (fds[1].revents) Drain(errPipe[0], result.err, errOpen);
  }
  close(outPipe[0]);
  close(errPipe[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (stoppedAt && stopToEnd != nullptr) {
    *stopToEnd = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - *stoppedAt);
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

pid_t SpawnToFile(const std::vector<std::string>& argv, const std::string& output,
                  const std::vector<std::string>* env) {
  // Everything the child needs is prepared before the fork.
  std::vector<std::string> argvCopy = argv,
                           envCopy = env != nullptr ? *env : std::vector<std::string>{};
  std::vector<char*> args, vars;
  for (std::string& a : argvCopy) args.push_back(a.data());
  for (std::string& v : envCopy) vars.push_back(v.data());
  args.push_back(nullptr);
  vars.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // 126 tells a failed redirection from 127, a failed exec; the caller sees either only as the
    // exit status from WaitForEnd.
    if (in < 0 || fd < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    // A given but empty `env` starts the child with no variables, while null passes on the current
    // ones.
    if (env != nullptr)
      ::execve(args[0], args.data(), vars.data());
    else
      ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (pid < 0) throw std::runtime_error(std::string("cannot start ") + argv[0]);
  return pid;
}

ProcessEnd WaitForEnd(pid_t pid, std::chrono::milliseconds timeout) {
  const auto started = std::chrono::steady_clock::now();
  ProcessEnd end;
  pid_t done = 0;
  // waitpid comes before the clock, so even a zero timeout notices a child that has already ended.
  while ((done = ::waitpid(pid, &end.status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < started + timeout) {
    ::usleep(5000);
  }
  // Taken before the kill below, so for a child that overran it is about the timeout.
  end.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  end.ended = done == pid;
  if (!end.ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &end.status, 0);
  }
  return end;
}

}  // namespace offaccel::test
