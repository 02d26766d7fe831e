#pragma once
#include <windows.h>

#include <string>

#include "shell/core/CommandLine.h"
#include "shell/core/FormLogic.h"
#include "shell/core/FormView.h"
#include "shell/core/ModuleStartup.h"
#include "worker/TControlBlock.h"

namespace offaccel {

// The module's only window on Windows, a native form: a thin view over the
// window logic `TFormLogic`, which decides what it shows and how it closes.
// Texts go through the wide API; sizes follow the monitor's DPI.
class TForm1 : private TFormView {
 public:
  TForm1(TControlBlock& ctl, HINSTANCE instance);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  TStartupOutcome FormCreate(TModuleStartup& module, const TCommandLine& args) {
    return logic_.FormCreate(module, args);
  }
  void Show();
  // Runs the message loop until the window is gone; returns the exit code.
  int RunMessageLoop();
  HWND Handle() const { return form_; }

 private:
  struct TFonts {
    HFONT Form = nullptr;     // "MS Sans Serif" 11 px: the buttons
    HFONT Label = nullptr;    // "Arial" bold 13 px
    HFONT Counter = nullptr;  // "Arial" bold 33 px
  };

  static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // Keyboard handling a dialog would do: Tab between the buttons, Enter and
  // Space press the focused one. True when the message was used up.
  bool PreTranslate(MSG& message);
  void Dispatch(MSG& message);

  void CreateControls();
  void ApplyDpi(UINT dpi, const RECT* suggested);
  void CreateFonts();
  void DeleteFonts();
  int Scaled(int pixels) const;
  void FitToText(HWND label);
  HWND Control(TFormControl control) const;

  void SetText(TFormControl control, const std::string& text) override;
  void SetVisible(TFormControl control, bool visible) override;
  void SetTextColour(TFormControl control, TRgb colour) override;
  void SetTimerEnabled(bool enabled) override;
  void ProcessMessages() override;
  void Close() override;
  void ShowMessage(TStartupOutcome::TMessage kind, const std::string& text) override;

  HINSTANCE instance_;
  HWND owner_ = nullptr;  // hidden tool window: keeps the form off the task bar
  HWND form_ = nullptr;
  HWND label1_ = nullptr;
  HWND label2_ = nullptr;
  HWND label3_ = nullptr;
  HWND label5_ = nullptr;
  HWND button1_ = nullptr;
  HWND button2_ = nullptr;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  TFonts fonts_;
  HBRUSH white_ = nullptr;
  COLORREF label5Colour_ = 0;
  bool label5Coloured_ = false;  // otherwise the system's window-text colour
  TFormLogic logic_;
};

}  // namespace offaccel
