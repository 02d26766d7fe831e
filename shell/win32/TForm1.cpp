#include "shell/win32/TForm1.h"

#include "platform/win32/WideText.h"
#include "shell/core/ModuleTitle.h"
#include "shell/win32/ModuleMessageBox.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace offaccel {

namespace {

constexpr UINT kBaseDpi = 96;  // the form table's pixels are at 96 pixels per inch
constexpr UINT_PTR kTimer1 = 1;
constexpr UINT kTimer1Interval = 100;
// Not IDOK/IDCANCEL: Enter and Escape must not reach the buttons as those.
constexpr int kButton1Id = 101;
constexpr int kButton2Id = 102;

constexpr const wchar_t* kFormClass = L"offaccel.TForm1";
constexpr const wchar_t* kOwnerClass = L"offaccel.TApplication";

constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_TOPMOST | WS_EX_CONTROLPARENT;

// The per-monitor DPI calls exist from Windows 10 1607 on; older systems
// get the system DPI.
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

template <class Fn>
Fn User32Function(const char* name) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name)))
                : nullptr;
}

UINT WindowDpi(HWND window) {
  static const auto getDpiForWindow = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
  if (getDpiForWindow) {
    if (const UINT dpi = getDpiForWindow(window)) return dpi;
  }
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kBaseDpi;
}

RECT OuterRect(int clientWidth, int clientHeight, UINT dpi) {
  static const auto adjustForDpi =
      User32Function<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
  RECT rect{0, 0, clientWidth, clientHeight};
  if (!adjustForDpi || !adjustForDpi(&rect, kFormStyle, FALSE, kFormExStyle, dpi)) {
    AdjustWindowRectEx(&rect, kFormStyle, FALSE, kFormExStyle);
  }
  return rect;
}

HFONT MakeFont(const wchar_t* face, int pixelHeight, bool bold) {
  // A negative height asks for the character height in pixels. The Russian
  // character set makes the font mapper pick a face with Cyrillic glyphs
  // whatever the system's code page is.
  return CreateFontW(-pixelHeight, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                     RUSSIAN_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, face);
}

void RegisterClasses(HINSTANCE instance, WNDPROC formProc) {
  WNDCLASSEXW formClass{};
  formClass.cbSize = sizeof formClass;
  formClass.lpfnWndProc = formProc;
  formClass.hInstance = instance;
  formClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  formClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  formClass.lpszClassName = kFormClass;
  RegisterClassExW(&formClass);

  WNDCLASSEXW ownerClass{};
  ownerClass.cbSize = sizeof ownerClass;
  ownerClass.lpfnWndProc = DefWindowProcW;
  ownerClass.hInstance = instance;
  ownerClass.lpszClassName = kOwnerClass;
  RegisterClassExW(&ownerClass);
}

std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), int(text.size()))));
  return text;
}

}  // namespace

TForm1::TForm1(TControlBlock& ctl, HINSTANCE instance) : instance_(instance), logic_(ctl, *this) {
  RegisterClasses(instance_, &TForm1::FormProc);
  // Like the application window of a classic Windows program: hidden, a
  // tool window, and the owner of the form. An owned window gets no task-bar
  // button, so the module shows none.
  owner_ = CreateWindowExW(WS_EX_TOOLWINDOW, kOwnerClass, Utf8ToWide(kApplicationTitle).c_str(),
                           WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance_, nullptr);
  form_ = CreateWindowExW(kFormExStyle, kFormClass, L"OFF ACCEL PO SIG", kFormStyle, 0, 0, 0, 0,
                          owner_, nullptr, instance_, this);
  white_ = CreateSolidBrush(RGB(255, 255, 255));
  CreateControls();
  ApplyDpi(WindowDpi(form_), nullptr);
  SetTimerEnabled(true);  // Timer1 runs from creation
}

TForm1::~TForm1() {
  if (form_ != nullptr) DestroyWindow(form_);
  if (owner_ != nullptr) DestroyWindow(owner_);
  DeleteFonts();
  if (white_ != nullptr) DeleteObject(white_);
}

void TForm1::CreateControls() {
  const auto make = [&](const wchar_t* kind, const wchar_t* text, DWORD style, int id) {
    return CreateWindowExW(0, kind, text, WS_CHILD | style, 0, 0, 0, 0, form_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
  };
  constexpr DWORD label = SS_LEFTNOWORDWRAP | SS_NOPREFIX | WS_VISIBLE;
  label1_ = make(L"STATIC", L"Device:", label, 0);
  label2_ = make(L"STATIC", L"Простой", label, 0);
  label5_ = make(L"STATIC", L"OFF ACCEL PO SIG.", label, 0);
  label3_ = make(L"STATIC", L"0", SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX, 0);  // hidden
  // Created in tab order: Start, then Exit. Start waits for FormCreate.
  button1_ = make(L"BUTTON", L"Начать", BS_PUSHBUTTON | WS_TABSTOP, kButton1Id);
  button2_ = make(L"BUTTON", L"Выход", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, kButton2Id);
}

int TForm1::Scaled(int pixels) const {
  return MulDiv(pixels, static_cast<int>(dpi_), static_cast<int>(kBaseDpi));
}

void TForm1::CreateFonts() {
  DeleteFonts();
  fonts_.Form = MakeFont(L"MS Sans Serif", Scaled(11), false);
  fonts_.Label = MakeFont(L"Arial", Scaled(13), true);
  fonts_.Counter = MakeFont(L"Arial", Scaled(33), true);
}

void TForm1::DeleteFonts() {
  for (HFONT* font : {&fonts_.Form, &fonts_.Label, &fonts_.Counter}) {
    if (*font != nullptr) DeleteObject(*font);
    *font = nullptr;
  }
}

// Lays the form out for `dpi`: the form table's pixels scaled, the fonts
// made anew, the self-sizing labels fitted. Without a suggested rectangle
// (at creation) the form is centred on the primary monitor's work area.
void TForm1::ApplyDpi(UINT dpi, const RECT* suggested) {
  dpi_ = dpi;
  CreateFonts();
  const struct {
    HWND window;
    int left, top, width, height;
    HFONT font;
  } placements[] = {
      {label1_, 8, 128, 47, 16, fonts_.Label},   {label2_, 64, 128, 54, 16, fonts_.Label},
      {label5_, 8, 8, 127, 16, fonts_.Label},    {label3_, 205, 56, 103, 38, fonts_.Counter},
      {button1_, 344, 120, 75, 25, fonts_.Form}, {button2_, 424, 120, 75, 25, fonts_.Form},
  };
  for (const auto& p : placements) {
    SendMessageW(p.window, WM_SETFONT, reinterpret_cast<WPARAM>(p.font), FALSE);
    SetWindowPos(p.window, nullptr, Scaled(p.left), Scaled(p.top), Scaled(p.width),
                 Scaled(p.height), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  FitToText(label2_);
  FitToText(label5_);

  const RECT outer = OuterRect(Scaled(506), Scaled(151), dpi_);
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  int left = 0, top = 0;
  if (suggested != nullptr) {
    left = suggested->left;
    top = suggested->top;
  } else {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    left = work.left + (work.right - work.left - width) / 2;
    top = work.top + (work.bottom - work.top - height) / 2;
  }
  SetWindowPos(form_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(form_, nullptr, TRUE);
}

// A label that sizes itself: as wide and as high as its lines of text.
void TForm1::FitToText(HWND label) {
  RECT before{};
  GetWindowRect(label, &before);
  MapWindowPoints(nullptr, form_, reinterpret_cast<POINT*>(&before), 2);

  const std::wstring text = TextOf(label);
  RECT needed{0, 0, 0, 0};
  const HDC dc = GetDC(label);
  const HGDIOBJ previous =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
  DrawTextW(dc, text.c_str(), -1, &needed, DT_CALCRECT | DT_NOPREFIX | DT_LEFT);
  SelectObject(dc, previous);
  ReleaseDC(label, dc);

  SetWindowPos(label, nullptr, 0, 0, needed.right, needed.bottom,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // What the label covered before and no longer covers shows the form again.
  InvalidateRect(form_, &before, TRUE);
  InvalidateRect(label, nullptr, TRUE);
}

HWND TForm1::Control(TFormControl control) const {
  switch (control) {
    case TFormControl::Label2:
      return label2_;
    case TFormControl::Label3:
      return label3_;
    case TFormControl::Label5:
      return label5_;
    case TFormControl::Button1:
      return button1_;
    case TFormControl::Button2:
      return button2_;
  }
  return nullptr;
}

void TForm1::SetText(TFormControl control, const std::string& text) {
  const HWND window = Control(control);
  const std::wstring wide = Utf8ToWide(text);
  if (TextOf(window) == wide) return;  // the phase line is set on every tick: no flicker
  SetWindowTextW(window, wide.c_str());
  if (window == label2_ || window == label5_) FitToText(window);
}

void TForm1::SetVisible(TFormControl control, bool visible) {
  const HWND window = Control(control);
  // A hidden control keeps the keyboard focus unless it is moved on.
  if (!visible && GetFocus() == window) SetFocus(button2_);
  ShowWindow(window, visible ? SW_SHOWNA : SW_HIDE);
}

void TForm1::SetTextColour(TFormControl control, TRgb colour) {
  if (Control(control) != label5_) return;  // the headline is the one coloured label
  label5Colour_ = RGB(colour.Red, colour.Green, colour.Blue);
  label5Coloured_ = true;
  InvalidateRect(label5_, nullptr, TRUE);
}

void TForm1::SetTimerEnabled(bool enabled) {
  if (form_ == nullptr) return;
  if (enabled) {
    SetTimer(form_, kTimer1, kTimer1Interval, nullptr);  // a full interval from now
  } else {
    KillTimer(form_, kTimer1);
  }
}

void TForm1::ProcessMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // For the message loop to find once the close is over.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    Dispatch(message);
  }
}

void TForm1::Close() {
  if (form_ != nullptr) SendMessageW(form_, WM_CLOSE, 0, 0);
}

void TForm1::ShowMessage(TStartupOutcome::TMessage kind, const std::string& text) {
  ShowModuleMessage(kind, text);
}

void TForm1::Show() {
  ShowWindow(form_, SW_SHOW);
  UpdateWindow(form_);
  SetForegroundWindow(form_);
  SetFocus(IsWindowVisible(button1_) ? button1_ : button2_);
}

int TForm1::RunMessageLoop() {
  MSG message;
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
    if (got == -1) return 1;
    Dispatch(message);
  }
  return static_cast<int>(message.wParam);
}

void TForm1::Dispatch(MSG& message) {
  if (PreTranslate(message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

bool TForm1::PreTranslate(MSG& message) {
  if (form_ == nullptr) return false;
  if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN) {
    const HWND focus = GetFocus();
    if ((focus == button1_ || focus == button2_) && IsWindowVisible(focus)) {
      SendMessageW(focus, BM_CLICK, 0, 0);
      return true;
    }
  }
  // Tab and Shift+Tab between the buttons; Space reaches the focused button.
  return IsDialogMessageW(form_, &message) != FALSE;
}

LRESULT CALLBACK TForm1::FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr || form->form_ != window) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return form->HandleMessage(message, wParam, lParam);
}

LRESULT TForm1::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (wParam == kTimer1) logic_.Timer1Timer();
      return 0;
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        if (LOWORD(wParam) == kButton1Id) logic_.Button1Click();
        if (LOWORD(wParam) == kButton2Id) logic_.Button2Click();
      }
      return 0;
    case WM_CTLCOLORSTATIC: {
      const auto dc = reinterpret_cast<HDC>(wParam);
      const auto label = reinterpret_cast<HWND>(lParam);
      if (label == label3_) {
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, RGB(255, 255, 255));
        return reinterpret_cast<LRESULT>(white_);
      }
      SetTextColor(
          dc, label == label5_ && label5Coloured_ ? label5Colour_ : GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_CLOSE:
      // Exit, the close box, Alt+F4 and the system menu all come here.
      if (logic_.CloseRequest() && form_ != nullptr) DestroyWindow(form_);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The process may be ended as soon as this returns: "dev.set" and the
      // trace are written first.
      if (wParam != FALSE) {
        ShutdownBlockReasonCreate(form_, L"Запись dev.set и протокола");
        logic_.EndSession();
        ShutdownBlockReasonDestroy(form_);
      }
      return 0;
    case WM_DPICHANGED:
      ApplyDpi(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_DESTROY:
      KillTimer(form_, kTimer1);
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
      const HWND window = form_;
      form_ = nullptr;
      return DefWindowProcW(window, message, wParam, lParam);
    }
    default:
      break;
  }
  return DefWindowProcW(form_, message, wParam, lParam);
}

}  // namespace offaccel
