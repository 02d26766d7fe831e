#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/posix/PosixInstanceLock.h"

namespace offaccel {
namespace {

// Each test uses a name of its own, so that neither a running module nor a
// parallel test run is disturbed.
std::string UniqueName(const char* what) {
  return std::string("KorvexModTest-") + what + "-" + std::to_string(::getpid());
}

// Runs `body` in a child process; its result (0..125) or -1.
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a fresh lock in a child process says: 1 already running, 0 not.
int ChildSees(const std::string& name) {
  return InChild([&] {
    PosixInstanceLock lock;
    return lock.AlreadyRunning(name) ? 1 : 0;
  });
}

TEST(InstanceLock, SecondModuleSeesTheFirstWhateverItsEnvironment) {
  const std::string name = UniqueName("second");
  PosixInstanceLock first;
  EXPECT_EQ(ChildSees(name), 0);  // nobody holds it yet
  ASSERT_FALSE(first.AlreadyRunning(name));
  EXPECT_EQ(ChildSees(name), 1);
  EXPECT_EQ(ChildSees(name + "-other"), 0);  // the name tells modules apart
  // Neither the runtime directory nor anything in /tmp plays a part.
  EXPECT_EQ(InChild([&] {
              ::setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
              ::setenv("TMPDIR", "/nonexistent", 1);
              PosixInstanceLock lock;
              return lock.AlreadyRunning(name) ? 1 : 0;
            }),
            1);
  // Many second starts in a row all see it.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(ChildSees(name), 1) << i;
}

TEST(InstanceLock, LockVanishesWhenTheHolderIsKilled) {
  const std::string name = UniqueName("killed");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    PosixInstanceLock lock;
    const char state = lock.AlreadyRunning(name) ? 'n' : 'y';
    (void)!::write(ready[1], &state, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char state = 0;
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(state, 'y');

  PosixInstanceLock second;
  EXPECT_TRUE(second.AlreadyRunning(name));

  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_FALSE(second.AlreadyRunning(name));  // taken now
  EXPECT_EQ(ChildSees(name), 1);
}

// Another user neither is blocked by our module nor can block it by taking
// our name first.
TEST(InstanceLock, OtherUsersNeitherBlockNorAreBlocked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr uid_t kNobody = 65534;
  const std::string name = UniqueName("users");
  PosixInstanceLock mine;
  ASSERT_FALSE(mine.AlreadyRunning(name));
  EXPECT_EQ(InChild([&] {
              if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 100;
              PosixInstanceLock lock;
              return lock.AlreadyRunning(name) ? 1 : 0;
            }),
            0);

  // Another user listens under the name our user's lock would take.
  const std::string squatted = UniqueName("squat");
  const std::string socketName = PosixInstanceLock::SocketName(squatted);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t squatter = ::fork();
  if (squatter == 0) {
    char state = 'n';
    if (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path + 1, socketName.data(), socketName.size());
      const auto length =
          static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socketName.size());
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 8) == 0)
        state = 'y';
    }
    (void)!::write(ready[1], &state, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char state = 0;
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(state, 'y');
  EXPECT_EQ(ChildSees(squatted), 0);  // runs, as without a marker
  ::kill(squatter, SIGKILL);
  ::waitpid(squatter, nullptr, 0);
}

}  // namespace
}  // namespace offaccel
