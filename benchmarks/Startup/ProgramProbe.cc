// The configurator's own start, unchanged, ended as soon as its window shows
// the started application.
#include <QCoreApplication>

#include "Probe.h"
#include "Products/Varnholt/Program/Program.h"

int main(int argc, char** argv) {
  return Ivra::RunProgram(argc, argv, [](QWidget&) {
    Ivra::Startup::reportShown();
    QCoreApplication::quit();
  });
}
