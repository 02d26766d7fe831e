/*
 * Builds the module's small fixed window and serves as the view that logic_ drives. The logic
 * names controls by TFormControl; Control maps each name to its widget, and the setters work on
 * the result. Clicks and timer ticks enter through the slots connected in the constructor, and a
 * close request is put to the logic, which decides whether the window may go.
 */
#include "shell/qt/TForm1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

#include "shell/core/StatusTexts.h"
#include "shell/qt/ModuleMessageBox.h"

namespace offaccel {

namespace {

QFont ArialBold(int pixelSize) {
  QFont font(QStringLiteral("Arial"));
  // Pixels rather than points keep the text in proportion to the label geometry, which is in
  // pixels too.
  font.setPixelSize(pixelSize);
  font.setBold(true);
  return font;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, QRect geometry,
                  const QFont& font) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(QString::fromLatin1(name));
  // Without this Qt guesses the format, and text that looks like markup would be rendered as rich
  // text.
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  label->setGeometry(geometry);
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, QRect geometry) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(geometry);
  button->setAutoDefault(false);
  return button;
}

}  // namespace

// logic_ receives this form before the widgets below exist, so its constructor must not call the
// view's methods.
TForm1::TForm1(TControlBlock& ctl, QWidget* parent)
    : QWidget(parent),
      messageSink_([](TStartupOutcome::TMessage kind, const QString& text) {
        ShowModuleMessage(kind, text);
      }),
      logic_(ctl, *this) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("OFF ACCEL PO SIG"));
  // A tool window stays off the task bar; close box only, always on top.
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // Tool windows do not end the application by default; this one is the module.
  setAttribute(Qt::WA_QuitOnClose, true);
  // Children are placed absolutely for this size: Button2 ends at 424 + 75 = 499, 7 pixels from
  // the right edge.
  setFixedSize(506, 151);
  QFont formFont(QStringLiteral("MS Sans Serif"));
  formFont.setPixelSize(11);
  setFont(formFont);

  Label1 = MakeLabel(this, "Label1", "Device:", QRect(8, 128, 47, 16), ArialBold(13));
  Label2 = MakeLabel(this, "Label2", "Простой", QRect(64, 128, 54, 16), ArialBold(13));
  Label2->adjustSize();
  Label5 = MakeLabel(this, "Label5", "OFF ACCEL PO SIG.", QRect(8, 8, 127, 16), ArialBold(13));
  Label5->adjustSize();
  Label3 = MakeLabel(this, "Label3", "0", QRect(205, 56, 103, 38), ArialBold(33));
  Label3->setAlignment(Qt::AlignCenter);
  // A label normally paints no background, so the white set below would not show.
  Label3->setAutoFillBackground(true);
  QPalette counterPalette = Label3->palette();
  counterPalette.setColor(QPalette::Window, Qt::white);
  Label3->setPalette(counterPalette);
  // An explicitly hidden child stays hidden when the form is shown; it takes SetVisible to bring
  // it up.
  Label3->hide();

  Button1 = MakeButton(this, "Button1", "Начать", QRect(344, 120, 75, 25));
  Button2 = MakeButton(this, "Button2", "Выход", QRect(424, 120, 75, 25));
  Button1->hide();  // offered by FormCreate once the worker runs
  setTabOrder(Button1, Button2);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(100);
  connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
  Timer1->start();

  // Without a screen the placement is left to the window system. On an available area of 1920 x
  // 1040 at the origin the centre is (959, 519), which puts the top left corner at (707, 444).
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

QWidget* TForm1::Control(TFormControl control) const {
  switch (control) {
    case TFormControl::Label2:
      return Label2;
    case TFormControl::Label3:
      return Label3;
    case TFormControl::Label5:
      return Label5;
    case TFormControl::Button1:
      return Button1;
    case TFormControl::Button2:
      return Button2;
  }
  // SetVisible and SetTextColour use the result unchecked, so a new TFormControl value needs a
  // case above.
  return nullptr;
}

void TForm1::SetText(TFormControl control, const std::string& text) {
  const QString shown = QString::fromUtf8(WithLineFeeds(text));
  // The cast yields null for a widget of another class, which sends labels to the second branch.
  if (auto* button = qobject_cast<QPushButton*>(Control(control))) {
    button->setText(shown);
  } else if (auto* label = qobject_cast<QLabel*>(Control(control))) {
    label->setText(shown);
    // Labels that size themselves to their text grow from their top-left
    // corner; the counter keeps its fixed, centred box.
    if (label != Label3) label->adjustSize();
  }
}

void TForm1::SetVisible(TFormControl control, bool visible) {
  Control(control)->setVisible(visible);
}

void TForm1::SetTextColour(TFormControl control, TRgb colour) {
  QWidget* widget = Control(control);
  QPalette palette = widget->palette();
  // Labels draw their text in WindowText, whereas buttons use ButtonText, so this colour is meant
  // for labels. Changing a copy of the current palette keeps the counter's white background.
  palette.setColor(QPalette::WindowText, QColor(colour.Red, colour.Green, colour.Blue));
  widget->setPalette(palette);
}

void TForm1::SetTimerEnabled(bool enabled) {
  if (enabled) {
    Timer1->start();  // a full interval from now
  } else {
    Timer1->stop();
  }
}

void TForm1::ProcessMessages() {
  // Clicks, timer ticks and a close can be handled inside this call, so the caller may be
  // re-entered before it returns.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TForm1::ShowMessage(TStartupOutcome::TMessage kind, const std::string& text) {
  if (messageSink_) messageSink_(kind, QString::fromUtf8(text));
}

void TForm1::closeEvent(QCloseEvent* event) {
  // A refused event leaves the window open; an accepted one lets the application quit, through
  // WA_QuitOnClose.
  event->setAccepted(logic_.CloseRequest());
}

}  // namespace offaccel
