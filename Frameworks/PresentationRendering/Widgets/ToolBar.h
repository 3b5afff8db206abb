// The rendering layer's own tool bar: one row of tool items, each an
// optional label (a glyph or a caption) followed by a control (a button, an
// edit, a combo box), with group gaps, right-aligned items, an overflow
// menu holding exactly the left-aligned items that do not fit, and a
// delayed popup hint per item that names its shortcut.
//
// The bar owns its items (they are its Qt children) and each item owns its
// control. A control lies on the bar or, while it does not fit, in the
// overflow menu. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace Ivra {

class TIvrPopupHint;
class TIvrSkinElement;
class TIvrToolBar;
class TIvrOverflowMenu;

class TIvrToolItem : public QObject {
public:
  // Appended to the bar's items; left-aligned items stay before every
  // right-aligned one. The bar must be set.
  TIvrToolItem(TIvrToolBar* toolBar, bool rightAligned, bool beginGroup, const QString& hint, const QString& caption,
               const QPixmap& glyph);
  // Leaves the bar, unregisters the shortcut and frees the control.
  ~TIvrToolItem() override;

  // Takes the control over (the old one is freed); nothing when unchanged.
  void SetControl(QWidget* control);
  void SetCaption(const QString& caption);
  // 0: a button shows no caption; 1: it does.
  void SetShowCaption(std::uint8_t showCaption);
  // As "Ctrl+S" is written; registered with the keyboard watcher for the control.
  void SetShortCut(const QString& shortCut);
  void SetHint(const QString& hint) { hint_ = hint; }
  // Whether the item takes a place at all (on the bar or in the overflow
  // menu); the bar shows and hides the control itself.
  void SetVisible(bool visible);

  [[nodiscard]] TIvrToolBar* ToolBar() const noexcept { return toolBar_; }
  [[nodiscard]] QWidget* Control() const noexcept { return control_; }
  [[nodiscard]] const QString& Caption() const noexcept { return caption_; }
  [[nodiscard]] std::uint8_t ShowCaption() const noexcept { return showCaption_; }
  [[nodiscard]] const QString& Hint() const noexcept { return hint_; }
  [[nodiscard]] const QString& ShortCut() const noexcept { return shortCut_; }
  [[nodiscard]] const QPixmap& Glyph() const noexcept { return glyph_; }
  [[nodiscard]] bool BeginGroup() const noexcept { return beginGroup_; }
  [[nodiscard]] bool RightAligned() const noexcept { return rightAligned_; }
  // The label's left on the bar as last arranged; -1 when not placed.
  [[nodiscard]] int Left() const noexcept { return left_; }
  // The label before the control: none for buttons.
  [[nodiscard]] int LabelWidth() const;
  [[nodiscard]] int Width() const;
  [[nodiscard]] bool Visible() const;
  [[nodiscard]] bool IsButton() const;
  // The hint's title: the caption, with the shortcut in brackets when there is one.
  [[nodiscard]] QString HintTitle() const;

  // A button's caption and width follow the item (not while the bar is in an update).
  void ResizeButton();

private:
  friend class TIvrToolBar;

  void controlDestroyed(QObject* control);

  TIvrToolBar* toolBar_;
  QPointer<QWidget> control_;
  QString caption_;
  QString hint_;
  QString shortCut_;
  QPixmap glyph_;
  std::uint8_t showCaption_ = 1;
  bool beginGroup_;
  bool rightAligned_;
  bool visible_ = true;
  int left_ = -1;
};

class TIvrToolBar : public QWidget {
public:
  // Unskinned sizes: the start grip, the overflow button and a separator.
  static constexpr QSize kGripSize{10, 22};
  static constexpr QSize kOverflowSize{13, 22};
  static constexpr QSize kSeparatorSize{7, 18};
  static constexpr int kItemGap = 4;
  static constexpr int kGroupGap = 11;
  static constexpr int kHintDelayMs = 1200;
  static constexpr int kHintHideMs = 500;

  explicit TIvrToolBar(QWidget* owner);
  ~TIvrToolBar() override;

  void BeginUpdate() noexcept { ++updateCount_; }
  // At the last one every button is resized and the bar arranged again.
  void EndUpdate();
  [[nodiscard]] bool Updating() const noexcept { return updateCount_ > 0; }

  // Places every item on the bar or in the overflow menu (run at every
  // paint and resize; tests call it directly).
  void Arrange();
  void OpenOverflowMenu();

  [[nodiscard]] const std::vector<TIvrToolItem*>& Items() const noexcept { return items_; }
  [[nodiscard]] int SplitIndex() const noexcept { return splitIndex_; }
  [[nodiscard]] bool OverflowShown() const noexcept { return overflowShown_; }
  [[nodiscard]] TIvrOverflowMenu* OverflowMenu() const noexcept { return overflowMenu_; }
  // The items whose controls are in the overflow menu, in bar order.
  [[nodiscard]] std::vector<TIvrToolItem*> OverflowItems() const;
  [[nodiscard]] TIvrPopupHint* Hint() const noexcept { return hint_.get(); }
  [[nodiscard]] TIvrToolItem* HoverItem() const noexcept { return hoverItem_; }
  [[nodiscard]] TIvrToolItem* HintItem() const noexcept { return hintItem_; }
  [[nodiscard]] bool HintTimerRunning() const noexcept { return hintTimer_ != 0; }
  [[nodiscard]] bool Skinned() const noexcept { return skinned_; }
  // The item under a point of the bar, or null.
  [[nodiscard]] TIvrToolItem* ItemAt(const QPoint& point) const;
  // The right-most overflow button's width, as drawn.
  [[nodiscard]] int OverflowButtonWidth() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  friend class TIvrToolItem;
  friend class TIvrOverflowMenu;

  enum TSkinPart : std::uint8_t { Grip = 0, Bar = 1, OverflowButton = 2, Separator = 3 };

  void addItem(TIvrToolItem* item, bool rightAligned);
  void removeItem(TIvrToolItem* item) noexcept;
  void controlAttached(TIvrToolItem* item);
  void hover(const QPoint& point);
  void showHint();
  void stopHintTimer();
  void pressed(TIvrToolItem* item);
  void loadSkin();
  void hintCanHide(TIvrPopupHint* sender, bool& canHide);
  void hintHidden(TIvrPopupHint* sender);
  [[nodiscard]] QSize partSize(TSkinPart part) const;

  std::vector<TIvrToolItem*> items_;
  int splitIndex_ = 0;
  std::unique_ptr<TIvrPopupHint> hint_;
  int hintTimer_ = 0;
  TIvrToolItem* hoverItem_ = nullptr;
  TIvrToolItem* hintItem_ = nullptr;
  TIvrToolItem* suppressedItem_ = nullptr;
  TIvrOverflowMenu* overflowMenu_ = nullptr;
  bool overflowShown_ = false;
  bool overflowHot_ = false;
  bool skinned_ = false;
  std::array<const TIvrSkinElement*, 4> skinElements_{};
  int updateCount_ = 0;
  bool arranging_ = false;
  // The mouse was last seen over the bar or one of its controls.
  bool mouseInside_ = false;
};

// The popup that holds the controls which do not fit on the bar, each with
// its label at the left.
class TIvrOverflowMenu : public QWidget {
public:
  static constexpr int kMargin = 4;

  explicit TIvrOverflowMenu(TIvrToolBar* toolBar);

  // Lays the given items' controls out top-down and takes the size of them.
  void Arrange(const std::vector<TIvrToolItem*>& items);
  [[nodiscard]] TIvrToolBar* ToolBar() const noexcept { return toolBar_; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  TIvrToolBar* toolBar_;
  std::vector<QPointer<TIvrToolItem>> items_;
  const TIvrSkinElement* background_ = nullptr;
};

} // namespace Ivra
