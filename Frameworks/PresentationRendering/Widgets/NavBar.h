// A bar of groups, each a caption with a control of its own, in one of two
// views: a navigation pane (one active group fills the pane; the captions
// sit at its foot; the pane collapses to a narrow strip) or an explorer bar
// (the groups one below the other, each opened and closed by its caption,
// in a scrolled area). Groups can be dragged by their caption to another
// place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QScrollArea;
class QScrollBar;
class QToolButton;

namespace Ivra {

class TIvrNavBar;

// The control a group shows. Its owner learns of width changes once the
// event loop has settled them: a control's height may depend on its width.
class TIvrBarGroupControl : public QWidget {
public:
  TIvrBarGroupControl();

  int LastWidth = 0;
  std::function<void()> OnWidthChanged;

protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
};

struct TIvrNavBarGroup {
  QString Caption;
  QPixmap Image;
  bool Visible = true;
  bool Expanded = true;
  bool Expandable = true;
  // Takes the height the other groups leave.
  bool UseRestSpace = false;
  QPointer<TIvrBarGroupControl> Control;
  QToolButton* Header = nullptr;
};

class TIvrNavBar : public QWidget {
public:
  enum class TView : std::uint8_t { NavigationPane, ExplorerBar };
  // The width of a collapsed navigation pane.
  static constexpr int kCollapsedWidth = 32;

  explicit TIvrNavBar(QWidget* owner);
  ~TIvrNavBar() override;

  void SetView(TView view);
  [[nodiscard]] TView View() const noexcept { return view_; }
  void SetShowCaptions(bool value);
  void SetShowOverflowPanel(bool value);
  void SetShowHeader(bool value);
  [[nodiscard]] bool ShowCaptions() const noexcept { return showCaptions_; }
  [[nodiscard]] bool ShowOverflowPanel() const noexcept { return showOverflow_; }

  TIvrNavBarGroup* AddGroup();
  // The group goes; its control is left to whoever made it.
  void RemoveGroup(TIvrNavBarGroup* group);
  // The group shows `control`, which becomes a child of the bar.
  void AttachControl(TIvrNavBarGroup* group, TIvrBarGroupControl* control);
  [[nodiscard]] int GroupCount() const noexcept { return static_cast<int>(groups_.size()); }
  [[nodiscard]] TIvrNavBarGroup* Group(int index) const;
  [[nodiscard]] int GroupIndex(const TIvrNavBarGroup* group) const;
  void SetGroupIndex(TIvrNavBarGroup* group, int index);
  // Call after a group's caption, image or visibility changed.
  void GroupChanged(TIvrNavBarGroup* group);
  void SetGroupExpanded(TIvrNavBarGroup* group, bool expanded);

  // Navigation pane: the group whose control fills the pane.
  [[nodiscard]] TIvrNavBarGroup* ActiveGroup() const noexcept { return active_; }
  void SetActiveGroup(TIvrNavBarGroup* group);
  [[nodiscard]] bool Collapsible() const noexcept { return collapsible_; }
  void SetCollapsible(bool value);
  [[nodiscard]] bool Collapsed() const noexcept { return collapsed_; }
  // By the program; the user's collapse (the header's button) also reports it.
  void SetCollapsed(bool value);

  // Explorer bar: the scroll bar of the groups' area.
  [[nodiscard]] QScrollBar* ScrollBar() const;

  // A group dragged by its caption onto another's: it takes that one's place.
  void DropGroup(TIvrNavBarGroup* group, TIvrNavBarGroup* target);
  // The group under a point of the screen (its caption or its control).
  [[nodiscard]] TIvrNavBarGroup* GroupAt(QPoint global) const;

  // Places everything again.
  void Arrange();

  std::function<void()> OnActiveGroupChanged;
  std::function<void()> OnCollapsedChanged;
  std::function<void(TIvrNavBarGroup* group)> OnGroupExpansionChanged;
  // After a drop moved a group.
  std::function<void()> OnGroupDropped;

protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void headerClicked(TIvrNavBarGroup* group);
  void arrangePane();
  void arrangeExplorer();
  [[nodiscard]] TIvrNavBarGroup* groupOfHeader(const QObject* header) const;

  TView view_ = TView::NavigationPane;
  std::vector<std::unique_ptr<TIvrNavBarGroup>> groups_;
  TIvrNavBarGroup* active_ = nullptr;
  bool showCaptions_ = true;
  bool showOverflow_ = true;
  bool showHeader_ = true;
  bool collapsible_ = false;
  bool collapsed_ = false;
  bool arranging_ = false;
  // The pane's header: the active group's caption and the collapse button.
  QLabel* paneHeader_;
  QToolButton* collapseButton_;
  QWidget* overflowPanel_;
  // The explorer's scrolled area and the widget inside it.
  QScrollArea* scrollArea_;
  QWidget* explorerContent_;
  // A drag by a caption: the group pressed and where.
  TIvrNavBarGroup* pressed_ = nullptr;
  QPoint pressedAt_;
  bool dragging_ = false;
};

} // namespace Ivra
