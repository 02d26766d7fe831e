// A Qt generic plugin that only leaves a mark when it is loaded: the file
// OFFACCEL_PROBE_MARK names is created as the library comes in, before Qt
// asks it for anything. Whoever finds the mark knows the plugin's code ran.
#include <QGenericPlugin>
#include <cstdio>
#include <cstdlib>

namespace {

struct MarkOnLoad {
  MarkOnLoad() {
    const char* path = std::getenv("OFFACCEL_PROBE_MARK");
    if (path == nullptr) return;
    if (std::FILE* mark = std::fopen(path, "w")) std::fclose(mark);
  }
} markOnLoad;

}  // namespace

class ProbePlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "ProbePlugin.json")

 public:
  QObject* create(const QString& /*key*/, const QString& /*parameters*/) override {
    return nullptr;
  }
};

#include "ProbePlugin.moc"
