// The built module in automation mode against a device tree that a hostile
// user prepared: start-up files that are devices, FIFOs or links, trace names
// planted as links or FIFOs, directories it may not write, a full file
// system, a "dev.set" of another owner, closed standard streams. Each run
// must end within its bound, keep the 16 bytes of "dev.set" exact, leave no
// temporary behind, and touch nothing outside the device directory and LOG.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>

#include "support/DevSetBytes.h"
#include "support/DeviceDir.h"
#include "support/ModuleProcess.h"
#include "support/RowName.h"
#include "worker/Cp1251.h"
#include "worker/TraceFile.h"

namespace offaccel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::PrintTo;

constexpr uid_t kNobody = 65534;
// The corrections of the old "dev.set": TiniHAdj 2.
const TDevSet kOldCorrections{.TiniHAdj = 2};
// Its 16 bytes and 4 more that a rewrite drops.
const std::string kOldSet = DevSetBytes(kOldCorrections) + "\xAA\xBB\xCC\xDD";

// What a run leaves under the name "dev.set".
enum class DevSetAfter {
  Untouched,  // the old file, all 20 bytes
  // Rewritten with the run's corrections, 16 bytes. On the real clock a busy
  // machine may stretch a pulse so that the ECU refuses it and the run
  // recalibrates, so the pulse corrections are checked for sense, not value.
  Rewritten,
  NoFile,  // no regular file
};

bool IsRoot() {
  return ::geteuid() == 0;
}

// Every trace name the module may pick when started within the next seconds.
std::vector<fs::path> TraceNamesAround(const DeviceDir& dir) {
  std::vector<fs::path> names;
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now - 1; t <= now + 20; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    names.push_back(dir.LogDir() / TraceFileName(local));
  }
  return names;
}

// The files of the tree outside the device directory and LOG, with contents.
std::map<fs::path, std::string> FilesOutside(const DeviceDir& dir) {
  std::map<fs::path, std::string> files;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(dir.Root(), ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->path() == dir.Dev() || it->path() == dir.LogDir()) {
      it.disable_recursion_pending();
      continue;
    }
    files[it->path()] = it->is_regular_file(ignored) ? ReadBytes(it->path()) : "<dir or other>";
  }
  return files;
}

// The module as an ordinary user may run it (root: nobody, via setpriv).
std::vector<std::string> AsOrdinaryUser(std::vector<std::string> argv) {
  if (!IsRoot()) return argv;
  std::vector<std::string> prefixed = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                       "--clear-groups"};
  prefixed.insert(prefixed.end(), argv.begin(), argv.end());
  return prefixed;
}

// Opens the tree to an ordinary user: traversal everywhere, LOG writable.
void OpenTreeToOthers(const DeviceDir& dir) {
  fs::permissions(dir.Root(), fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  fs::permissions(dir.LogDir(), fs::perms::all, fs::perm_options::add);
}

struct HostileCase {
  const char* name;
  bool needsRoot;
  // Prepares the tree; may change the command (argv of the module run).
  std::function<void(DeviceDir&, std::vector<std::string>& argv)> plant;
  int exitCode;
  const char* errHas;  // "" for nothing to look for
  DevSetAfter devSetAfter;
  bool traceWritten;
  // Where the run left "dev.set" when the device directory is not ours to
  // read afterwards (a private mount); empty: the device directory.
  const char* devSetCopy = "";
  std::function<void(const DeviceDir&)> extraCheck = {};
};

class HostileFiles : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileFiles, EndInTimeAndLoseOrOverwriteNothing) {
  const HostileCase& row = GetParam();
  if (row.needsRoot && !IsRoot()) GTEST_SKIP() << "needs root (mount, chown or another user)";
  DeviceDir dir;
  dir.WriteDevIni({.retryPause = "0"});
  dir.WriteFile("dev.set", kOldSet);
  dir.WriteFile("../victim", "precious");  // what a planted link points at
  std::vector<std::string> argv = {ModuleBinary(), "--headless", "SIM", "01", dir.Arg()};
  row.plant(dir, argv);
  if (argv.front() != "/usr/bin/unshare") argv = InPrivateNetwork(argv);
  const auto outside = FilesOutside(dir);

  const auto started = std::chrono::steady_clock::now();
  const ProcessResult run = RunProcess(argv, {}, 30s);
  const auto took = std::chrono::steady_clock::now() - started;

  ASSERT_FALSE(run.timedOut) << run.out << run.err;
  EXPECT_LT(took, 15s);
  EXPECT_EQ(run.exitCode, row.exitCode) << run.out << run.err;
  EXPECT_NE(run.err.find(row.errHas), std::string::npos) << run.err;

  const fs::path setPath = *row.devSetCopy ? dir.LogDir() / row.devSetCopy : dir.Dev() / "dev.set";
  switch (row.devSetAfter) {
    case DevSetAfter::Untouched:
      ASSERT_TRUE(fs::is_regular_file(setPath));
      EXPECT_EQ(ReadBytes(setPath), kOldSet);
      break;
    case DevSetAfter::Rewritten:
      ASSERT_TRUE(fs::is_regular_file(setPath));
      EXPECT_TRUE(DevSetRecalibrated(ReadBytes(setPath), kOldCorrections));
      break;
    case DevSetAfter::NoFile:
      EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(setPath)));
      break;
  }
  for (const auto& entry : fs::directory_iterator(dir.Dev())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(FilesOutside(dir), outside) << "a file outside the device directory and LOG changed";
  bool traced = false;
  for (const auto& entry : fs::directory_iterator(dir.LogDir())) {
    traced |= entry.path().extension() == ".log" && fs::is_regular_file(entry.symlink_status());
  }
  EXPECT_EQ(traced, row.traceWritten);
  if (row.extraCheck) row.extraCheck(dir);
}

void Mkfifo(const fs::path& path) {
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << path;
}

// In a mount namespace of its own the device directory becomes a tmpfs of a
// few KiB that a filler file has made full; then the module runs, and what it
// left is copied to LOG for the test to see.
void OnFullFileSystem(DeviceDir& dir, std::vector<std::string>& argv) {
  const std::string script = R"(
    set -e
    dev=$1; keep=$2; module=$3
    cp "$dev/dev.ini" "$keep/ini.src"; cp "$dev/dev.set" "$keep/set.src"
    mount -t tmpfs -o size=16k,mode=0755 offaccel-full "$dev"
    cp "$keep/ini.src" "$dev/dev.ini"; cp "$keep/set.src" "$dev/dev.set"
    rm "$keep/ini.src" "$keep/set.src"
    dd if=/dev/zero of="$dev/filler" bs=1k 2>/dev/null || true
    if printf x > "$dev/probe" 2>/dev/null; then echo "not full" >&2; exit 99; fi
    rm -f "$dev/probe"
    set +e
    "$module" --headless SIM 01 "$dev/"; status=$?
    cp "$dev/dev.set" "$keep/dev.set.after"; ls -A "$dev" > "$keep/listing"
    exit $status)";
  argv = {"/usr/bin/unshare",
          "--net",
          "--mount",
          "--",
          "/bin/sh",
          "-c",
          script,
          "sh",
          dir.Dev().string(),
          dir.LogDir().string(),
          ModuleBinary()};
}

INSTANTIATE_TEST_SUITE_P(
    Trees, HostileFiles,
    testing::Values(
        HostileCase{"DevIniLinkedToDevZero", false,
                    [](DeviceDir& d, auto&) {
                      fs::remove(d.Dev() / "dev.ini");
                      fs::create_symlink("/dev/zero", d.Dev() / "dev.ini");
                    },
                    6, "it is a device, not a regular file", DevSetAfter::Untouched, false},
        HostileCase{"DevIniIsAFifo", false,
                    [](DeviceDir& d, auto&) { Mkfifo(d.Dev() / "dev.ini"); }, 6, "it is a FIFO",
                    DevSetAfter::Untouched, false},
        HostileCase{"DevSetIsAFifo", false,
                    [](DeviceDir& d, auto&) { Mkfifo(d.Dev() / "dev.set"); }, 6, "it is a FIFO",
                    DevSetAfter::NoFile, false},
        HostileCase{"DevSetIsADirectory", false,
                    [](DeviceDir& d, auto&) {
                      fs::remove(d.Dev() / "dev.set");
                      fs::create_directory(d.Dev() / "dev.set");
                    },
                    6, "Is a directory", DevSetAfter::NoFile, false},
        HostileCase{"TraceNamePlantedAsALink", false,
                    [](DeviceDir& d, auto&) {
                      for (const fs::path& name : TraceNamesAround(d))
                        fs::create_symlink(d.Root() / "host" / "cars" / "victim", name);
                    },
                    0, "a symbolic link has that name", DevSetAfter::Rewritten, false},
        HostileCase{"TraceNamePlantedAsAFifo", false,
                    [](DeviceDir& d, auto&) {
                      for (const fs::path& name : TraceNamesAround(d)) Mkfifo(name);
                    },
                    0, "a FIFO has that name", DevSetAfter::Rewritten, false},
        HostileCase{"WritableDevSetInAnUnwritableDirectory", false,
                    [](DeviceDir& d, std::vector<std::string>& argv) {
                      OpenTreeToOthers(d);
                      fs::permissions(d.Dev() / "dev.set", fs::perms::all & ~fs::perms::owner_exec &
                                                               ~fs::perms::group_exec &
                                                               ~fs::perms::others_exec);
                      fs::permissions(d.Dev(), fs::perms::owner_write, fs::perm_options::remove);
                      argv = AsOrdinaryUser(argv);
                    },
                    0, "", DevSetAfter::Rewritten, true},
        HostileCase{"NoDevSetInAnUnwritableDirectory", false,
                    [](DeviceDir& d, std::vector<std::string>& argv) {
                      OpenTreeToOthers(d);
                      fs::remove(d.Dev() / "dev.set");
                      fs::permissions(d.Dev(), fs::perms::owner_write, fs::perm_options::remove);
                      argv = AsOrdinaryUser(argv);
                    },
                    8, "timing corrections could not be written", DevSetAfter::NoFile, true},
        HostileCase{"FullSmallFileSystem", true, OnFullFileSystem, 0, "", DevSetAfter::Rewritten,
                    true, "dev.set.after",
                    [](const DeviceDir& d) {
                      EXPECT_EQ(ReadBytes(d.LogDir() / "listing"), "dev.ini\ndev.set\nfiller\n");
                    }},
        HostileCase{"DevSetOfAnotherOwnerRewrittenByRoot", true,
                    [](DeviceDir& d, auto&) {
                      ASSERT_EQ(::chown((d.Dev() / "dev.set").c_str(), kNobody, kNobody), 0);
                    },
                    0, "", DevSetAfter::Rewritten, true, "",
                    [](const DeviceDir& d) {
                      struct stat st {};
                      ASSERT_EQ(::stat((d.Dev() / "dev.set").c_str(), &st), 0);
                      EXPECT_EQ(st.st_uid, kNobody);
                      EXPECT_EQ(st.st_gid, kNobody);
                    }},
        HostileCase{
            "StandardStreamsClosed", false,
            [](DeviceDir&, std::vector<std::string>& argv) {
              argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&- >&- 2>&-"});
            },
            0, "", DevSetAfter::Rewritten, true, "",
            [](const DeviceDir& d) {
              const std::string trace = ReadBytes(d.TraceFile());
              // The banner is the first line: nothing else landed in the file.
              EXPECT_EQ(trace.find(": " + Utf8ToCp1251("Модуль \"KLine")), 10u)
                  << trace.substr(0, 80);
            }}),
    RowName());

}  // namespace
}  // namespace offaccel::test
