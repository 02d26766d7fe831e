#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/posix/PosixInstanceLock.h"
#include "support/ScratchDir.h"

namespace offaccel {
namespace {

using test::ScratchDir;

// Each test locks in its own runtime directory, so that neither a running
// module nor a parallel test run is disturbed.
class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    hadRuntimeDir_ = old != nullptr;
    if (old) oldRuntimeDir_ = old;
    ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  }
  void TearDown() override {
    if (hadRuntimeDir_) {
      ::setenv("XDG_RUNTIME_DIR", oldRuntimeDir_.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  // What a fresh lock in a child process says: 1 already running, 0 not.
  static int ChildSees(const std::string& name) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      PosixInstanceLock lock;
      ::_exit(lock.AlreadyRunning(name) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  ScratchDir runtime;

 private:
  bool hadRuntimeDir_ = false;
  std::string oldRuntimeDir_;
};

TEST_F(InstanceLockTest, SecondModuleSeesTheFirst) {
  PosixInstanceLock first;
  EXPECT_EQ(ChildSees("KorvexMod"), 0);  // nobody holds it yet
  ASSERT_FALSE(first.AlreadyRunning("KorvexMod"));
  EXPECT_EQ(ChildSees("KorvexMod"), 1);
  EXPECT_EQ(ChildSees("OtherModule"), 0);  // the name tells modules apart
  struct stat st {};
  ASSERT_EQ(::stat(runtime.File("KorvexMod.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InstanceLockTest, LockVanishesWhenTheHolderIsKilled) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    PosixInstanceLock lock;
    const char state = lock.AlreadyRunning("KorvexMod") ? 'n' : 'y';
    (void)!::write(ready[1], &state, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char state = 0;
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(state, 'y');

  PosixInstanceLock second;
  EXPECT_TRUE(second.AlreadyRunning("KorvexMod"));

  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_FALSE(second.AlreadyRunning("KorvexMod"));  // taken now
  EXPECT_EQ(ChildSees("KorvexMod"), 1);
}

TEST_F(InstanceLockTest, WithoutAUsableRuntimeDirectoryAPerUserFileInTmp) {
  ::setenv("XDG_RUNTIME_DIR", runtime.File("missing").c_str(), 1);
  const std::string name = "KorvexModTest" + std::to_string(::getpid());
  const std::string path = "/tmp/" + name + "-" + std::to_string(::getuid()) + ".lock";
  {
    PosixInstanceLock lock;
    ASSERT_FALSE(lock.AlreadyRunning(name));
    EXPECT_EQ(ChildSees(name), 1);
    EXPECT_EQ(::access(path.c_str(), F_OK), 0);
  }
  EXPECT_EQ(ChildSees(name), 0);
  ::unlink(path.c_str());
}

TEST_F(InstanceLockTest, PlantedSymlinkIsNotFollowed) {
  const std::string target = runtime.File("victim");
  ASSERT_EQ(::symlink(target.c_str(), runtime.File("KorvexMod.lock").c_str()), 0);
  PosixInstanceLock lock;
  EXPECT_FALSE(lock.AlreadyRunning("KorvexMod"));  // runs, as without a marker
  EXPECT_NE(::access(target.c_str(), F_OK), 0);    // nothing created through the link
}

}  // namespace
}  // namespace offaccel
