#include "support/RecordingWorker.h"

namespace offaccel {

RecordingWorker::RecordingWorker() {
  ctl.TraceOn = 1;
  worker.Ctl = &ctl;
  worker.StartTick = clock.TickMs();
}

std::vector<std::string> RecordingWorker::TraceTexts() const {
  // Each line is a 10-digit time, ": " and the text.
  constexpr std::size_t kStamp = 12;
  std::vector<std::string> texts;
  for (const std::string& logLine : worker.LogLines)
    texts.push_back(logLine.size() >= kStamp ? logLine.substr(kStamp) : logLine);
  return texts;
}

}  // namespace offaccel
