// The built module in automation mode against a device tree that a hostile
// user prepared: start-up files that are devices, FIFOs or links, trace names
// planted as links or FIFOs, directories it may not write, a full file
// system, a "dev.set" of another owner, closed standard streams, resource
// limits, a full standard output, a stop during a pause, port names that are
// too long or hold control characters. Each run must end within its bound,
// keep the 16 bytes of "dev.set" exact, leave no temporary behind, and touch
// nothing outside the device directory and LOG.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "platform/BoundedFlushBuf.h"
#include "platform/RawPtyPeer.h"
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
  Untouched,  // the file as it stood before the run, every byte
  // Rewritten with the run's corrections, 16 bytes. On the real clock a busy
  // machine may stretch a pulse so that the ECU refuses it and the run
  // recalibrates, so the pulse corrections are checked for sense, not value.
  Rewritten,
  // Rewritten with the old corrections, exactly 16 bytes: the run never woke
  // the ECU, so it learned nothing.
  RewrittenUnchanged,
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
  // Standard output a pipe filled to the brim that nobody reads.
  bool stdoutFull = false;
  // Standard error the same: the run may then wait the whole of its bound
  // for a reader, beyond the usual time (`errHas` sees nothing).
  bool stderrFull = false;
  // SIGTERM this long after the start; the module must then end within a
  // second.
  std::chrono::milliseconds stopAfter{0};
  // The SIGTERM waits beyond stopAfter until the module has printed this
  // (null: it does not wait), so that what the run found by then is known.
  std::function<bool(const std::string& out)> stopOnceOut = {};
  // Nothing shows the test how far the run got before its stop (a standard
  // output nobody reads): where the trace shows that no attempt had ended
  // by then, the run had no outcome and the status is "stopped" (11).
  bool stopMayCutTheFirstAttempt = false;
  // An address-space limit leaves a sanitizer's runtime no room to start.
  bool plainBuildOnly = false;
  // ThreadSanitizer's runtime writes a file of its own before the module's
  // first instruction, which a file-size limit of 0 forbids.
  bool notUnderThreadSanitizer = false;
};

constexpr bool kSanitizedBuild =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif
constexpr bool kThreadSanitizerBuild =
#if defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

class HostileFiles : public testing::TestWithParam<HostileCase> {};

bool OpenedTwice(const std::string& out) {
  const std::size_t first = out.find("Открытие ");
  return first != std::string::npos && out.find("Открытие ", first + 1) != std::string::npos;
}

// The first attempt has closed the port and kept its outcome: the link phase
// is back to idle after the first opening.
bool FirstAttemptEnded(const std::string& out) {
  const std::size_t opened = out.find("Открытие ");
  return opened != std::string::npos && out.find("Простой", opened) != std::string::npos;
}

// No attempt had ended when the stop came: the trace closes no port, or
// the line for an attempt a stop cut short comes before its second close.
bool NoAttemptEndedBeforeTheStop(const std::string& trace) {
  const std::size_t firstClose = trace.find("Close ");
  if (firstClose == std::string::npos) return true;
  const std::size_t cut = trace.find(Utf8ToCp1251("Попытка прервана остановкой"));
  return cut != std::string::npos && trace.find("Close ", firstClose + 1) > cut;
}

int ExpectedStatus(const HostileCase& row, const DeviceDir& dir) {
  if (row.stopMayCutTheFirstAttempt && NoAttemptEndedBeforeTheStop(ReadBytes(dir.TraceFile())))
    return 11;
  return row.exitCode;
}

TEST_P(HostileFiles, EndInTimeAndLoseOrOverwriteNothing) {
  const HostileCase& row = GetParam();
  if (row.needsRoot && !IsRoot()) GTEST_SKIP() << "needs root (mount, chown or another user)";
  if (row.plainBuildOnly && kSanitizedBuild) GTEST_SKIP() << "a sanitizer needs the address space";
  if (row.notUnderThreadSanitizer && kThreadSanitizerBuild)
    GTEST_SKIP() << "ThreadSanitizer writes a file before main";
  DeviceDir dir;
  dir.WriteDevIni({.retryPause = "0"});
  dir.WriteFile("dev.set", kOldSet);
  dir.WriteFile("../victim", "precious");  // what a planted link points at
  std::vector<std::string> argv = {ModuleBinary(), "--headless", "SIM", "01", dir.Arg()};
  row.plant(dir, argv);
  if (argv.front() != "/usr/bin/unshare") argv = InPrivateNetwork(argv);
  const auto outside = FilesOutside(dir);
  const std::string setBefore =
      fs::is_regular_file(dir.Dev() / "dev.set") ? ReadBytes(dir.Dev() / "dev.set") : "";

  const auto started = std::chrono::steady_clock::now();
  std::chrono::milliseconds stopToEnd{0};
  const ProcessResult run = RunProcess(argv, {},
                                       RunOptions{.timeout = 30s,
                                                  .stdoutFull = row.stdoutFull,
                                                  .stderrFull = row.stderrFull,
                                                  .stopAfter = row.stopAfter,
                                                  .stopOnceOut = row.stopOnceOut},
                                       &stopToEnd);
  const auto took = std::chrono::steady_clock::now() - started;

  ASSERT_FALSE(run.timedOut) << run.out << run.err;
  EXPECT_LT(took, 15s + (row.stderrFull ? BoundedFlushBuf::kOverallWait : 0ms));
  if (row.stopAfter > 0ms) {
    // A second in the build that ships; a sanitizer's runtime slows the
    // close's file writing a few times over.
    const auto bound = kSanitizedBuild ? 3s : 1s;
    EXPECT_LT(stopToEnd, bound) << "the stop must end the run at once";
  }
  EXPECT_EQ(run.signal, 0) << "ended by a signal";
  EXPECT_EQ(run.exitCode, ExpectedStatus(row, dir)) << run.out << run.err;
  EXPECT_NE(run.err.find(row.errHas), std::string::npos) << run.err;

  const fs::path setPath = *row.devSetCopy ? dir.LogDir() / row.devSetCopy : dir.Dev() / "dev.set";
  switch (row.devSetAfter) {
    case DevSetAfter::Untouched:
      ASSERT_TRUE(fs::is_regular_file(setPath));
      EXPECT_EQ(ReadBytes(setPath), setBefore);
      break;
    case DevSetAfter::Rewritten:
      ASSERT_TRUE(fs::is_regular_file(setPath));
      EXPECT_TRUE(DevSetRecalibrated(ReadBytes(setPath), kOldCorrections));
      break;
    case DevSetAfter::RewrittenUnchanged:
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(setPath)));
      EXPECT_EQ(ReadBytes(setPath), DevSetBytes(kOldCorrections));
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

// `argv` with a resource limit (prlimit), as an ordinary user where `user`
// is given: the limits on processes count per user, and root is exempt.
std::vector<std::string> WithLimit(const std::string& limit, std::vector<std::string> argv,
                                   std::optional<uid_t> user = std::nullopt) {
  std::vector<std::string> prefixed = {"/usr/bin/prlimit", limit, "--"};
  if (user) {
    const std::string id = std::to_string(*user);
    prefixed.insert(prefixed.end(),
                    {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
  }
  prefixed.insert(prefixed.end(), argv.begin(), argv.end());
  return prefixed;
}

// LeakSanitizer checks at exit from a thread of its own, which a process
// limit of one forbids: in such a run it is switched off, the rest of the
// sanitizer stays.
std::vector<std::string> WithoutLeakCheck(std::vector<std::string> argv) {
#if defined(__SANITIZE_ADDRESS__)
  const char* options = std::getenv("ASAN_OPTIONS");
  argv.insert(argv.begin(),
              {"/usr/bin/env", std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") +
                                   ":detect_leaks=0"});
#endif
  return argv;
}

// A user of its own, so that no other process of that user counts against
// its process limit.
uid_t UserOfItsOwn() {
  return static_cast<uid_t>(61000 + ::getpid() % 3000);
}

// The trace's lines, each ended by CR LF, each a stamp and a text: no text
// of the run (a port name) starts a line of its own or holds a control
// character.
void ExpectEveryTraceLineStamped(const DeviceDir& d) {
  const std::string trace = ReadBytes(d.TraceFile());
  ASSERT_FALSE(trace.empty());
  ASSERT_EQ(trace.substr(trace.size() - 2), "\r\n");
  std::size_t begin = 0;
  while (begin < trace.size()) {
    const std::size_t end = trace.find("\r\n", begin);
    const std::string line = trace.substr(begin, end - begin);
    EXPECT_EQ(line.find_first_not_of("0123456789"), 10u) << line;
    EXPECT_EQ(line.substr(10, 2), ": ") << line;
    for (const char c : line) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << line;
    begin = end + 2;
  }
}

// The adapter's pseudo-terminal that a cut port name would name.
std::unique_ptr<RawPtyPeer> cutNamePeer;

// 300 characters whose first 255 name `device`: extra slashes pad the path.
std::string NameCutTo(const std::string& device, std::size_t length, std::size_t cutAt) {
  const std::string head = "/dev/";
  const std::string tail = device.substr(head.size());
  std::string name = head + std::string(cutAt - head.size() - tail.size(), '/') + tail;
  return name + std::string(length - name.size(), 'x');
}

// A first module in the test's network namespace, holding the guard.
pid_t firstModule = 0;
std::unique_ptr<DeviceDir> firstModuleDir;

void StartFirstModule(std::vector<std::string>& argv) {
  firstModuleDir = std::make_unique<DeviceDir>();
  firstModuleDir->WriteDevIni({.retryPause = "255"});
  const std::string output = (firstModuleDir->Root() / "first.out").string();
  firstModule = SpawnToFile(
      InPrivateNetwork({ModuleBinary(), "--headless", "SIM:noecu", "00", firstModuleDir->Arg()}),
      output);
  // It has taken the guard once it prints its first phase.
  for (int i = 0; i < 200 && ReadBytes(output).empty(); ++i) std::this_thread::sleep_for(20ms);
  // The second module writes to a pipe whose reader has ended.
  const std::string script = R"(
    status=$(mktemp)
    { sleep 0.5; "$0" "$@" 2>&1 >/dev/null; echo $? > "$status"; } | true
    code=$(cat "$status"); rm -f "$status"; exit "$code")";
  argv.insert(argv.begin(), {"/bin/sh", "-c", script});
  argv = InNetworkOf(firstModule, argv);
}

void EndFirstModule() {
  ASSERT_GT(firstModule, 0);
  ::kill(firstModule, SIGTERM);
  const ProcessEnd end = WaitForEnd(firstModule, 10s);
  EXPECT_TRUE(end.ended);
  firstModule = 0;
  firstModuleDir.reset();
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
            }},
        // A write beyond the file-size limit fails (EFBIG) instead of killing
        // the module: no byte can be written, so "dev.set" stays as it was,
        // the status says so, and no trace is left cut short.
        HostileCase{
            .name = "FileSizeLimitZero",
            .needsRoot = false,
            .plant = [](DeviceDir&,
                        std::vector<std::string>& argv) { argv = WithLimit("--fsize=0", argv); },
            .exitCode = 8,
            .errHas = "File too large",
            .devSetAfter = DevSetAfter::Untouched,
            .traceWritten = false,
            .notUnderThreadSanitizer = true},
        // Ten of the 16 bytes fit: neither the temporary nor the file
        // rewritten in place is left with old and new bytes mixed.
        HostileCase{"FileSizeLimitBelowSixteenBytes", false,
                    [](DeviceDir& d, std::vector<std::string>& argv) {
                      // Corrections the run learns anew: old and new bytes differ.
                      d.WriteFile("dev.set", DevSetBytes({.TiniLAdj = 20, .TiniHAdj = -20}));
                      argv = WithLimit("--fsize=10", argv);
                    },
                    8, "File too large", DevSetAfter::Untouched, false},
        // 16 bytes fit, the trace of four attempts does not: it is
        // reported, not left cut.
        HostileCase{.name = "FileSizeLimitOneKiB",
                    .needsRoot = false,
                    .plant =
                        [](DeviceDir&, std::vector<std::string>& argv) {
                          argv[2] = "SIM:noecu";
                          argv = WithLimit("--fsize=1024", argv);
                        },
                    .exitCode = 3,
                    .errHas = "trace not saved",
                    .devSetAfter = DevSetAfter::Rewritten,
                    .traceWritten = false,
                    .stopAfter = 4s,
                    // A second opening of the port: the first attempt has
                    // ended and found no ECU, however slow the machine.
                    .stopOnceOut = OpenedTwice},
        // The worker thread cannot be made: a start-up error, not an abort.
        HostileCase{"ProcessLimitOfAnOrdinaryUser", true,
                    [](DeviceDir& d, std::vector<std::string>& argv) {
                      OpenTreeToOthers(d);
                      fs::permissions(d.Dev() / "dev.set",
                                      fs::perms::others_read | fs::perms::others_write,
                                      fs::perm_options::add);
                      argv = WithLimit("--nproc=1", WithoutLeakCheck(argv), UserOfItsOwn());
                    },
                    6, "worker thread could not be started", DevSetAfter::Untouched, false},
        // A thread stack (the stack limit's size) beyond the address-space
        // limit: loading fits, the worker thread does not.
        HostileCase{.name = "AddressSpaceLimitBelowTheThreadStack",
                    .needsRoot = false,
                    .plant =
                        [](DeviceDir&, std::vector<std::string>& argv) {
                          argv = WithLimit("--as=1073741824", argv);
                          argv.insert(argv.begin() + 1, "--stack=2147483648");
                        },
                    .exitCode = 6,
                    .errHas = "worker thread could not be started",
                    .devSetAfter = DevSetAfter::Untouched,
                    .traceWritten = false,
                    .plainBuildOnly = true},
        // Cut to 255 characters the name would open another device: refused.
        HostileCase{"PortNameOf300CharactersNamingAnotherDeviceWhenCut", false,
                    [](DeviceDir&, std::vector<std::string>& argv) {
                      cutNamePeer = std::make_unique<RawPtyPeer>();
                      argv[2] = NameCutTo(cutNamePeer->SlavePath(), 300, 255);
                    },
                    5, "A port name is at most 255 characters", DevSetAfter::RewrittenUnchanged,
                    true, "",
                    [](const DeviceDir& d) {
                      EXPECT_TRUE(cutNamePeer->Receive(1, 200ms).empty()) << "a byte reached it";
                      cutNamePeer.reset();
                      const std::string trace = ReadBytes(d.TraceFile());
                      EXPECT_EQ(trace.find("Open "), std::string::npos);
                      EXPECT_NE(trace.find("File name too long"), std::string::npos);
                    }},
        // Root reads nothing through a link, and the link stays a link.
        HostileCase{"DevSetLinkedToAFileOnlyRootMayRead", false,
                    [](DeviceDir& d, auto&) {
                      d.WriteFile("../secret", "0123456789ABCDEFsecret");
                      fs::permissions(d.Dev() / ".." / "secret", fs::perms::owner_read);
                      fs::remove(d.Dev() / "dev.set");
                      fs::create_symlink(d.Dev() / ".." / "secret", d.Dev() / "dev.set");
                    },
                    6, "a symbolic link has that name", DevSetAfter::NoFile, false, "",
                    [](const DeviceDir& d) { EXPECT_TRUE(fs::is_symlink(d.Dev() / "dev.set")); }},
        HostileCase{
            "DevSetWithASecondName", false,
            [](DeviceDir& d,
               auto&) { fs::create_hard_link(d.Dev() / "dev.set", d.Dev() / ".." / "other-name"); },
            6, "hard links", DevSetAfter::Untouched, false},
        // Nobody reads the progress: the run goes on, a stop ends it, and
        // standard error says once what was lost.
        HostileCase{.name = "StandardOutputAFullPipeThenSigterm",
                    .needsRoot = false,
                    .plant =
                        [](DeviceDir& d, std::vector<std::string>& argv) {
                          d.WriteDevIni({.retryPause = "10"});
                          argv[2] = "SIM:noecu";
                        },
                    .exitCode = 3,
                    .errHas = " lines of output dropped: nothing read them in time.\n",
                    .devSetAfter = DevSetAfter::Rewritten,
                    .traceWritten = true,
                    .stdoutFull = true,
                    .stopAfter = 2s,
                    .stopMayCutTheFirstAttempt = true},
        // A file the worker cannot write, told on a standard error nobody
        // reads: the worker tells the shell, not the pipe, so it still
        // stores cmdDone and the close ends.
        HostileCase{.name = "TraceNotSavedOnAFullStandardError",
                    .needsRoot = false,
                    .plant =
                        [](DeviceDir& d, auto&) {
                          for (const fs::path& name : TraceNamesAround(d)) Mkfifo(name);
                        },
                    .exitCode = 0,
                    .errHas = "",
                    .devSetAfter = DevSetAfter::Rewritten,
                    .traceWritten = false,
                    .stderrFull = true},
        HostileCase{
            .name = "DevSetNotWrittenOnAFullStandardError",
            .needsRoot = false,
            .plant = [](DeviceDir&,
                        std::vector<std::string>& argv) { argv = WithLimit("--fsize=10", argv); },
            .exitCode = 8,
            .errHas = "",
            .devSetAfter = DevSetAfter::Untouched,
            .traceWritten = false,
            .stderrFull = true},
        // The second module's message meets a pipe without a reader.
        HostileCase{"SecondModuleWithAClosedStandardError", false,
                    [](DeviceDir&, std::vector<std::string>& argv) { StartFirstModule(argv); }, 7,
                    "", DevSetAfter::Untouched, false, "",
                    [](const DeviceDir&) { EndFirstModule(); }},
        // A stop in the 25.5 s pause after the first attempt (about 1 s,
        // longer on a busy machine: the stop waits for its end) ends the run
        // at once, with the recalibrated "dev.set" written.
        HostileCase{.name = "StopDuringTheRetryPause",
                    .needsRoot = false,
                    .plant =
                        [](DeviceDir& d, std::vector<std::string>& argv) {
                          d.WriteDevIni({.retryPause = "255"});
                          argv[2] = "SIM:noecu";
                        },
                    .exitCode = 3,
                    .errHas = "",
                    .devSetAfter = DevSetAfter::Rewritten,
                    .traceWritten = true,
                    .extraCheck =
                        [](const DeviceDir& d) {
                          const std::string trace = ReadBytes(d.TraceFile());
                          EXPECT_NE(trace.find("Close SIM:noecu"), std::string::npos);
                          EXPECT_EQ(trace.find("Close SIM:noecu"), trace.rfind("Close SIM:noecu"))
                              << "no further attempt";
                        },
                    .stopAfter = 2s,
                    .stopOnceOut = FirstAttemptEnded},
        // A port name cannot forge trace lines.
        HostileCase{"PortNameWithCrLfAndEsc", false,
                    [](DeviceDir&, std::vector<std::string>& argv) {
                      argv[2] = "ttyX\r\n0000000001: forged\x1b[2J";
                    },
                    5, "", DevSetAfter::RewrittenUnchanged, true, "",
                    [](const DeviceDir& d) {
                      ExpectEveryTraceLineStamped(d);
                      EXPECT_NE(ReadBytes(d.TraceFile())
                                    .find("Close ttyX\\x0D\\x0A0000000001: forged\\x1B[2J\r\n"),
                                std::string::npos);
                    }}),
    RowName());

}  // namespace
}  // namespace offaccel::test
