#pragma once

namespace offaccel {

// The application's title: the caption of every message box of the module.
inline constexpr const char* kApplicationTitle = "Модуль Korvex III";

}  // namespace offaccel
