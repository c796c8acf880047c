// The Qt front-end in offscreen mode, for the hand-over tests of a build that has it.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <memory>

#include "gui/GuiFrontEnd.h"

namespace kvr::test {

// The front-end makes the application object on its first use; it stays for the run.
inline std::unique_ptr<TFrontEnd> MakeQtFrontEnd() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "test_copier";
  static char* argv[] = {name, nullptr};
  return CreateGuiFrontEnd(argc, argv);
}

// The user closes the window through its close box once it is shown.
inline void CloseWindowsSoon() {
  QTimer::singleShot(100, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) w->close();
  });
}

}  // namespace kvr::test
