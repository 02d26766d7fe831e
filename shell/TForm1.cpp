#include "shell/TForm1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QThread>

#include "shell/ModuleMessageBox.h"
#include "shell/startup/StatusTexts.h"

namespace offaccel {

namespace {

QFont ArialBold(int pixelSize) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(pixelSize);
  font.setBold(true);
  return font;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, QRect geometry,
                  const QFont& font) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(QString::fromLatin1(name));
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

void SetTextColour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

// Labels that size themselves to their text grow from their top-left corner.
void SetAutoSizedText(QLabel* label, const std::string& text) {
  label->setText(QString::fromUtf8(text));
  label->adjustSize();
}

}  // namespace

TForm1::TForm1(TControlBlock& ctl, QWidget* parent)
    : QWidget(parent),
      ctl_(ctl),
      messageSink_([](TStartupOutcome::TMessage kind, const QString& text) {
        ShowModuleMessage(kind, text);
      }) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("OFF ACCEL PO SIG"));
  // A tool window stays off the task bar; close box only, always on top.
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // Tool windows do not end the application by default; this one is the module.
  setAttribute(Qt::WA_QuitOnClose, true);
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
  Label3->setAutoFillBackground(true);
  QPalette counterPalette = Label3->palette();
  counterPalette.setColor(QPalette::Window, Qt::white);
  Label3->setPalette(counterPalette);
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

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

TStartupOutcome TForm1::FormCreate(TModuleStartup& module, const TCommandLine& args) {
  Started = false;
  watch_ = &module;
  const TStartupOutcome outcome = module.FormCreate(args);
  if (outcome.Message != TStartupOutcome::TMessage::None && messageSink_) {
    messageSink_(outcome.Message, QString::fromUtf8(outcome.MessageText));
  }
  if (outcome.OfferStart) Button1->show();
  return outcome;
}

void TForm1::Timer1Timer() {
  Timer1->stop();

  if (const auto text = PhaseText(ctl_.Phase.load(), ctl_.ExchangeDone.load(),
                                  ctl_.ExchangeMs.load(), ctl_.PortName.str())) {
    SetAutoSizedText(Label2, *text);
  }
  if (Started && ctl_.RunRequested()) {
    ++Tenths;
    Label3->setText(QString::number(Tenths / 10));
  }
  if (Started && !ctl_.RunRequested()) ShowOutcome();

  QThread::msleep(20);
  Timer1->start();  // a full interval from now
}

void TForm1::ShowOutcome() {
  Label3->hide();
  if (const auto outcome = OutcomeText(ctl_.Progress.load(), ctl_.LinkStatus.load())) {
    SetTextColour(Label5, outcome->Success ? QColor(0, 128, 0) : QColor(255, 0, 0));
    SetAutoSizedText(Label5, WithLineFeeds(outcome->Text));
  }
  Button2->setText(QStringLiteral("OK"));
  Started = false;
}

void TForm1::Button1Click() {
  Button1->hide();  // one run per start of the module
  Label3->show();
  SetAutoSizedText(Label5, "Подождите завершения работы функции!");
  Tenths = 0;
  ctl_.SetCommandBits(cmdRun);
  Started = true;
}

void TForm1::Button2Click() {
  close();
}

bool TForm1::WorkerAnswered() const {
  return ctl_.Command.load() == cmdDone || watch_ == nullptr || watch_->WorkerGone();
}

void TForm1::FormClose() {
  // A second request while the first waits would store 0 again and could
  // erase cmdDone; the first one finishes the close.
  if (closing_) return;
  closing_ = true;
  // The flag first, so that a close before the worker's cmdAlive is not lost.
  ctl_.CloseRequested.store(true);
  ctl_.Command.store(0);
  // The window stays responsive (and its timer shows the outcome) while the
  // worker writes its files.
  while (!WorkerAnswered()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QThread::msleep(5);
  }
  if (watch_ != nullptr) watch_->JoinWorker();
  closeDone_ = true;
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (closing_ && !closeDone_) {
    event->ignore();  // the close already under way closes the window
    return;
  }
  FormClose();
  event->accept();
}

}  // namespace offaccel
