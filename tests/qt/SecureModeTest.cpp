// Secure mode: a module given more privilege than its caller (setcap,
// setuid) loads no code the caller names. Qt's start is run as the module
// runs it, with and without secure mode, against a generic plugin that marks
// its own loading; and the environment it leaves is checked name by name.
#include <QtTest>
#include <cstdlib>
#include <sstream>
#include <string>

#include "shell/qt/SecureMode.h"

namespace offaccel {

class SecureModeTest : public QObject {
  Q_OBJECT

 private slots:
  void APluginNamedByTheEnvironmentLoadsOnlyOutsideSecureMode_data() {
    QTest::addColumn<bool>("secure");
    QTest::newRow("secure mode") << true;
    QTest::newRow("plain start, where the plugin does load") << false;
  }
  void APluginNamedByTheEnvironmentLoadsOnlyOutsideSecureMode() {
    QFETCH(bool, secure);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString mark = scratch.filePath("loaded");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display: the module still runs, on the platform the caller named.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_PLUGIN_PATH", OFFACCEL_PROBE_PLUGINS);
    env.insert("QT_QPA_GENERIC_PLUGINS", "offaccelprobe");
    env.insert("OFFACCEL_PROBE_MARK", mark);
    QProcess start;
    start.setProcessEnvironment(env);
    start.start(OFFACCEL_SECURE_START, {secure ? "secure" : "plain"});
    QVERIFY(start.waitForFinished(60000));
    const QString err = QString::fromUtf8(start.readAllStandardError());
    QCOMPARE(start.exitStatus(), QProcess::NormalExit);
    QCOMPARE(start.exitCode(), 0);
    QCOMPARE(QFile::exists(mark), !secure);
    QCOMPARE(err.count("secure mode"), secure ? 1 : 0);
  }

  void OnlyWhatNamesCodeOrFilesToLoadGoes() {
    const struct {
      const char* name;
      const char* value;
      bool goes;
    } cases[] = {
        {"QT_PLUGIN_PATH", "/tmp/x", true},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", "/tmp/x", true},
        {"QT_QPA_GENERIC_PLUGINS", "evdevmouse", true},
        {"QT_QPA_PLATFORMTHEME", "gtk3", true},
        {"QT_STYLE_OVERRIDE", "fusion", true},
        {"QT_QPA_FONTDIR", "/tmp/fonts", true},
        {"QT_IM_MODULE", "ibus", true},
        {"QT_XCB_GL_INTEGRATION", "xcb_egl", true},
        {"QT_LOGGING_CONF", "/tmp/rules.ini", true},
        {"QT_DEBUG_PLUGINS", "1", true},
        {"QML2_IMPORT_PATH", "/tmp/qml", true},
        {"QML_IMPORT_PATH", "/tmp/qml", true},
        {"GTK_MODULES", "evil", true},
        {"GIO_EXTRA_MODULES", "/tmp/gio", true},
        {"LIBGL_DRIVERS_PATH", "/tmp/dri", true},
        {"__GLX_VENDOR_LIBRARY_NAME", "evil", true},
        {"VK_ICD_FILENAMES", "/tmp/icd.json", true},
        // A platform is kept only when it is one of Qt's own, bare.
        {"QT_QPA_PLATFORM", "vnc", true},
        {"QT_QPA_PLATFORM", "offscreen:fontconfig", true},
        {"QT_QPA_PLATFORM", "/tmp/x", true},
        {"QT_QPA_PLATFORM", "offscreen", false},
        {"QT_QPA_PLATFORM", "xcb", false},
        {"QT_QPA_PLATFORM", "wayland", false},
        {"QT_QPA_PLATFORM", "minimal", false},
        // What the module itself and its display need stays.
        {"DISPLAY", ":0", false},
        {"WAYLAND_DISPLAY", "wayland-0", false},
        {"XDG_RUNTIME_DIR", "/run/user/1000", false},
        {"HOME", "/home/user", false},
        {"LANG", "ru_RU.UTF-8", false},
        {"QTDIR", "/opt/qt", false},
    };
    for (const auto& c : cases) {
      QVERIFY2(NamesWhatQtLoads(c.name, c.value) == c.goes,
               (std::string(c.name) + "=" + c.value).c_str());
    }
  }

  void TheEnvironmentIsClearedOnlyInSecureModeAndSaysSoOnce() {
    qputenv("QT_PLUGIN_PATH", "/tmp/x");
    qputenv("QT_QPA_GENERIC_PLUGINS", "offaccelprobe");
    qputenv("GTK_MODULES", "evil");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", "/home/user");

    std::ostringstream plain;
    QVERIFY(!EnterSecureMode(false, plain));
    QVERIFY(plain.str().empty());
    QCOMPARE(qgetenv("QT_PLUGIN_PATH"), QByteArray("/tmp/x"));

    std::ostringstream secure;
    QVERIFY(EnterSecureMode(true, secure));
    for (const char* name : {"QT_PLUGIN_PATH", "QT_QPA_GENERIC_PLUGINS", "GTK_MODULES"})
      QVERIFY2(std::getenv(name) == nullptr, name);
    QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray("offscreen"));
    QCOMPARE(qgetenv("HOME"), QByteArray("/home/user"));
    const std::string said = secure.str();
    QCOMPARE(std::count(said.begin(), said.end(), '\n'), 1L);
    QVERIFY(said.starts_with("offaccel: "));
  }
};

}  // namespace offaccel

QTEST_MAIN(offaccel::SecureModeTest)
#include "SecureModeTest.moc"
