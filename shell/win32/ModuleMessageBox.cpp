#include "shell/win32/ModuleMessageBox.h"

#include <windows.h>

#include <atomic>

#include "platform/win32/WideText.h"
#include "shell/core/ModuleTitle.h"

namespace offaccel {

namespace {

std::atomic<bool> messageOpen{false};

}  // namespace

void ShowModuleMessage(TStartupOutcome::TMessage kind, const std::string& text) {
  const UINT icon = kind == TStartupOutcome::TMessage::Error ? MB_ICONERROR : 0;
  messageOpen.store(true);
  MessageBoxW(nullptr, Utf8ToWide(text).c_str(), Utf8ToWide(kApplicationTitle).c_str(),
              MB_OK | icon | MB_SETFOREGROUND | MB_TOPMOST);
  messageOpen.store(false);
}

bool ModuleMessageOpen() {
  return messageOpen.load();
}

}  // namespace offaccel
