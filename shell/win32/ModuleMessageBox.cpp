/*
 * Blocks the caller in a system message box until the user dismisses it.
 */
#include "shell/win32/ModuleMessageBox.h"

#include <windows.h>

#include "platform/win32/WideText.h"
#include "shell/core/ModuleTitle.h"

namespace offaccel {

void ShowModuleMessage(TStartupOutcome::TMessage kind, const std::string& text) {
  const UINT icon = kind == TStartupOutcome::TMessage::Error ? MB_ICONERROR : 0;
  // No owner window is given, so the topmost flag lifts it over the topmost form.
  MessageBoxW(nullptr, Utf8ToWide(text).c_str(), Utf8ToWide(kApplicationTitle).c_str(),
              MB_OK | icon | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace offaccel
