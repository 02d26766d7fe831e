#include "shell/qt/ModuleMessageBox.h"

#include <QMessageBox>

#include "shell/core/ModuleTitle.h"

namespace offaccel {

void ShowModuleMessage(TStartupOutcome::TMessage kind, const QString& text) {
  const QMessageBox::Icon icon =
      kind == TStartupOutcome::TMessage::Error ? QMessageBox::Critical : QMessageBox::NoIcon;
  QMessageBox box(icon, QString::fromUtf8(kApplicationTitle), text, QMessageBox::Ok);
  // The module's window stays on top; its messages must not hide beneath it.
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  box.exec();
}

}  // namespace offaccel
