#pragma once
#include <string>
#include <vector>

#include "platform/FileVersion.h"
#include "sim/VirtualClock.h"
#include "support/FakeThreadPriority.h"
#include "support/RecordingLine.h"
#include "worker/COMLib.h"

namespace offaccel {

// A worker on the virtual clock over a recording port, with tracing on and
// its control block at hand, for tests that call COMLib operations directly.
class RecordingWorker {
 public:
  RecordingWorker();

  // The trace texts added so far, without their time stamps.
  std::vector<std::string> TraceTexts() const;

  VirtualClock clock;
  RecordingLine line{&clock};
  FakeThreadPriority priority{&clock};
  TControlBlock ctl;

 private:
  class NoFileVersion : public FileVersion {
   public:
    std::string FileVersionText(const std::string&) override { return {}; }
  };
  NoFileVersion fileVersion_;

 public:
  COMLib worker{TWorkerPlatform{clock, line, priority, fileVersion_}};
};

}  // namespace offaccel
