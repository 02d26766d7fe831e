#pragma once
// Processes whose numbers a test writes into file names: one that has ended,
// one that runs while the test looks.
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <string>

namespace offaccel::test {

#ifdef _WIN32
namespace detail {
// This test program, started suspended: it never runs a line of its own.
inline PROCESS_INFORMATION StartSuspendedCopy() {
  PROCESS_INFORMATION process{};
  wchar_t self[MAX_PATH] = {};
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return process;
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &process))
    return PROCESS_INFORMATION{};
  return process;
}
}  // namespace detail
#endif

// The number of a process that has ended and that the system no longer
// knows; 0 when none could be made.
inline std::uint32_t EndedProcessId() {
#ifdef _WIN32
  PROCESS_INFORMATION process = detail::StartSuspendedCopy();
  if (process.hProcess == nullptr) return 0;
  TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Wine lets the system forget an ended process about half a second later.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, process.dwProcessId);
    if (handle == nullptr) return process.dwProcessId;
    CloseHandle(handle);
    Sleep(10);
  }
  return 0;
#else
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  if (child < 0 || ::waitpid(child, nullptr, 0) != child) return 0;
  return static_cast<std::uint32_t>(child);
#endif
}

// A process that runs (suspended or asleep) while the object lives.
class RunningProcess {
 public:
  RunningProcess() {
#ifdef _WIN32
    process_ = detail::StartSuspendedCopy();
    id_ = process_.dwProcessId;
#else
    child_ = ::fork();
    if (child_ == 0) {
      for (;;) ::pause();
    }
    id_ = child_ > 0 ? static_cast<std::uint32_t>(child_) : 0;
#endif
  }
  ~RunningProcess() {
#ifdef _WIN32
    if (process_.hProcess == nullptr) return;
    TerminateProcess(process_.hProcess, 0);
    WaitForSingleObject(process_.hProcess, INFINITE);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
#else
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
#endif
  }
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  // 0 when it could not be started.
  std::uint32_t Id() const {
    return id_;
  }

 private:
  std::uint32_t id_ = 0;
#ifdef _WIN32
  PROCESS_INFORMATION process_{};
#else
  pid_t child_ = -1;
#endif
};

}  // namespace offaccel::test
