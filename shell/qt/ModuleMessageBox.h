#pragma once
#include <QString>

#include "shell/core/ModuleStartup.h"

namespace offaccel {

// A modal box with an OK button and the application title as caption; an
// error icon for start-up errors, none for the plain notice.
void ShowModuleMessage(TStartupOutcome::TMessage kind, const QString& text);

}  // namespace offaccel
