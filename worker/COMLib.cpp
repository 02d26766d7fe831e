#include "worker/COMLib.h"

namespace offaccel {

// PLACEHOLDER (worker spine): to be written.
COMLib::COMLib(TWorkerPlatform platform) : Platform(platform) {}
COMLib::~COMLib() { Join(); }
void COMLib::Resume() {
  if (resumed_) return;
  resumed_ = true;
  thread_ = std::thread([this] { Execute(); });
}
void COMLib::Join() {
  if (thread_.joinable()) thread_.join();
}
void COMLib::Execute() { finished_ = true; }
void COMLib::FinishRun() {}
void COMLib::AddLog(std::string_view) {}
std::string COMLib::GetHostVersion() { return {}; }

}  // namespace offaccel
