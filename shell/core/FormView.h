#pragma once
#include <cstdint>
#include <string>

#include "shell/core/ModuleStartup.h"

namespace offaccel {

// The controls of the window that its logic changes (Label1 never changes).
enum class TFormControl { Label2, Label3, Label5, Button1, Button2 };

struct TRgb {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
  friend bool operator==(const TRgb&, const TRgb&) = default;
};

inline constexpr TRgb kFailureRed{255, 0, 0};
inline constexpr TRgb kSuccessGreen{0, 128, 0};

// What the window logic needs of a toolkit's window: a thin view that draws
// and forwards its events (the timer tick, the two buttons, every close
// request) to the logic, and has no behaviour of its own.
class TFormView {
 public:
  virtual ~TFormView() = default;
  // UTF-8; a "\r\n" is a line break. Labels that size themselves to their
  // text (Label2, Label5) do so here.
  virtual void SetText(TFormControl control, const std::string& text) = 0;
  virtual void SetVisible(TFormControl control, bool visible) = 0;
  virtual void SetTextColour(TFormControl control, TRgb colour) = 0;
  // Enabling starts a full interval anew.
  virtual void SetTimerEnabled(bool enabled) = 0;
  // Handles the messages pending in the main thread's queue, once.
  virtual void ProcessMessages() = 0;
  // Asks the window to close, as its close box does; the view hands the
  // request back to the logic, which decides.
  virtual void Close() = 0;
  // A start-up message: a modal box with the application title as caption.
  virtual void ShowMessage(TStartupOutcome::TMessage kind, const std::string& text) = 0;
};

}  // namespace offaccel
