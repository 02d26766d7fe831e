// Progress written to a pipe that nobody reads: each flush gives up after its
// bounded wait and drops what did not fit, later ones do not wait while the
// pipe stays full, and once it is read again text goes through whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>

#include "platform/posix/BoundedWriteBuf.h"

namespace offaccel {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

class FullPipe : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    const int flags = ::fcntl(fds_[1], F_GETFL);
    ::fcntl(fds_[1], F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'x');
    while (::write(fds_[1], block.data(), block.size()) > 0) {
    }
    while (::write(fds_[1], block.data(), 1) > 0) {
    }
    ::fcntl(fds_[1], F_SETFL, flags);  // blocking again, as standard output is
  }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // Reads everything the pipe holds.
  std::string Drain() {
    ::fcntl(fds_[0], F_SETFL, ::fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;)
      all.append(buffer, static_cast<std::size_t>(n));
    return all;
  }
  int WriteEnd() const { return fds_[1]; }

 private:
  int fds_[2] = {-1, -1};
};

TEST_F(FullPipe, FlushGivesUpAndDropsThenRecoversOnceRead) {
  BoundedWriteBuf buf(WriteEnd(), 100ms);
  std::ostream out(&buf);

  const auto started = Steady::now();
  out << "Открытие SIM" << std::endl;
  out << "Инициализация Fast" << std::endl;  // no further wait while it stays full
  EXPECT_LT(Steady::now() - started, 2s) << "a full pipe held the flush";
  EXPECT_EQ(buf.Dropped(), std::string("Открытие SIM\nИнициализация Fast\n").size());

  EXPECT_EQ(Drain().find_first_not_of('x'), std::string::npos) << "a dropped line got through";
  out << "Простой" << std::endl;
  EXPECT_EQ(Drain(), "Простой\n");
}

}  // namespace
}  // namespace offaccel
