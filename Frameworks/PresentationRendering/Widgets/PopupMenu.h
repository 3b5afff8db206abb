// Two small popup windows: a drop-down list of flat buttons (the choices of
// a tool button, the units of a duration editor) and a rich tool tip with a
// bold title over a word-wrapped description. Both draw the skin's screen
// tip as their background when the program has a skin.
//
// Each has an owner control. The owner does not own them (their creator
// does), but when the owner goes they close at once, so a popup never
// outlives the control it belongs to on the screen, and the hint never asks
// a freed owner whether it may hide.
#pragma once

#include <cstdint>

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include "Frameworks/Core/Rtl/Delegates.h"

class QPushButton;

namespace Ivra {

class TIvrSkinElement;

class TIvrPopupMenu : public QWidget {
public:
  // Gap around and between the buttons, and the room a caption gets on top
  // of its text.
  static constexpr int kGap = 2;
  static constexpr int kCaptionRoom = 12;

  // `owner` may be null; when it is set the menu closes as it goes.
  explicit TIvrPopupMenu(QWidget* owner);
  ~TIvrPopupMenu() override;

  // A flat button for one choice, below the others; the caller connects its
  // click and tags it. The menu owns it.
  QPushButton* AddButton(const QString& caption);
  void BeginUpdate() noexcept { updating_ = true; }
  void EndUpdate();
  // Opens the menu with its top-left corner at `globalPos`.
  void Popup(const QPoint& globalPos);

  [[nodiscard]] int MaxButtonWidth() const noexcept { return maxButtonWidth_; }
  [[nodiscard]] QWidget* Owner() const noexcept { return owner_.data(); }

  // Line breaks (written as a backslash and n, or as control characters)
  // become spaces, and a caption longer than 50 characters keeps its first 49
  // and gains "...".
  [[nodiscard]] static QString NormalizeCaption(const QString& caption);

protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void layoutButtons();

  QPointer<QWidget> owner_;
  bool updating_ = false;
  int maxButtonWidth_ = 0;
  const TIvrSkinElement* background_ = nullptr;
};

class TIvrPopupHint : public QWidget {
public:
  using TCanHideEvent = Delegate<void(TIvrPopupHint* sender, bool& canHide)>;
  using THideEvent = Delegate<void(TIvrPopupHint* sender)>;

  static constexpr int kMargin = 8;
  static constexpr int kMinWidth = 180;
  static constexpr int kDefaultTimeout = 1000;

  // `owner` may be null; when it is set, its going hides the hint without
  // asking or telling anybody, and stops the timer.
  explicit TIvrPopupHint(QWidget* owner);
  ~TIvrPopupHint() override;

  // Shows the title and text with the top-left corner at `globalPos` and
  // (re)starts the hide timer. Nothing shows when both are empty, but the
  // timer still runs.
  void ShowHint(const QPoint& globalPos, const QString& title, const QString& text);
  [[nodiscard]] bool IsShowing() const { return isVisible(); }
  // Hides and tells OnHide.
  void HideHint();

  [[nodiscard]] const QString& Title() const noexcept { return title_; }
  [[nodiscard]] const QString& Description() const noexcept { return description_; }
  [[nodiscard]] const QRect& TitleRect() const noexcept { return titleRect_; }
  [[nodiscard]] const QRect& DescriptionRect() const noexcept { return descriptionRect_; }
  [[nodiscard]] bool TimerRunning() const noexcept { return timer_ != 0; }

  // Milliseconds between the owner's chances to keep the hint shown.
  int Timeout = kDefaultTimeout;
  TCanHideEvent OnCanHide;
  THideEvent OnHide;

protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  void killHideTimer();
  void ownerGone();

  QString title_;
  QString description_;
  QRect titleRect_;
  QRect descriptionRect_;
  int timer_ = 0;
  const TIvrSkinElement* background_ = nullptr;
};

} // namespace Ivra
