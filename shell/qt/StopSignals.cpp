/*
 * Carries a stop signal into ordinary code through a flag to poll and a pipe to watch. Install
 * comes first; whoever watches WakeDescriptor calls Drain after waking.
 */
#include "shell/qt/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace offaccel::StopSignals {

namespace {

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
int pipeRead = -1;
int pipeWrite = -1;

void OnStopSignal(int) {
  // The write may change errno under the code that the signal interrupted.
  const int savedErrno = errno;
  stopRequested.store(true);
  if (pipeWrite >= 0) {
    const char byte = 1;
    (void)!::write(pipeWrite, &byte, 1);  // a full pipe is awake already
  }
  errno = savedErrno;
}

}  // namespace

bool Install() {
  static const bool piped = [] {
    int fds[2];
    // Non-blocking ends keep the handler from stalling on a full pipe and let Drain finish on an
    // empty one.
    const bool ok = ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0;
    if (ok) {
      pipeRead = fds[0];
      pipeWrite = fds[1];
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
    return ok;
  }();
  return piped;
}

const std::atomic<bool>& Requested() {
  return stopRequested;
}

int WakeDescriptor() {
  return pipeRead;
}

void Drain() {
  if (pipeRead < 0) return;
  char buffer[64];
  while (::read(pipeRead, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace offaccel::StopSignals
