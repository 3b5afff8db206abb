// The yardstick: a Qt program that shows one empty main window.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include "Probe.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QMainWindow window;
  window.resize(800, 600);
  window.show();
  QTimer::singleShot(0, &window, [] {
    Ivra::Startup::reportShown();
    QCoreApplication::quit();
  });
  return application.exec();
}
