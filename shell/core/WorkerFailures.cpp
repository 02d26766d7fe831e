#include "shell/core/WorkerFailures.h"

namespace offaccel {

std::string WorkerFailureLines(const COMLib* worker) {
  // Finished() is stored after everything the worker did: the facts are
  // whole once it shows.
  if (worker == nullptr || !worker->Finished()) return {};
  std::string lines;
  if (!worker->DevSetError().empty()) {
    lines += "offaccel: dev.set not written: " + worker->DevSetError() + "\n";
  }
  if (!worker->TraceError().empty()) {
    lines += "offaccel: trace not saved: " + worker->TraceError() + "\n";
  }
  if (worker->FinishFailed()) lines += "offaccel: the worker could not finish its run\n";
  return lines;
}

}  // namespace offaccel
