/*
 * Makes writes that would kill the process by SIGPIPE or SIGXFSZ fail with EPIPE or EFBIG instead.
 */
#include "platform/WriteSignals.h"

#include <signal.h>

#include <initializer_list>

namespace offaccel {

void IgnoreWriteSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int signal : {SIGPIPE, SIGXFSZ}) ::sigaction(signal, &ignore, nullptr);
}

}  // namespace offaccel
