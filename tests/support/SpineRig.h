#pragma once
#include <chrono>
#include <filesystem>
#include <string>

#include "sim/VirtualClock.h"
#include "support/FakeThreadPriority.h"
#include "support/NullPlatform.h"
#include "support/ScratchDir.h"
#include "worker/COMLib.h"

namespace offaccel::test {

// A worker on the virtual clock with no port, in a scratch host tree:
//   <root>/host/dev/   device directory (DevDir)
//   <root>/LOG/        trace files (LogDir)
// Execute runs on the test thread; schedule the window's actions with At().
struct SpineRig {
  explicit SpineRig(uint32_t startTickMs = 0xFFFFF000u) : clock(startTickMs) {
    // Writable for everyone, so a test may also run with lowered rights.
    for (const std::string& d : {dir.File("host"), DevDir(), LogDir()}) {
      std::error_code ignored;
      std::filesystem::create_directory(d, ignored);
      std::filesystem::permissions(d, std::filesystem::perms::all, ignored);
    }
    ctl.DevDir = str255(DevDir());
    ctl.LogDir = str255(LogDir());
    ctl.TraceOn = 1;
    worker.Ctl = &ctl;
  }

  std::string DevDir() const { return dir.File("host/dev/"); }
  std::string LogDir() const { return dir.File("LOG/"); }
  std::string DevSetPath() const { return DevDir() + "dev.set"; }

  // The window's close: the flag first, then 0 in Command.
  void Close() {
    ctl.CloseRequested = true;
    ctl.Command.store(0);
  }
  void CloseAt(std::chrono::milliseconds at) {
    clock.At(at, [this] { Close(); });
  }

  ScratchDir dir;
  VirtualClock clock;
  NullSerialLine line;
  FakeThreadPriority priority{&clock};
  FakeFileVersion fileVersion{"3.1.4.1"};
  TControlBlock ctl;
  COMLib worker{TWorkerPlatform{clock, line, priority, fileVersion}};
};

}  // namespace offaccel::test
