#include "shell/qt/SecureMode.h"

#include <sys/auxv.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace offaccel {

namespace {

// Platforms Qt brings itself that need no further setting to run.
constexpr std::array<std::string_view, 4> kBuiltInPlatforms = {"offscreen", "minimal", "xcb",
                                                               "wayland"};

// Below Qt: the toolkit of a desktop theme (GTK, GIO, GdkPixbuf) and the
// graphics stack (GL vendor libraries, Mesa's drivers, Vulkan) load shared
// objects from the places these name, and some do not check for secure mode
// themselves.
constexpr std::array<std::string_view, 19> kLibraryLoadPaths = {
    "GTK_MODULES",
    "GTK3_MODULES",
    "GTK_PATH",
    "GTK_EXE_PREFIX",
    "GTK_IM_MODULE_FILE",
    "GIO_EXTRA_MODULES",
    "GIO_MODULE_DIR",
    "GDK_PIXBUF_MODULE_FILE",
    "GDK_PIXBUF_MODULEDIR",
    "LIBGL_DRIVERS_PATH",
    "__GLX_VENDOR_LIBRARY_NAME",
    "__EGL_VENDOR_LIBRARY_DIRS",
    "__EGL_VENDOR_LIBRARY_FILENAMES",
    "GBM_BACKENDS_PATH",
    "VK_ICD_FILENAMES",
    "VK_DRIVER_FILES",
    "VK_LAYER_PATH",
    "VK_ADD_LAYER_PATH",
    "VK_INSTANCE_LAYERS",
};

}  // namespace

bool ProcessIsSecure() {
  return getauxval(AT_SECURE) != 0;
}

bool NamesWhatQtLoads(std::string_view name, std::string_view value) {
  if (name == "QT_QPA_PLATFORM") {
    return std::find(kBuiltInPlatforms.begin(), kBuiltInPlatforms.end(), value) ==
           kBuiltInPlatforms.end();
  }
  // Qt's own: plugin paths, platform plugin path, generic plugins, theme,
  // style, font directory, input method, GL and Wayland integrations, QML
  // import paths, logging rules files, and whatever a later Qt adds.
  if (name.starts_with("QT_") || name.starts_with("QML")) return true;
  return std::find(kLibraryLoadPaths.begin(), kLibraryLoadPaths.end(), name) !=
         kLibraryLoadPaths.end();
}

bool EnterSecureMode(bool secure, std::ostream& err) {
  if (!secure) return false;
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::size_t equals = variable.find('=');
    if (equals == std::string_view::npos) continue;
    if (NamesWhatQtLoads(variable.substr(0, equals), variable.substr(equals + 1))) {
      names.emplace_back(variable.substr(0, equals));
    }
  }
  // Removed after the walk: removing changes the list being walked.
  for (const std::string& name : names) unsetenv(name.c_str());
  err << "offaccel: running with more privilege than its caller (secure mode): Qt's plugin, "
         "platform, theme and style settings from the environment are ignored.\n";
  err.flush();
  return true;
}

}  // namespace offaccel
