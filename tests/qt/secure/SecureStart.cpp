// The module's start as far as Qt: secure mode entered as the module enters
// it, here by the first argument ("secure") instead of the kernel's word,
// then Qt's GUI started on what is left of the environment.
#include <QGuiApplication>
#include <cstring>
#include <iostream>

#include "shell/qt/SecureMode.h"

int main(int argc, char** argv) {
  offaccel::EnterSecureMode(argc > 1 && std::strcmp(argv[1], "secure") == 0, std::cerr);
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv);
  return 0;
}
