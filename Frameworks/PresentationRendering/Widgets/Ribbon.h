// The main window's ribbon, built from Qt parts and drawn in our own look:
// the Fusion style with one light palette. A row of tab headers chooses a
// page; a page holds group frames with their captions underneath; a group
// shows one bar; a bar shows its items in a row: large buttons (plain or
// check), combo boxes, edit fields, and drop-downs that gather buttons of
// one kind under one caption.
//
// The ribbon owns its bars and every item. A bar outlives the group that
// shows it (a bar may move to another page). A bar and a drop-down list
// their items through links: each link names one item, is visible or not,
// and may begin a section (a separator before it). An item sits in at most
// one link.
//
// Changes of links take effect at the end of an update (BeginUpdate and
// EndUpdate nest), or at once outside one. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QIcon>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QHBoxLayout;
class QMenu;
class QStackedWidget;
class QTabBar;

namespace Ivra {

class TObject;
class TIvrImageList;
class TIvrRibbon;
class TIvrRibbonBar;
class TIvrRibbonSubItem;

enum class TIvrRibbonItemKind : std::uint8_t { Button, SubItem, Combo, Edit };

struct TIvrRibbonLink {
  class TIvrRibbonItem* Item = nullptr;
  bool Visible = true;
  bool BeginGroup = false;  // a separator before the item
};

class TIvrRibbonItem {
public:
  virtual ~TIvrRibbonItem();
  TIvrRibbonItem(const TIvrRibbonItem&) = delete;
  TIvrRibbonItem& operator=(const TIvrRibbonItem&) = delete;

  [[nodiscard]] TIvrRibbonItemKind Kind() const noexcept { return kind_; }
  [[nodiscard]] TIvrRibbon& Ribbon() const noexcept { return ribbon_; }
  // The widget shown when the item sits in a bar; made on first need, owned by the item.
  [[nodiscard]] QWidget* Widget();
  [[nodiscard]] QWidget* PeekWidget() const noexcept { return widget_; }
  // Where the item sits: a bar, a drop-down, or neither.
  [[nodiscard]] TIvrRibbonBar* Bar() const noexcept { return bar_; }
  [[nodiscard]] TIvrRibbonSubItem* Owner() const noexcept { return owner_; }

  void SetCaption(const QString& caption);
  void SetHint(const QString& hint);
  void SetEnabled(bool enabled);
  void SetImageIndex(int index);
  void SetLargeImageIndex(int index);
  [[nodiscard]] const QString& Caption() const noexcept { return caption_; }
  [[nodiscard]] const QString& Hint() const noexcept { return hint_; }
  [[nodiscard]] bool Enabled() const noexcept { return enabled_; }
  [[nodiscard]] int ImageIndex() const noexcept { return imageIndex_; }
  [[nodiscard]] int LargeImageIndex() const noexcept { return largeImageIndex_; }

  // What the item stands for (an action control); null for a drop-down.
  TObject* Tag = nullptr;

protected:
  TIvrRibbonItem(TIvrRibbon& ribbon, TIvrRibbonItemKind kind) : ribbon_(ribbon), kind_(kind) {}

  virtual QWidget* createWidget() = 0;
  // Shows the properties in the widgets.
  virtual void apply() = 0;

private:
  friend class TIvrRibbon;
  friend class TIvrRibbonBar;
  friend class TIvrRibbonSubItem;

  TIvrRibbon& ribbon_;
  TIvrRibbonItemKind kind_;
  QPointer<QWidget> widget_;
  TIvrRibbonBar* bar_ = nullptr;
  TIvrRibbonSubItem* owner_ = nullptr;
  QString caption_;
  QString hint_;
  bool enabled_ = true;
  int imageIndex_ = -1;
  int largeImageIndex_ = -1;
};

// A large button, plain or check-style; in a drop-down it is a menu entry.
class TIvrRibbonButton : public TIvrRibbonItem {
public:
  explicit TIvrRibbonButton(TIvrRibbon& ribbon);
  ~TIvrRibbonButton() override;

  void SetCheckable(bool checkable);
  // Without calling OnClick.
  void SetChecked(bool checked);
  [[nodiscard]] bool Checked() const;
  // The entry the button and the drop-down menus share.
  [[nodiscard]] QAction* Action() const noexcept { return action_.get(); }
  // What the user does: a click (a check button toggles first).
  void Click();

  std::function<void()> OnClick;

protected:
  QWidget* createWidget() override;
  void apply() override;

private:
  std::unique_ptr<QAction> action_;
};

// A drop-down of the buttons of one kind.
class TIvrRibbonSubItem : public TIvrRibbonItem {
public:
  explicit TIvrRibbonSubItem(TIvrRibbon& ribbon);
  ~TIvrRibbonSubItem() override;

  [[nodiscard]] std::vector<TIvrRibbonLink>& Links() noexcept { return links_; }
  [[nodiscard]] const std::vector<TIvrRibbonLink>& Links() const noexcept { return links_; }
  // Appends the item (which leaves where it sat).
  TIvrRibbonLink& Append(TIvrRibbonItem* item);
  [[nodiscard]] QMenu* Menu() const noexcept { return menu_.get(); }

protected:
  QWidget* createWidget() override;
  void apply() override;

private:
  friend class TIvrRibbon;
  void rebuildMenu();

  std::vector<TIvrRibbonLink> links_;
  std::unique_ptr<QMenu> menu_;
};

// A list to choose from. The list is filled when it drops down.
class TIvrRibbonComboBox : public QComboBox {
public:
  using QComboBox::QComboBox;
  void showPopup() override;

  std::function<void()> OnDropDown;
};

class TIvrRibbonCombo : public TIvrRibbonItem {
public:
  explicit TIvrRibbonCombo(TIvrRibbon& ribbon);

  [[nodiscard]] TIvrRibbonComboBox* Combo();
  void SetWidth(int width);

  // The user chose another entry (not while the program fills the list).
  std::function<void()> OnChange;

protected:
  QWidget* createWidget() override;
  void apply() override;

private:
  QPointer<QLabel> label_;
  QPointer<TIvrRibbonComboBox> combo_;
  int width_ = 0;
};

// A line edit that checks its text when the user leaves it or presses Enter.
class TIvrRibbonLineEdit : public QLineEdit {
public:
  using QLineEdit::QLineEdit;
  // Marks the text as not acceptable (drawn in the error colour).
  void SetInvalid(bool invalid);
  [[nodiscard]] bool Invalid() const noexcept { return invalid_; }

  std::function<void()> OnValidate;

protected:
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  bool invalid_ = false;
};

// Several lines; checks its text when the user leaves it.
class TIvrRibbonMemo : public QPlainTextEdit {
public:
  using QPlainTextEdit::QPlainTextEdit;
  std::function<void()> OnValidate;

protected:
  void focusOutEvent(QFocusEvent* event) override;
};

// An edit field: a caption beside the editor the owner puts in.
class TIvrRibbonEdit : public TIvrRibbonItem {
public:
  explicit TIvrRibbonEdit(TIvrRibbon& ribbon);

  // The item takes the editor; the previous one is freed.
  void SetEditor(QWidget* editor);
  [[nodiscard]] QWidget* Editor() const noexcept { return editor_; }
  void SetWidth(int width);

protected:
  QWidget* createWidget() override;
  void apply() override;

private:
  QPointer<QLabel> label_;
  QPointer<QWidget> editor_;
  int width_ = 0;
};

class TIvrRibbonBar : public QWidget {
  friend class TIvrRibbon;

public:
  TIvrRibbonBar(TIvrRibbon& ribbon, const QString& caption);
  ~TIvrRibbonBar() override;

  [[nodiscard]] const QString& Caption() const noexcept { return caption_; }
  [[nodiscard]] std::vector<TIvrRibbonLink>& Links() noexcept { return links_; }
  [[nodiscard]] const std::vector<TIvrRibbonLink>& Links() const noexcept { return links_; }
  // Appends the item (which leaves where it sat).
  TIvrRibbonLink& Append(TIvrRibbonItem* item);
  // Lays the visible links out again.
  void Rebuild();

private:
  TIvrRibbon& ribbon_;
  QString caption_;
  std::vector<TIvrRibbonLink> links_;
  QHBoxLayout* layout_;
  std::vector<QWidget*> separators_;
};

// A frame on a page showing one bar, with the caption underneath.
class TIvrRibbonGroup : public QFrame {
public:
  TIvrRibbonGroup(TIvrRibbon& ribbon, QWidget* page, const QString& caption);
  // The bar goes back to the ribbon.
  ~TIvrRibbonGroup() override;

  [[nodiscard]] const QString& Caption() const noexcept { return caption_; }
  [[nodiscard]] TIvrRibbonBar* ToolBar() const noexcept { return bar_; }
  void SetToolBar(TIvrRibbonBar* bar);

private:
  TIvrRibbon& ribbon_;
  QString caption_;
  QPointer<TIvrRibbonBar> bar_;
  QWidget* slot_;
};

class TIvrRibbonTab : public QWidget {
public:
  TIvrRibbonTab(TIvrRibbon& ribbon, const QString& caption);

  [[nodiscard]] const QString& Caption() const noexcept { return caption_; }
  [[nodiscard]] const std::vector<TIvrRibbonGroup*>& Groups() const noexcept { return groups_; }
  [[nodiscard]] TIvrRibbonGroup* FindGroup(const QString& caption) const;
  TIvrRibbonGroup* AddGroup(const QString& caption);
  void FreeGroup(TIvrRibbonGroup* group);

private:
  TIvrRibbon& ribbon_;
  QString caption_;
  std::vector<TIvrRibbonGroup*> groups_;
  QHBoxLayout* layout_;
};

class TIvrRibbon : public QWidget {
public:
  explicit TIvrRibbon(QWidget* owner);
  ~TIvrRibbon() override;

  // The first ribbon among the form's own children; null when none. (Qt's
  // findChild cannot tell a class without its own meta-object from QWidget.)
  [[nodiscard]] static TIvrRibbon* Of(const QWidget* form);

  // The images items show, by index: 16 and 32 pixels. Not owned.
  void SetImages(const TIvrImageList* small, const TIvrImageList* large);
  // Both sizes of one picture: small for menus, large for buttons; null when neither index shows one.
  [[nodiscard]] QIcon Icon(int smallIndex, int largeIndex) const;

  // --- pages ---
  [[nodiscard]] int TabCount() const noexcept { return static_cast<int>(tabs_.size()); }
  [[nodiscard]] TIvrRibbonTab* Tab(int index) const { return tabs_.at(static_cast<std::size_t>(index)); }
  [[nodiscard]] TIvrRibbonTab* FindTab(const QString& caption) const;
  TIvrRibbonTab* AddTab(const QString& caption);
  void FreeTab(TIvrRibbonTab* tab);
  [[nodiscard]] TIvrRibbonTab* ActiveTab() const;
  void SetActiveTab(TIvrRibbonTab* tab);
  // The group that shows the bar, on whatever page; null when none.
  [[nodiscard]] TIvrRibbonGroup* GroupOf(const TIvrRibbonBar* bar) const;
  [[nodiscard]] QTabBar* TabBar() const noexcept { return tabBar_; }

  void SetShowTabGroups(bool show);
  void SetShowTabHeaders(bool show);
  [[nodiscard]] bool ShowTabGroups() const noexcept { return showTabGroups_; }
  [[nodiscard]] bool ShowTabHeaders() const noexcept { return showTabHeaders_; }

  // --- bars and items ---
  [[nodiscard]] const std::vector<TIvrRibbonBar*>& Bars() const noexcept { return bars_; }
  [[nodiscard]] TIvrRibbonBar* FindBar(const QString& caption) const;
  TIvrRibbonBar* AddBar(const QString& caption);
  // Frees the bar (its group with it); the items it listed stay, in no link.
  void DeleteBar(TIvrRibbonBar* bar);
  // Clears every bar (and its group) and every item.
  void ClearBars();

  template <class T>
  T* AddItem() {
    auto item = std::make_unique<T>(*this);
    T* raw = item.get();
    items_.push_back(std::move(item));
    return raw;
  }
  // The item leaves its link and is freed.
  void FreeItem(TIvrRibbonItem* item);
  [[nodiscard]] const std::vector<std::unique_ptr<TIvrRibbonItem>>& Items() const noexcept { return items_; }

  void BeginUpdate();
  void EndUpdate();
  [[nodiscard]] bool Updating() const noexcept { return updateCount_ > 0; }
  // Bars and drop-downs lay out their links again, now or at the end of the update.
  void LinksChanged();

private:
  friend class TIvrRibbonItem;
  friend class TIvrRibbonBar;
  friend class TIvrRibbonSubItem;
  void relayout();
  void applyStyle();
  void detach(TIvrRibbonItem* item);

  QTabBar* tabBar_;
  QStackedWidget* pages_;
  std::vector<TIvrRibbonTab*> tabs_;
  std::vector<TIvrRibbonBar*> bars_;
  std::vector<std::unique_ptr<TIvrRibbonItem>> items_;
  const TIvrImageList* smallImages_ = nullptr;
  const TIvrImageList* largeImages_ = nullptr;
  int updateCount_ = 0;
  bool dirty_ = false;
  bool showTabGroups_ = true;
  bool showTabHeaders_ = true;
};

} // namespace Ivra
