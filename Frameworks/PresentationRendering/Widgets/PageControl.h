// A page control: a bar of tabs over a stack of sheets, one sheet per tab
// at the same index. A tab may be hidden while its sheet stays in place, so
// a tab's index is always its sheet's index. No sheet at all may be shown.
#pragma once

#include <functional>
#include <vector>

#include <QColor>
#include <QTabBar>
#include <QWidget>

class QBoxLayout;
class QStackedWidget;
class QTimer;

namespace Ivra {

class TIvrPageControl;

// A page's sheet: it stretches its content over itself. Highlighted, its
// tab blinks: the highlighted state flips every 400 ms.
class TIvrTabSheet : public QWidget {
public:
  TIvrTabSheet();

  [[nodiscard]] bool Highlighted() const noexcept { return highlighted_; }
  void SetHighlighted(bool value);
  [[nodiscard]] bool Blinking() const noexcept;
  void StartBlinking();
  // Stops the blinking and switches the highlighted state off.
  void StopBlinking();

  // Invalid for the control's own colour.
  QColor Color;

protected:
  void resizeEvent(QResizeEvent* event) override;
  void childEvent(QChildEvent* event) override;

private:
  void fill();
  QTimer* blinkTimer_ = nullptr;
  bool highlighted_ = false;
};

// The bar's tabs: fixed height, a width of their own (0: as wide as the
// text), the page colour laid over the tab, and the highlighted tab marked.
class TIvrTabBar : public QTabBar {
public:
  explicit TIvrTabBar(TIvrPageControl* control);

  int TabWidth = 56;
  int TabHeight = 21;

protected:
  [[nodiscard]] QSize tabSizeHint(int index) const override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  TIvrPageControl* control_;
};

class TIvrPageControl : public QWidget {
public:
  explicit TIvrPageControl(QWidget* owner);

  // The active tab is drawn as such only when set.
  bool MarkActivePage = true;

  [[nodiscard]] TIvrTabBar* TabBar() const noexcept { return tabBar_; }
  [[nodiscard]] int SheetCount() const noexcept { return static_cast<int>(sheets_.size()); }
  [[nodiscard]] TIvrTabSheet* Sheet(int index) const;
  // -1 for a sheet that is not here.
  [[nodiscard]] int PageIndex(const TIvrTabSheet* sheet) const;

  // Appended, with its tab hidden.
  void AddSheet(TIvrTabSheet* sheet);
  // The sheet leaves (it is not freed).
  void RemoveSheet(TIvrTabSheet* sheet);
  // Moves the sheet and its tab to `index`.
  void SetPageIndex(TIvrTabSheet* sheet, int index);
  void SetTabVisible(TIvrTabSheet* sheet, bool visible);
  [[nodiscard]] bool TabVisible(const TIvrTabSheet* sheet) const;

  // Null when no sheet is shown.
  [[nodiscard]] TIvrTabSheet* ActivePage() const noexcept { return active_; }
  void SetActivePage(TIvrTabSheet* sheet);

  // Top, bottom, left or right of the sheets; tabs at the sides are rotated.
  void SetTabPosition(QTabBar::Shape shape);
  void SetTabsHidden(bool hidden);
  // The tab at a point of the tab bar; -1 when none.
  [[nodiscard]] int TabAt(QPoint barPoint) const;
  // The sheets' area in screen coordinates, its top raised by 3 pixels; empty without sheets.
  [[nodiscard]] QRect PageArea() const;

  // The active page changed, by the user or by the program.
  std::function<void()> OnChange;
  // Mouse on the tab bar, in its coordinates.
  std::function<void(Qt::MouseButton button, QPoint at)> OnTabMouseUp;
  std::function<void(QPoint at)> OnTabMouseMove;
  std::function<void()> OnTabMouseLeave;

private:
  friend class TIvrTabBar;

  void tabMoved(int from, int to);
  void currentTabChanged(int index);

  TIvrTabBar* tabBar_;
  QStackedWidget* stack_;
  QWidget* emptyPage_;
  QBoxLayout* layout_;
  std::vector<TIvrTabSheet*> sheets_;
  TIvrTabSheet* active_ = nullptr;
  bool settingActive_ = false;
  // Only the user's own changes of the current tab activate a page: the bar
  // also moves its current tab by itself when tabs are hidden or shown.
  bool userChange_ = false;
};

} // namespace Ivra
