// The adapter check through the POSIX port on a pseudo-terminal whose peer
// echoes every byte, as an adapter with nothing behind it does; a
// pseudo-terminal takes any rate and ignores break.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "RawPtyPeer.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixSerialLine.h"
#include "shell/core/AdapterCheck.h"
#include "support/FakeThreadPriority.h"

namespace offaccel::test {
namespace {

// The echo takes no line time, so the rates are taken as read back; no byte
// comes for a break, which a learning run tries, then leaves for the byte.
TEST(AdapterCheckOnPty, AnEchoWithoutABreakByteWakesByBreakElseAt360Baud) {
  RawPtyPeer peer;
  ASSERT_FALSE(peer.SlavePath().empty());
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    while (!stop.load()) {
      const std::vector<uint8_t> bytes = peer.Receive(1, std::chrono::milliseconds(20));
      if (!bytes.empty()) peer.Send(bytes);
    }
  });
  PosixSerialLine line;
  PosixClock clock;
  FakeThreadPriority priority;
  std::ostringstream out;
  const int status = RunAdapterCheck(peer.SlavePath(), line, clock, priority, out);
  stop = true;
  echo.join();

  EXPECT_EQ(status, checkWakeUpPossible) << out.str();
  for (const char* expected :
       {"Адаптер: псевдотерминал\n", "Эхо: OK: тестовая последовательность вернулась в точности\n",
        "10400 bit/s: OK: читается 10400, не измерено: эхо не заняло времени на линии\n",
        "Break: СОМНИТЕЛЬНО: низкий уровень ", ", байт не вернулся\n",
        "Инициализация Fast: да, через break, иначе байтом на 360 bit/s\n",
        "Инициализация 5 baud: да, если break доходит до линии\n"}) {
    EXPECT_NE(out.str().find(expected), std::string::npos) << expected << out.str();
  }
}

TEST(AdapterCheckOnPty, APortThatDoesNotOpenEndsWithFive) {
  PosixSerialLine line;
  PosixClock clock;
  FakeThreadPriority priority;
  std::ostringstream out;
  EXPECT_EQ(RunAdapterCheck("ttyNoSuchAdapter99", line, clock, priority, out), checkPortFailed);
  EXPECT_EQ(out.str().rfind("Порт ttyNoSuchAdapter99: ОШИБКА: ", 0), 0u) << out.str();
  EXPECT_NE(out.str().find("  There is no such port."), std::string::npos) << out.str();
}

}  // namespace
}  // namespace offaccel::test
