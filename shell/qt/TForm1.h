#pragma once
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "shell/core/CommandLine.h"
#include "shell/core/FormLogic.h"
#include "shell/core/FormView.h"
#include "shell/core/ModuleStartup.h"
#include "worker/TControlBlock.h"

namespace offaccel {

// The module's only window, drawn by Qt: a thin view over the window logic
// `TFormLogic`, which decides what it shows and how it closes.
class TForm1 : public QWidget, private TFormView {
  Q_OBJECT

 public:
  using TMessageSink = std::function<void(TStartupOutcome::TMessage, const QString&)>;

  explicit TForm1(TControlBlock& ctl, QWidget* parent = nullptr);

  TStartupOutcome FormCreate(TModuleStartup& module, const TCommandLine& args) {
    return logic_.FormCreate(module, args);
  }
  // Where start-up messages go (a modal box by default).
  void SetMessageSink(TMessageSink sink) { messageSink_ = std::move(sink); }
  void SetWorkerWatch(TWorkerWatch* watch) { logic_.SetWorkerWatch(watch); }
  const TFormLogic& Logic() const { return logic_; }

  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label5;
  QPushButton* Button1;
  QPushButton* Button2;
  QTimer* Timer1;

 public slots:
  void Timer1Timer() { logic_.Timer1Timer(); }
  void Button1Click() { logic_.Button1Click(); }
  void Button2Click() { logic_.Button2Click(); }

 protected:
  // Every close (Exit, the close box, Alt+F4, QWidget::close() from a
  // signal) runs the logic's close handshake.
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* Control(TFormControl control) const;
  void SetText(TFormControl control, const std::string& text) override;
  void SetVisible(TFormControl control, bool visible) override;
  void SetTextColour(TFormControl control, TRgb colour) override;
  void SetTimerEnabled(bool enabled) override;
  void ProcessMessages() override;
  void Close() override { close(); }
  void ShowMessage(TStartupOutcome::TMessage kind, const std::string& text) override;

  TMessageSink messageSink_;
  TFormLogic logic_;
};

}  // namespace offaccel
