#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/FormLogic.h"
#include "shell/core/FormView.h"

namespace offaccel::test {

// A window without a toolkit: it keeps what the logic set, starting from the
// form's texts at creation, and hands close requests back to the logic as a
// real window does.
class RecordingFormView : public TFormView {
 public:
  using TClock = std::chrono::steady_clock;

  std::map<TFormControl, std::string> text{
      {TFormControl::Label2, "Простой"},
      {TFormControl::Label3, "0"},
      {TFormControl::Label5, "OFF ACCEL PO SIG."},
      {TFormControl::Button1, "Начать"},
      {TFormControl::Button2, "Выход"},
  };
  std::map<TFormControl, bool> visible{
      {TFormControl::Label2, true},   {TFormControl::Label3, false}, {TFormControl::Label5, true},
      {TFormControl::Button1, false}, {TFormControl::Button2, true},
  };
  std::map<TFormControl, TRgb> colour;  // only colours the logic set
  int textChanges = 0;
  bool timerEnabled = true;
  std::vector<std::pair<bool, TClock::time_point>> timerSwitches;
  std::vector<std::pair<TStartupOutcome::TMessage, std::string>> messages;

  TFormLogic* logic = nullptr;    // where close requests go
  std::function<void()> pending;  // what the message queue holds
  int messagePasses = 0;
  int closeRequests = 0;
  bool closed = false;  // the logic let the window close

  void SetText(TFormControl control, const std::string& value) override {
    text[control] = value;
    ++textChanges;
  }
  void SetVisible(TFormControl control, bool value) override { visible[control] = value; }
  void SetTextColour(TFormControl control, TRgb value) override { colour[control] = value; }
  void SetTimerEnabled(bool enabled) override {
    timerEnabled = enabled;
    timerSwitches.emplace_back(enabled, TClock::now());
  }
  void ProcessMessages() override {
    ++messagePasses;
    if (pending) pending();
  }
  void Close() override { RequestClose(); }
  void ShowMessage(TStartupOutcome::TMessage kind, const std::string& value) override {
    messages.emplace_back(kind, value);
  }

  // A close request as the close box makes it; returns whether it closed.
  bool RequestClose() {
    ++closeRequests;
    const bool mayClose = logic->CloseRequest();
    if (mayClose) closed = true;
    return mayClose;
  }
};

}  // namespace offaccel::test
