#include "shell/core/FormLogic.h"

#include <chrono>
#include <string>
#include <thread>

#include "platform/EscapedText.h"
#include "shell/core/StatusTexts.h"

namespace offaccel {

namespace {

// After each tick the timer rests this long before its next full interval,
// so ticks are at least 120 ms apart.
constexpr auto kTickPause = std::chrono::milliseconds(20);

}  // namespace

TFormLogic::TFormLogic(TControlBlock& ctl, TFormView& view)
    : ctl_(ctl), view_(view), handshake_(ctl) {}

TStartupOutcome TFormLogic::FormCreate(TModuleStartup& module, const TCommandLine& args) {
  started_ = false;
  handshake_.SetWorkerWatch(&module);
  const TStartupOutcome outcome = module.FormCreate(args);
  if (outcome.Message != TStartupOutcome::TMessage::None) {
    view_.ShowMessage(outcome.Message, outcome.MessageText);
  }
  if (outcome.OfferStart) view_.SetVisible(TFormControl::Button1, true);
  return outcome;
}

void TFormLogic::Timer1Timer() {
  view_.SetTimerEnabled(false);

  if (const auto text = PhaseText(ctl_.Phase.load(), ctl_.ExchangeDone.load(),
                                  ctl_.ExchangeMs.load(), OutsideText(ctl_.PortName.str()))) {
    view_.SetText(TFormControl::Label2, *text);
  }
  if (started_ && ctl_.RunRequested()) {
    ++tenths_;
    view_.SetText(TFormControl::Label3, std::to_string(tenths_ / 10));
  }
  if (started_ && !ctl_.RunRequested()) ShowOutcome();

  std::this_thread::sleep_for(kTickPause);
  view_.SetTimerEnabled(true);
}

void TFormLogic::ShowOutcome() {
  view_.SetVisible(TFormControl::Label3, false);
  if (const auto outcome = OutcomeText(OutcomeFactsOf(ctl_))) {
    view_.SetTextColour(TFormControl::Label5, outcome->Success ? kSuccessGreen : kFailureRed);
    view_.SetText(TFormControl::Label5, outcome->Text);
  }
  view_.SetText(TFormControl::Button2, "OK");
  started_ = false;
}

void TFormLogic::Button1Click() {
  // One run per start of the module. A press queued behind the first, or
  // a key reaching the hidden button, finds Start already pressed; a press
  // handled inside the close's wait must not ask the closing worker to run.
  if (startPressed_ || closing_) return;
  startPressed_ = true;
  view_.SetVisible(TFormControl::Button1, false);
  view_.SetVisible(TFormControl::Label3, true);
  view_.SetText(TFormControl::Label5, "Подождите завершения работы функции!");
  tenths_ = 0;
  ctl_.SetCommandBits(cmdRun);
  started_ = true;
}

void TFormLogic::Button2Click() {
  view_.Close();
}

bool TFormLogic::CloseRequest() {
  if (closing_) return closeDone_;
  FormClose();
  return true;
}

void TFormLogic::EndSession() {
  if (!closing_) {
    FormClose();
    return;
  }
  // A close is waiting further up the stack; it finishes the handshake, but
  // only after this call has returned, which may be too late.
  handshake_.WaitForWorker([this] { view_.ProcessMessages(); });
}

void TFormLogic::FormClose() {
  closing_ = true;
  // The window stays responsive (and its timer shows the outcome) while the
  // worker writes its files.
  handshake_.Run([this] { view_.ProcessMessages(); });
  closeDone_ = true;
}

}  // namespace offaccel
