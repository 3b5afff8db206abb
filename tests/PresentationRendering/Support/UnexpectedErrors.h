// The error box of the tests: a failure the host shows while no test
// expects one fails the running test (a real message box would wait for a
// click for ever on the offscreen platform).
#pragma once

#include <QString>

class QWidget;

#include <gtest/gtest.h>

namespace Ivra::Testing {

inline void unexpectedErrorBox(QWidget*, const QString& message) {
  ADD_FAILURE() << "an error box nobody expected: " << message.toStdString();
}

} // namespace Ivra::Testing
