#include "platform/posix/BoundedWriteBuf.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace offaccel {

namespace {

using Steady = std::chrono::steady_clock;

enum class Room { Some, None, Never };

// Waits until `fd` takes text or `deadline` has passed. Never: the reader
// went away or the descriptor is no more.
Room WaitForRoom(int fd, Steady::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready > 0) return (p.revents & POLLOUT) != 0 ? Room::Some : Room::Never;
    if (ready == 0 || errno != EINTR || Steady::now() >= deadline) return Room::None;
  }
}

}  // namespace

BoundedWriteBuf::BoundedWriteBuf(int fd, std::chrono::milliseconds maxWait,
                                 std::chrono::milliseconds overallWait, std::size_t heldMax)
    : BoundedFlushBuf(maxWait, overallWait, heldMax), fd_(fd) {}

BoundedWriteBuf::~BoundedWriteBuf() {
  Drain();
}

std::size_t BoundedWriteBuf::HandOn(std::string_view bytes, Deadline deadline) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const Room room = WaitForRoom(fd_, deadline);
    if (room == Room::Never) SinkFailed();
    if (room != Room::Some) break;
    // A pipe with room takes up to PIPE_BUF bytes in one write without
    // blocking; a file or terminal may take less, and the rest follows.
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, PIPE_BUF);
    const ssize_t n = ::write(fd_, bytes.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // A reader that went away, a full device, a closed stream: nothing to
      // wait for.
      SinkFailed();
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace offaccel
