// Progress written to a pipe whose reader is behind: no flush holds the
// writer, no line is lost while the reader keeps reading, and the writer
// gives up only at its overall bound (or at once on a sink that fails for
// good), counting the lines it dropped.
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
    if (fds_[0] >= 0) ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // Reads everything the pipe holds now.
  std::string Read() {
    ::fcntl(fds_[0], F_SETFL, ::fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;)
      all.append(buffer, static_cast<std::size_t>(n));
    return all;
  }
  // What came after the filling.
  std::string ReadLines() {
    const std::string all = Read();
    const auto start = all.find_first_not_of('x');
    return start == std::string::npos ? std::string() : all.substr(start);
  }
  int WriteEnd() const { return fds_[1]; }
  void CloseReadEnd() {
    ::close(fds_[0]);
    fds_[0] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST_F(FullPipe, LinesWaitForTheReaderAndArriveWholeInOrder) {
  BoundedWriteBuf buf(WriteEnd(), 100ms);
  std::ostream out(&buf);

  const auto started = Steady::now();
  for (int attempt = 1; attempt <= 10; ++attempt)
    out << "Инициализация Fast, попытка " << attempt << std::endl;
  EXPECT_LT(Steady::now() - started, 2s) << "a full pipe held the flushes";
  EXPECT_TRUE(out.good());

  std::string expected;
  for (int attempt = 1; attempt <= 10; ++attempt)
    expected += "Инициализация Fast, попытка " + std::to_string(attempt) + "\n";
  // The reader catches up: the next flush hands on what was held, then the
  // end hands on the rest.
  std::string got = ReadLines();
  out << "Простой" << std::endl;
  got += Read();
  buf.Drain();
  got += Read();
  EXPECT_EQ(got, expected + "Простой\n");
  EXPECT_EQ(buf.DroppedLines(), 0u);
}

TEST_F(FullPipe, AReaderThatNeverReadsCostsTheOverallBoundOnceAndLinesAreCounted) {
  BoundedWriteBuf buf(WriteEnd(), 100ms, 300ms);
  std::ostream out(&buf);
  for (int i = 0; i < 5; ++i) out << "line " << i << std::endl;
  const auto started = Steady::now();
  buf.Drain();
  const auto waited = Steady::now() - started;
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 3s);
  EXPECT_EQ(buf.DroppedLines(), 5u);
  // Spent: later text waits no more.
  out << "late" << std::endl;
  const auto again = Steady::now();
  buf.Drain();
  EXPECT_LT(Steady::now() - again, 100ms);
  EXPECT_EQ(buf.DroppedLines(), 6u);
}

TEST_F(FullPipe, TextBeyondTheHeldBoundIsDroppedByWholeLines) {
  BoundedWriteBuf buf(WriteEnd(), 0ms, 0ms, 16);
  std::ostream out(&buf);
  out << "0123456789\n" << std::flush;  // held: 11 bytes
  out << "abcdefgh\n" << std::flush;    // 20 would pass 16: dropped whole
  EXPECT_EQ(buf.DroppedLines(), 1u);
  ReadLines();
  buf.Drain();
  EXPECT_EQ(Read(), "0123456789\n");
}

TEST_F(FullPipe, AReaderThatWentAwayFailsTheStreamAtOnce) {
  CloseReadEnd();
  BoundedWriteBuf buf(WriteEnd(), 1s);
  std::ostream out(&buf);
  const auto started = Steady::now();
  out << "Открытие SIM" << std::endl;
  EXPECT_LT(Steady::now() - started, 500ms);
  EXPECT_FALSE(out.good());
  EXPECT_TRUE(buf.Failed());
  EXPECT_EQ(buf.DroppedLines(), 1u);
}

// A device that takes nothing (no room on it) is a write error, as the usual
// tools report it, not a line quietly lost.
TEST(FullDevice, WriteFailsAndSaysSo) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  {
    BoundedWriteBuf buf(fd);
    std::ostream out(&buf);
    out << "offaccel 1.0.0" << std::endl;
    EXPECT_FALSE(out.good());
    EXPECT_TRUE(buf.Failed());
  }
  ::close(fd);
}

}  // namespace
}  // namespace offaccel
