// Progress written to an anonymous pipe that nobody reads: each flush gives
// up after its bounded wait and drops what did not fit, later ones do not
// wait while the pipe stays full, and once it is read again text goes
// through whole.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <ostream>
#include <string>

#include "shell/win32/ConsoleStream.h"

namespace offaccel {
namespace {

using namespace std::chrono_literals;

// An anonymous pipe as a parent hands one over, filled up before the test.
class UnreadAnonymousPipe : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreatePipe(&read_, &write_, nullptr, 4096));
    DWORD mode = PIPE_NOWAIT;
    ASSERT_TRUE(SetNamedPipeHandleState(write_, &mode, nullptr, nullptr));
    const std::string block(4096, 'x');
    for (DWORD n = 1; n > 0;) {
      ASSERT_TRUE(WriteFile(write_, block.data(), static_cast<DWORD>(block.size()), &n, nullptr));
    }
    mode = PIPE_WAIT;  // waiting again, as a standard handle does
    ASSERT_TRUE(SetNamedPipeHandleState(write_, &mode, nullptr, nullptr));
    ASSERT_GT(Waiting(), 0u);
  }
  void TearDown() override {
    CloseHandle(read_);
    CloseHandle(write_);
  }
  DWORD Waiting() const {
    DWORD available = 0;
    PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr);
    return available;
  }
  // Reads everything the pipe holds.
  std::string Drain() {
    std::string all;
    char buffer[4096];
    for (DWORD n = 0; Waiting() > 0 && ReadFile(read_, buffer, sizeof buffer, &n, nullptr);)
      all.append(buffer, n);
    return all;
  }
  HANDLE WriteEnd() const { return write_; }

 private:
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

TEST_F(UnreadAnonymousPipe, FlushGivesUpAndDropsThenRecoversOnceRead) {
  ConsoleStreamBuf buf(WriteEnd(), 300ms);
  std::ostream out(&buf);

  // Ten flushes that each waited out the bound would take 3 s.
  std::string written;
  const auto started = std::chrono::steady_clock::now();
  for (int attempt = 1; attempt <= 10; ++attempt) {
    const std::string line = "Инициализация Fast, попытка " + std::to_string(attempt) + "\n";
    out << line << std::flush;
    written += line;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "a full pipe held the flushes";
  EXPECT_EQ(buf.Dropped(), written.size());

  EXPECT_EQ(Drain().find_first_not_of('x'), std::string::npos) << "a dropped line got through";
  out << "Простой" << std::endl;
  EXPECT_EQ(Drain(), "Простой\n");
  EXPECT_EQ(buf.Dropped(), written.size());
}

}  // namespace
}  // namespace offaccel
