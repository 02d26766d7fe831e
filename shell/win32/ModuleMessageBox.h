#pragma once
#include <string>

#include "shell/core/ModuleStartup.h"

namespace offaccel {

// A modal box with an OK button and the application title as caption, on top
// of the module's window; an error icon for start-up errors, none for the
// plain notice. The text is UTF-8.
void ShowModuleMessage(TStartupOutcome::TMessage kind, const std::string& text);

// Whether such a box is open now (read from any thread).
bool ModuleMessageOpen();

}  // namespace offaccel
