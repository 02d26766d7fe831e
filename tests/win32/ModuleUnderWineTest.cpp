// offaccel.exe end to end under wine, started as the host starts it: a
// command line with the port, the trace switch and the device folder ending
// with a backslash. Checked by exit status, trace file and "dev.set".
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/WideText.h"
#include "support/DevIni.h"
#include "support/DevSetBytes.h"
#include "support/RowName.h"
#include "worker/Cp1251.h"

namespace offaccel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::DevIni;
using test::DevSetBytes;
using test::DevSetRecalibrated;
using test::PrintTo;

fs::path ModuleExe() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / fs::path(Utf8ToWide(OFFACCEL_MODULE_RELATIVE));
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A host tree in a fresh temporary folder: the device folder five levels
// below the host folder, which holds LOG, and "Vemtar.exe" would sit in the
// device folder's parent. `name` may hold any letters.
class HostTree {
 public:
  explicit HostTree(const std::wstring& name) {
    static int counter = 0;
    root_ = fs::temp_directory_path() / (name + L"-" + std::to_wstring(GetCurrentProcessId()) +
                                         L"-" + std::to_wstring(++counter));
    dev_ = root_ / L"host" / L"cars" / L"nissan" / L"efi" / L"type2" / L"offaccel";
    fs::create_directories(dev_);
    fs::create_directories(LogDir());
  }
  ~HostTree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  HostTree(const HostTree&) = delete;
  HostTree& operator=(const HostTree&) = delete;

  // As the host passes it: Windows separators, a trailing backslash.
  std::wstring Arg() const { return dev_.wstring() + L"\\"; }
  fs::path LogDir() const { return root_ / L"host" / L"LOG"; }
  const fs::path& Dev() const { return dev_; }

  void WriteDevIni(const DevIni& ini) const {
    std::ofstream(dev_ / L"dev.ini", std::ios::binary) << ini.Text();
  }
  std::vector<fs::path> Traces() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(LogDir()))
      if (e.path().extension() == L".log") found.push_back(e.path());
    return found;
  }

 private:
  fs::path root_;
  fs::path dev_;
};

fs::path ConsoleTwin() {
  return fs::path(ModuleExe()).replace_extension(L".com");
}

// Where a run's standard output and error go: a file, a pipe read as the
// run goes (as a prompt's `| findstr` or PowerShell reads it), or a pipe
// filled up before the start that nobody reads.
enum class Sink { File, Pipe, UnreadPipe };

// Fills the write end of an anonymous pipe until it takes no more, and
// leaves it waiting again, as a standard handle does.
bool FillPipe(HANDLE writeEnd) {
  DWORD mode = PIPE_NOWAIT;
  if (!SetNamedPipeHandleState(writeEnd, &mode, nullptr, nullptr)) return false;
  const std::string block(4096, 'x');
  for (DWORD n = 1; n > 0;) {
    if (!WriteFile(writeEnd, block.data(), static_cast<DWORD>(block.size()), &n, nullptr))
      return false;
  }
  mode = PIPE_WAIT;
  return SetNamedPipeHandleState(writeEnd, &mode, nullptr, nullptr) != 0;
}

// One run of the module (or its console twin) with its standard output and
// error in one file or pipe.
// Text as the module writes it to a file or a pipe: in the output code page
// (the console's, else the OEM one); characters it lacks become "?".
std::string Shown(const std::string& utf8) {
  const std::wstring wide = Utf8ToWide(utf8);
  const UINT console = GetConsoleOutputCP();
  const UINT codePage = console != 0 ? console : GetOEMCP();
  const int size = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

class ModuleRun {
 public:
  ModuleRun(const std::wstring& port, const std::wstring& trace, const HostTree& tree)
      : ModuleRun(L"--headless " + port + L" " + trace + L" \"" + tree.Arg() + L"\"") {}
  // The program with these arguments after its name.
  explicit ModuleRun(const std::wstring& arguments, const fs::path& program = ModuleExe(),
                     Sink sink = Sink::File)
      : sink_(sink) {
    output_ = fs::temp_directory_path() /
              (L"offaccel-out-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(reinterpret_cast<uintptr_t>(this)) + L".txt");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = INVALID_HANDLE_VALUE;
    HANDLE pipeRead = nullptr;
    if (sink == Sink::Pipe) {
      if (!CreatePipe(&pipeRead, &out, &inherit, 0)) return;
      SetHandleInformation(pipeRead, HANDLE_FLAG_INHERIT, 0);  // only the write end goes over
    } else if (sink == Sink::UnreadPipe) {
      // The read end stays open, unread, until the run is gone.
      if (!CreatePipe(&unread_, &out, &inherit, 4096)) return;
      SetHandleInformation(unread_, HANDLE_FLAG_INHERIT, 0);
      if (!FillPipe(out)) return;
    } else {
      out = CreateFileW(output_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &inherit, CREATE_ALWAYS, 0, nullptr);
    }
    std::wstring command = L"\"" + program.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION info{};
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &startup, &info) != 0;
    CloseHandle(out);
    if (pipeRead != nullptr) {
      // Read until the last write end (the module's) is closed.
      reader_ = std::thread([this, pipeRead] {
        char buffer[4096];
        for (DWORD n = 0; ReadFile(pipeRead, buffer, sizeof buffer, &n, nullptr) && n > 0;)
          piped_.append(buffer, n);
        CloseHandle(pipeRead);
      });
    }
    if (started_) {
      CloseHandle(info.hThread);
      process_ = info.hProcess;
    }
  }
  ~ModuleRun() {
    if (process_ != nullptr) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
      CloseHandle(process_);
    }
    if (reader_.joinable()) reader_.join();
    if (unread_ != nullptr) CloseHandle(unread_);
    std::error_code ignored;
    fs::remove(output_, ignored);
  }
  ModuleRun(const ModuleRun&) = delete;
  ModuleRun& operator=(const ModuleRun&) = delete;

  bool Started() const { return started_; }
  // The exit status, or -1 when the module did not end in time.
  int Wait(std::chrono::milliseconds limit = 120s) {
    if (!started_ ||
        WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
      return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
  }
  // What was written so far to a file; all that came through a pipe once
  // the run has ended (asked earlier, it waits for the end); nothing of a
  // pipe nobody reads.
  std::string Output() {
    if (sink_ == Sink::File) return ReadAll(output_);
    if (sink_ == Sink::UnreadPipe) return {};
    if (reader_.joinable()) reader_.join();
    return piped_;
  }

 private:
  fs::path output_;
  HANDLE process_ = nullptr;
  bool started_ = false;
  Sink sink_;
  std::thread reader_;       // of a pipe
  std::string piped_;        // what came through it
  HANDLE unread_ = nullptr;  // the read end of a pipe nobody reads
};

bool EveryLineEndsWithCrLf(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return false;
  }
  return !bytes.empty() && bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n";
}

TEST(ModuleUnderWine, LearnsOnTheSimulatedEcuInACyrillicFolder) {
  HostTree tree(L"Диагностика");
  tree.WriteDevIni({.retryPause = "0"});
  ModuleRun run(L"SIM", L"01", tree);
  ASSERT_TRUE(run.Started()) << GetLastError();
  EXPECT_EQ(run.Wait(), 0) << run.Output();

  EXPECT_TRUE(DevSetRecalibrated(ReadAll(tree.Dev() / L"dev.set"), {}));
  const auto traces = tree.Traces();
  ASSERT_EQ(traces.size(), 1u) << run.Output();
  const std::string trace = ReadAll(traces[0]);
  // Windows-1251 bytes and CR LF, as the host's tools read them.
  EXPECT_TRUE(EveryLineEndsWithCrLf(trace));
  EXPECT_NE(trace.find(
                Utf8ToCp1251(": Модуль \"KLine Nissan EFI Type2 3104 OFF ACCEL PO SIG\" ver \r\n")),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find(": offaccel " OFFACCEL_VERSION "\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(": Fast Init OK\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(Utf8ToCp1251(": Завершение работы модуля\r\n")), std::string::npos);
  // Nothing of the files is left behind (temporaries of the dev.set write).
  std::vector<std::wstring> names;
  for (const auto& e : fs::directory_iterator(tree.Dev())) names.push_back(e.path().filename());
  EXPECT_EQ(names.size(), 2u);
}

// No LOG folder for the trace: the run ends as it would, and says why the
// trace was not saved after its close. A standard output and error that
// nobody reads hold it no longer than their bound: the worker only keeps
// the reason, so no write of its own can hold it before it answers the
// close.
TEST(ModuleUnderWine, ATraceNotSavedIsSaidAndHoldsNoRunOnAPipeNobodyReads) {
  for (const Sink sink : {Sink::File, Sink::UnreadPipe}) {
    SCOPED_TRACE(sink == Sink::File ? "file" : "unread pipe");
    HostTree tree(L"offaccel-nolog");
    tree.WriteDevIni({.retryPause = "0"});
    fs::remove(tree.LogDir());
    ModuleRun run(L"--headless SIM 01 \"" + tree.Arg() + L"\"", ModuleExe(), sink);
    ASSERT_TRUE(run.Started());
    // Both streams wait their ten seconds at most for a reader.
    EXPECT_EQ(run.Wait(60s), 0) << run.Output();
    EXPECT_TRUE(DevSetRecalibrated(ReadAll(tree.Dev() / L"dev.set"), {}));
    if (sink == Sink::File) {
      const std::string said = run.Output();
      EXPECT_NE(said.find("offaccel: trace not saved: Cannot create \""), std::string::npos)
          << said;
      EXPECT_NE(said.find("\\LOG\\"), std::string::npos) << said;
    }
  }
}

struct StatusCase {
  const char* name;
  const wchar_t* port;
  bool devIni;
  int status;
  bool learnsNothing;  // no adapter, no port: "dev.set" as no file gave it, all zeros
};
class ModuleStatusUnderWine : public testing::TestWithParam<StatusCase> {};

TEST_P(ModuleStatusUnderWine, EndsWithTheAutomationStatus) {
  HostTree tree(L"offaccel-status");
  if (GetParam().devIni) tree.WriteDevIni({.retryPause = "0"});
  ModuleRun run(GetParam().port, L"00", tree);
  ASSERT_TRUE(run.Started());
  EXPECT_EQ(run.Wait(), GetParam().status) << run.Output();
  // Tracing off: no trace file, but "dev.set" is written whenever the worker ran.
  EXPECT_TRUE(tree.Traces().empty());
  const fs::path devSet = tree.Dev() / L"dev.set";
  ASSERT_EQ(fs::exists(devSet), GetParam().devIni);
  if (!GetParam().devIni) return;
  if (GetParam().learnsNothing) {
    EXPECT_EQ(ReadAll(devSet), DevSetBytes({}));
  } else {
    EXPECT_TRUE(DevSetRecalibrated(ReadAll(devSet), {}));
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ModuleStatusUnderWine,
                         testing::Values(StatusCase{"NoEcu", L"SIM:noecu", true, 3, false},
                                         StatusCase{"NoAdapter", L"SIM:noadapter", true, 4, true},
                                         StatusCase{"PortMissing", L"COM199", true, 5, true},
                                         StatusCase{"DevIniMissing", L"SIM", false, 6, false}),
                         test::RowName());

// Names that would open the wrong thing or forge trace lines: one too long
// to keep is refused before anything is opened; control characters reach the
// trace escaped.
struct PortNameCase {
  const char* name;
  std::wstring port;  // as it stands on the command line
  const char* outputHas;
  const char* traceHas;
};
class HostilePortNameUnderWine : public testing::TestWithParam<PortNameCase> {};

TEST_P(HostilePortNameUnderWine, FailsThePortAndTracesItHarmlessly) {
  const PortNameCase& row = GetParam();
  HostTree tree(L"offaccel-port");
  tree.WriteDevIni({.retryPause = "0"});
  ModuleRun run(row.port, L"01", tree);
  ASSERT_TRUE(run.Started());
  EXPECT_EQ(run.Wait(), 5) << run.Output();
  EXPECT_NE(run.Output().find(Shown(row.outputHas)), std::string::npos) << run.Output();
  EXPECT_EQ(ReadAll(tree.Dev() / L"dev.set"), DevSetBytes({}));
  const auto traces = tree.Traces();
  ASSERT_EQ(traces.size(), 1u);
  const std::string trace = ReadAll(traces[0]);
  EXPECT_TRUE(EveryLineEndsWithCrLf(trace));
  EXPECT_EQ(trace.find("Open "), std::string::npos);
  EXPECT_NE(trace.find(row.traceHas), std::string::npos) << trace;
  EXPECT_EQ(trace.find("\r\n0000000001: forged"), std::string::npos) << "a forged line";
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostilePortNameUnderWine,
    testing::Values(PortNameCase{"Of300Characters", L"COM1" + std::wstring(296, L'x'),
                                 "at most 255 characters", "Close COM1xxx"},
                    PortNameCase{"WithCrLf", L"\"COM7\r\n0000000001: forged\"", "port COM7",
                                 "Close COM7\\x0D\\x0A0000000001: forged\r\n"}),
    test::RowName());

TEST(ModuleUnderWine, ASecondModuleEndsAtOnceWhileOneRuns) {
  HostTree tree(L"offaccel-twice");
  tree.WriteDevIni({.retryPause = "0"});
  // Ten attempts against an adapter without an ECU keep the first one busy.
  ModuleRun first(L"SIM:noecu", L"01", tree);
  ASSERT_TRUE(first.Started());
  // Wait until it runs (it prints the link phase), so it holds the mutex.
  for (int i = 0; i < 200 && first.Output().empty(); ++i) Sleep(50);
  ASSERT_FALSE(first.Output().empty());
  ModuleRun second(L"SIM", L"01", tree);
  ASSERT_TRUE(second.Started());
  EXPECT_EQ(second.Wait(20s), 7) << second.Output();
  EXPECT_NE(second.Output().find("another module is running"), std::string::npos);
  EXPECT_EQ(first.Wait(), 3) << first.Output();
  EXPECT_EQ(tree.Traces().size(), 1u);  // the second wrote nothing
  EXPECT_TRUE(DevSetRecalibrated(ReadAll(tree.Dev() / L"dev.set"), {}));
}

struct PtyCase {
  const char* name;
  const char* protoFlags;
  const char* wakeUpLine;
};
class ModuleOnPtyComPort : public testing::TestWithParam<PtyCase> {};

// Through a wine COM port on a pseudo-terminal whose peer plays adapter and
// ECU (wine_pty_peer ecu), as the Linux end-to-end test does.
TEST_P(ModuleOnPtyComPort, LearnsThroughTheWin32PortCode) {
  const char* port = std::getenv("OFFACCEL_TEST_COM");
  if (port == nullptr || *port == '\0') GTEST_SKIP() << "no COM port given (OFFACCEL_TEST_COM)";
  HostTree tree(L"offaccel-pty");
  tree.WriteDevIni({.retryPause = "0", .protoFlags = GetParam().protoFlags});
  ModuleRun run(Utf8ToWide(port), L"01", tree);
  ASSERT_TRUE(run.Started());
  EXPECT_EQ(run.Wait(), 0) << run.Output();
  const auto traces = tree.Traces();
  ASSERT_EQ(traces.size(), 1u);
  const std::string trace = ReadAll(traces[0]);
  // Wine reads 10400 bit/s back as 38400 on a pseudo-terminal; a real port
  // reports the 10400 it runs at.
  EXPECT_NE(trace.find(std::string(": Open ") + port + " Baud=38400 RTO=200 P4=10 DTR=ON\r\n"),
            std::string::npos)
      << trace;
  // So the module says the adapter cannot talk at the ECU's rate; the peer
  // answers the first attempt all the same, so the run learns.
  EXPECT_NE(trace.find(Utf8ToCp1251("Baud=38400 вместо 10400 блока управления: этот адаптер не "
                                    "может работать на его скорости\r\n")),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find(GetParam().wakeUpLine), std::string::npos) << trace;
  EXPECT_NE(trace.find("     RxD:82 F1 10 73 04 FA \r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(std::string(": Close ") + port + "\r\n"), std::string::npos) << trace;
  EXPECT_TRUE(DevSetRecalibrated(ReadAll(tree.Dev() / L"dev.set"), {}));
}

INSTANTIATE_TEST_SUITE_P(WakeUps, ModuleOnPtyComPort,
                         testing::Values(PtyCase{"Fast", "09", ": Fast Init OK\r\n"},
                                         PtyCase{"FiveBaud", "05", ": 5Baud Init OK\r\n"}),
                         test::RowName());

// One string of the module's version block, asked for as Explorer asks.
std::wstring VersionString(const std::vector<char>& block, const std::wstring& name) {
  struct Translation {
    WORD language;
    WORD codePage;
  }* translation = nullptr;
  UINT size = 0;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translation), &size) ||
      size < sizeof *translation)
    return L"(no translation)";
  wchar_t query[64];
  swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
           translation->codePage, name.c_str());
  wchar_t* text = nullptr;
  if (!VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&text), &size))
    return L"(missing)";
  return text;
}

// The subsystem a program's PE header names: what decides whether a prompt
// waits for it and gives it its console.
WORD Subsystem(const fs::path& program) {
  const std::string image = ReadAll(program);
  if (image.size() < 0x40) return 0;
  uint32_t peHeader = 0;
  std::memcpy(&peHeader, image.data() + 0x3C, sizeof peHeader);
  // "PE\0\0", the file header, then the optional header, whose Subsystem
  // field sits at the same offset in the 32- and the 64-bit form.
  const std::size_t at = std::size_t{peHeader} + 4 + sizeof(IMAGE_FILE_HEADER) + 68;
  if (image.size() < at + sizeof(WORD)) return 0;
  WORD subsystem = 0;
  std::memcpy(&subsystem, image.data() + at, sizeof subsystem);
  return subsystem;
}

// The module the host starts and its console twin: each a program of its
// own subsystem, both with the project's version as Explorer shows it.
TEST(ModuleUnderWine, BothProgramsCarryTheVersionAndTheirSubsystem) {
  const struct {
    fs::path program;
    const wchar_t* fileName;
    WORD subsystem;
  } programs[] = {{ModuleExe(), L"offaccel.exe", IMAGE_SUBSYSTEM_WINDOWS_GUI},
                  {ConsoleTwin(), L"offaccel.com", IMAGE_SUBSYSTEM_WINDOWS_CUI}};
  for (const auto& p : programs) {
    SCOPED_TRACE(p.program.string());
    EXPECT_EQ(Subsystem(p.program), p.subsystem);
    const std::wstring file = p.program.wstring();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));
    const std::wstring version = Utf8ToWide(OFFACCEL_VERSION ".0");
    EXPECT_EQ(VersionString(block, L"FileVersion"), version);
    EXPECT_EQ(VersionString(block, L"ProductVersion"), version);
    EXPECT_EQ(VersionString(block, L"ProductName"), L"offaccel");
    EXPECT_EQ(VersionString(block, L"OriginalFilename"), p.fileName);
    EXPECT_FALSE(VersionString(block, L"FileDescription").empty());
    // The fixed part, as the properties page shows it: major.minor.patch.0.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize));
    const std::wstring fromFixed = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                                   std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                                   std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
                                   std::to_wstring(LOWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(fromFixed, version);
  }
}

// The options every program answers, from both programs, before any window.
TEST(ModuleUnderWine, AnswersHelpVersionAndAnUnknownOption) {
  for (const fs::path& program : {ModuleExe(), ConsoleTwin()}) {
    SCOPED_TRACE(program.string());
    ModuleRun help(L"--help", program);
    ASSERT_TRUE(help.Started());
    EXPECT_EQ(help.Wait(), 0) << help.Output();
    EXPECT_NE(help.Output().find("Usage: offaccel <port> <trace> <devdir>/"), std::string::npos)
        << help.Output();

    ModuleRun version(L"--version", program);
    ASSERT_TRUE(version.Started());
    EXPECT_EQ(version.Wait(), 0) << version.Output();
    EXPECT_NE(version.Output().find("offaccel " OFFACCEL_VERSION), std::string::npos)
        << version.Output();

    ModuleRun unknown(L"--port SIM 01 C:\\", program);
    ASSERT_TRUE(unknown.Started());
    EXPECT_EQ(unknown.Wait(), 64) << unknown.Output();
    EXPECT_NE(unknown.Output().find("unknown option --port"), std::string::npos)
        << unknown.Output();
  }
}

// The adapter check of the Windows build: on the simulated FTDI and on a
// port that does not open.
TEST(ModuleUnderWine, ChecksAnAdapter) {
  ModuleRun sim(L"--check-adapter SIM");
  ASSERT_TRUE(sim.Started());
  EXPECT_EQ(sim.Wait(), 0) << sim.Output();
  EXPECT_NE(sim.Output().find(Shown("Инициализация Fast: да, через break")), std::string::npos)
      << sim.Output();

  ModuleRun missing(L"--check-adapter COM199");
  ASSERT_TRUE(missing.Started());
  EXPECT_EQ(missing.Wait(), 5) << missing.Output();
}

// The console twin as a person runs it at a prompt and reads it through a
// pipe (`offaccel --check-adapter COM3 | findstr …`, PowerShell): its output
// comes through the pipe and its status is the exit code.
struct TwinCase {
  const char* name;
  const wchar_t* arguments;
  bool hostTree;  // the trace switch and a device folder follow
  int status;
  const char* outputHas;
};
class ConsoleTwinUnderWine : public testing::TestWithParam<TwinCase> {};

TEST_P(ConsoleTwinUnderWine, WritesToThePipeAndEndsWithTheStatus) {
  const TwinCase& row = GetParam();
  HostTree tree(L"offaccel-twin");
  tree.WriteDevIni({.retryPause = "0"});
  std::wstring arguments = row.arguments;
  if (row.hostTree) arguments += L" 01 \"" + tree.Arg() + L"\"";
  ModuleRun run(arguments, ConsoleTwin(), Sink::Pipe);
  ASSERT_TRUE(run.Started()) << GetLastError();
  EXPECT_EQ(run.Wait(), row.status) << run.Output();
  EXPECT_NE(run.Output().find(Shown(row.outputHas)), std::string::npos) << run.Output();
  if (row.hostTree) {
    EXPECT_TRUE(DevSetRecalibrated(ReadAll(tree.Dev() / L"dev.set"), {}));
    EXPECT_EQ(tree.Traces().size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, ConsoleTwinUnderWine,
                         testing::Values(TwinCase{"CheckSim", L"--check-adapter SIM", false, 0,
                                                  "Инициализация Fast: да, через break"},
                                         TwinCase{"CheckCp210x", L"--check-adapter SIM:cp210x",
                                                  false, 9, "Порт SIM:cp210x: OK"},
                                         TwinCase{"HeadlessSim", L"--headless SIM", true, 0,
                                                  "имитация ftdi_sio"}),
                         test::RowName());

// Through a wine COM port on a pseudo-terminal whose peer echoes (wine_pty_peer echo).
TEST(ModuleUnderWine, ChecksAnAdapterOnPtyComPort) {
  const char* port = std::getenv("OFFACCEL_TEST_COM");
  if (port == nullptr || *port == '\0') GTEST_SKIP() << "no COM port given (OFFACCEL_TEST_COM)";
  ModuleRun com(L"--check-adapter " + Utf8ToWide(port));
  ASSERT_TRUE(com.Started());
  EXPECT_EQ(com.Wait(), 9) << com.Output();
  EXPECT_NE(com.Output().find(Shown("Адаптер: неизвестен")), std::string::npos) << com.Output();
  // Wine reads 10400 bit/s back as 38400 on a pseudo-terminal: no wake-up can work there.
  EXPECT_NE(com.Output().find(Shown("10400 bit/s: ОШИБКА: читается 38400")), std::string::npos)
      << com.Output();
  EXPECT_NE(com.Output().find(Shown("Эхо: OK: тестовая последовательность вернулась в точности")),
            std::string::npos)
      << com.Output();
}

}  // namespace
}  // namespace offaccel
