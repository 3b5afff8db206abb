// The one hint window of the process: whenever the application is idle it
// shows the hint of the focused control just below that control, and hides
// when the focus moves to a control without one. While it shows, the mouse's
// tool tips stay away, so that two hints never cover each other.
#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace Ivra {

class TIvrApplicationHint : public QWidget {
public:
  // Width at which the text wraps, and the margins around it.
  static constexpr int kTextWidth = 230;
  static constexpr int kMarginX = 5;
  static constexpr int kMarginY = 3;

  // One per process, made once the application object exists; a second is
  // an assertion. `owner`: the main window, when there is one.
  explicit TIvrApplicationHint(QWidget* owner = nullptr);
  ~TIvrApplicationHint() override;

  // The hint window while one exists.
  [[nodiscard]] static TIvrApplicationHint* Instance() noexcept;

  // Run at each idle moment: shows the focused control's hint, or hides.
  void IdleHint();
  // Shows the short part of the control's hint (before the first "|") below it.
  void ShowFor(QWidget* control);
  void HideHint();

  [[nodiscard]] bool Showing() const noexcept { return showing_; }
  [[nodiscard]] QWidget* Control() const noexcept { return control_; }
  [[nodiscard]] const QString& Text() const noexcept { return text_; }

protected:
  void paintEvent(QPaintEvent* event) override;
  // Keeps the mouse's tool tips away while the hint shows.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QPointer<QWidget> control_;
  QString text_;
  bool showing_ = false;
  QMetaObject::Connection idle_;
};

} // namespace Ivra
