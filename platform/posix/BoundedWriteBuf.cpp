#include "platform/posix/BoundedWriteBuf.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace offaccel {

namespace {

using Steady = std::chrono::steady_clock;

// Waits until `fd` takes text or `deadline` has passed; false then.
bool WaitForRoom(int fd, Steady::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready > 0) return (p.revents & POLLOUT) != 0;
    if (ready == 0 || errno != EINTR || Steady::now() >= deadline) return false;
  }
}

}  // namespace

BoundedWriteBuf::BoundedWriteBuf(int fd, std::chrono::milliseconds maxWait)
    : BoundedFlushBuf(maxWait), fd_(fd) {}

BoundedWriteBuf::~BoundedWriteBuf() {
  sync();
}

std::size_t BoundedWriteBuf::HandOn(std::string_view text, Deadline deadline) {
  std::size_t done = 0;
  while (done < text.size()) {
    if (!WaitForRoom(fd_, deadline)) break;
    // A pipe with room takes up to PIPE_BUF bytes in one write without
    // blocking; a file or terminal may take less, and the rest follows.
    const std::size_t chunk = std::min<std::size_t>(text.size() - done, PIPE_BUF);
    const ssize_t n = ::write(fd_, text.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;  // a reader that went away or a closed stream: nothing to wait for
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace offaccel
