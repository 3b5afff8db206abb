// Toolbars: a bar of sections, a section of groups, a group of tool items
// (push buttons, which may ask a question before they act, two-state
// buttons and value editors). Each part owns its model object and its
// parts; a part freed on its own leaves its owner's list. A tool item may
// carry a shortcut id: the shortcut text shown on it is the current user's
// shortcut of that id and follows its changes.
//
// A tooled control is a splitter whose first part is a toolbar with one
// section and whose second part is the content.
//
// Every handler of the renderer's input follows the server's one rule (see
// Input.h): the item's handler runs last and may free the item.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/PresentationServer/Classes/Classes.h"
#include "Frameworks/PresentationServer/Classes/Splitters.h"

namespace Ivra {

class TIvaShortCut;
class TIvpDialogConfirmation;
class TIvpIcon;
class TIvpToolBar;
class TIvpToolBoolean;
class TIvpToolButton;
class TIvpToolEditor;
class TIvpToolGroup;
class TIvpToolItem;
class TIvpToolSection;
class TIvsEditor;
class TIvsToolGroup;
class TIvsToolItem;
class TIvsToolSection;

using TIvsToolItemEvent = Delegate<void(TIvsToolItem& sender)>;

// The Order of a group that always sorts after all others.
inline constexpr std::int32_t kIvsToolGroupLast = 2147483647;

// Shortcut ids of the server's own tool buttons; 0 is none.
inline constexpr std::int32_t kIvsShortCutSubmit = 101;
inline constexpr std::int32_t kIvsShortCutPin = 102;
inline constexpr std::int32_t kIvsShortCutClose = 103;
inline constexpr std::int32_t kIvsShortCutSearch = 1006;

class TIvsToolBar : public TIvsControl {
  IVRA_CLASS(TIvsToolBar)

  // Inside a presentation change block: the bar's model object from
  // NewDefinition, inserted.
  explicit TIvsToolBar(TIvsApplication& application);
  // Frees the sections first.
  ~TIvsToolBar() override;

  // The model object of a plain toolbar.
  [[nodiscard]] static std::unique_ptr<TIvpToolBar> NewDefinition();

  void ReleaseChild(TIvsControl& child) override;

  [[nodiscard]] TIvpToolBar* ToolBar() const noexcept { return toolBar_; }
  [[nodiscard]] const std::vector<std::unique_ptr<TIvsToolSection>>& Sections() const noexcept { return sections_; }

protected:
  // A subclass hands over its own kind of toolbar model object here, since
  // a constructor cannot ask a subclass for one.
  TIvsToolBar(TIvsApplication& application, std::unique_ptr<TIvpToolBar> definition);

private:
  friend class TIvsToolSection;

  TIvpToolBar* toolBar_ = nullptr;
  std::vector<std::unique_ptr<TIvsToolSection>> sections_;
};

class TIvsToolSection : public TIvsControl {
  IVRA_CLASS(TIvsToolSection)

  // Inside a presentation change block: a visible section after the bar's
  // other sections (its Order is its index). The bar takes it with Create.
  TIvsToolSection(TIvsToolBar& toolBar, std::string caption);
  ~TIvsToolSection() override;

  // A section made and handed to its bar.
  static TIvsToolSection& Create(TIvsToolBar& toolBar, std::string caption);

  void ReleaseChild(TIvsControl& child) override;

  [[nodiscard]] TIvsToolBar& ToolBar() const noexcept { return *toolBar_; }
  [[nodiscard]] TIvpToolSection* Section() const noexcept { return section_; }
  [[nodiscard]] const std::vector<std::unique_ptr<TIvsToolGroup>>& Groups() const noexcept { return groups_; }

private:
  friend class TIvsToolGroup;

  TIvsToolBar* toolBar_;
  TIvpToolSection* section_ = nullptr;
  std::vector<std::unique_ptr<TIvsToolGroup>> groups_;
};

class TIvsToolGroup : public TIvsControl {
  IVRA_CLASS(TIvsToolGroup)

  // Inside a presentation change block: a group after the section's other
  // groups (its Order is its index), or, with `last`, one that sorts after
  // all others. The section takes it with Create.
  TIvsToolGroup(TIvsToolSection& section, bool last);
  ~TIvsToolGroup() override;

  static TIvsToolGroup& Create(TIvsToolSection& section, bool last = false);

  // Posted only when it changes.
  void SetOrder(std::int32_t order);
  void ReleaseChild(TIvsControl& child) override;

  [[nodiscard]] TIvsToolSection& Section() const noexcept { return *section_; }
  [[nodiscard]] TIvpToolGroup* Group() const noexcept { return group_; }
  [[nodiscard]] const std::vector<std::unique_ptr<TIvsToolItem>>& Items() const noexcept { return items_; }

  // Hands a tool item made for this group to it.
  template <class T, class... Args>
  T& Add(Args&&... args) {
    auto item = TIvsObject::Create<T>(*this, std::forward<Args>(args)...);
    T& result = *item;
    adopt(std::move(item));
    return result;
  }

private:
  void adopt(std::unique_ptr<TIvsToolItem> item);

  TIvsToolSection* section_;
  TIvpToolGroup* group_ = nullptr;
  std::vector<std::unique_ptr<TIvsToolItem>> items_;
};

class TIvsToolItem : public TIvsControl {
  IVRA_CLASS(TIvsToolItem)

  ~TIvsToolItem() override;

  // Each writes one attribute of the item, posted only when it changes.
  void SetHint(const std::string& text);
  void SetIcon(TIvpIcon* icon);

  [[nodiscard]] TIvsToolGroup& Group() const noexcept { return *group_; }
  [[nodiscard]] std::int32_t ShortCutId() const noexcept { return shortCutId_; }
  // The current user's shortcut of the item's id, when there is one.
  [[nodiscard]] TIvaShortCut* ShortCut() const noexcept { return shortCut_; }
  [[nodiscard]] TIvpToolItem* Item() const noexcept { return item_; }

protected:
  // Resolves the shortcut and follows the current user's changes, unless
  // the id is 0 or there is no current user. The subclass then builds the
  // model object, with the shortcut's text from shortCutText.
  TIvsToolItem(TIvsToolGroup& group, std::int32_t shortCutId);

  // Inserts the item's model object, which the item then owns.
  void insertItem(std::unique_ptr<TIvpToolItem> item);
  // The Order of an item made now: its place in the group, from 1.
  [[nodiscard]] std::int32_t nextOrder() const;
  [[nodiscard]] std::string shortCutText() const;

private:
  void ResolveShortCut();
  void releaseShortCut();
  void refreshShortCut();
  void shortCutChanged(TObject* sender, const TIvcNotification& notification);
  void shortCutDestroyed(TObject* sender, const TIvcNotification& notification);
  void userChanged(TObject* sender, const TIvcNotification& notification);

  TIvsToolGroup* group_;
  std::int32_t shortCutId_;
  TIvaShortCut* shortCut_ = nullptr;
  TIvpToolItem* item_ = nullptr;
  TIvcSubscriptionId shortCutChangeSubscription_;
  TIvcSubscriptionId shortCutDeletionSubscription_;
  TIvcSubscriptionId userChangeSubscription_;
};

class TIvsToolButton : public TIvsToolItem {
  IVRA_CLASS(TIvsToolButton)

  // Inside a presentation change block; listens for the button's clicks.
  TIvsToolButton(TIvsToolGroup& group, std::string caption, TIvpIcon* icon, std::string hint,
                 std::int32_t shortCutId, bool showCaption);
  // Frees the drop-down editor, stops listening and deletes the question.
  ~TIvsToolButton() override;

  // Inside a presentation change block. With a text, the button asks it
  // (Yes or No, No the default) before OnClick runs; without, it acts at once.
  void SetConfirmation(const std::optional<std::string>& text);
  // The editor whose lookup is the button's drop-down; the button owns it.
  void SetDropDownEditor(std::unique_ptr<TIvsEditor> editor);

  [[nodiscard]] TIvpToolButton* Button() const noexcept { return button_; }
  [[nodiscard]] TIvpDialogConfirmation* Question() const noexcept { return question_; }
  [[nodiscard]] TIvsEditor* DropDownEditor() const noexcept { return dropDownEditor_.get(); }

  TIvsToolItemEvent OnClick;

private:
  void clicked(TObject* sender, const TIvcNotification& notification);
  void answered(TObject* sender, const TIvcNotification& notification);
  void deleteQuestion();

  TIvpToolButton* button_ = nullptr;
  std::unique_ptr<TIvsEditor> dropDownEditor_;
  TIvpDialogConfirmation* question_ = nullptr;
  TIvcSubscriptionId questionResultSubscription_;
  TIvcSubscriptionId clickSubscription_;
};

class TIvsToolBoolean : public TIvsToolItem {
  IVRA_CLASS(TIvsToolBoolean)

  // Inside a presentation change block: off, following the renderer's toggles.
  TIvsToolBoolean(TIvsToolGroup& group, std::string caption, TIvpIcon* icon, std::string hint,
                  std::int32_t shortCutId, bool showCaption);
  ~TIvsToolBoolean() override;

  [[nodiscard]] bool GetValue() const;
  // Inside a presentation change block: when different, written, posted,
  // then OnChange.
  void SetValue(bool value);

  [[nodiscard]] TIvpToolBoolean* Toggle() const noexcept { return toggle_; }

  TIvsToolItemEvent OnChange;

private:
  void updated(TObject* sender, const TIvcNotification& notification);

  TIvpToolBoolean* toggle_ = nullptr;
  TIvcSubscriptionId updateSubscription_;
};

class TIvsToolEditor : public TIvsToolItem {
  IVRA_CLASS(TIvsToolEditor)

  // Inside a presentation change block: an empty text, following the
  // renderer's edits.
  TIvsToolEditor(TIvsToolGroup& group, std::string caption, TIvpIcon* icon, std::string hint,
                 std::int32_t shortCutId, bool showCaption);
  // Frees the hosted editor while the item still stands, so that its model
  // editor, which the item only links, never outlives it.
  ~TIvsToolEditor() override;

  [[nodiscard]] const TIvcDataContainer& GetValue() const;
  // Inside a presentation change block. Nothing when unchanged; otherwise
  // the previous editor is freed and the item links the new one's model
  // editor (none for null).
  void SetEditor(std::unique_ptr<TIvsEditor> editor);

  [[nodiscard]] TIvpToolEditor* ToolEditor() const noexcept { return toolEditor_; }
  [[nodiscard]] TIvsEditor* Editor() const noexcept { return editor_.get(); }

  TIvsToolItemEvent OnChange;

private:
  void updated(TObject* sender, const TIvcNotification& notification);

  TIvpToolEditor* toolEditor_ = nullptr;
  std::unique_ptr<TIvsEditor> editor_;
  TIvcSubscriptionId updateSubscription_;
};

class TIvsTooledControl : public TIvsSplitterCustom {
  IVRA_CLASS(TIvsTooledControl)

  // Inside a presentation change block: a plain stacked splitter with a new
  // toolbar of one section without caption as its first part.
  explicit TIvsTooledControl(TIvsApplication& application);

  // The content: the splitter's second part.
  [[nodiscard]] TIvsControl* Content() const noexcept { return SecondControl(); }
  void SetContent(std::unique_ptr<TIvsControl> control) { SetSecondControl(std::move(control)); }

  [[nodiscard]] TIvsToolBar& ToolBar() const noexcept { return *toolBar_; }
  [[nodiscard]] TIvsToolSection& Section() const noexcept { return *section_; }

private:
  TIvsToolBar* toolBar_ = nullptr;
  TIvsToolSection* section_ = nullptr;
};

} // namespace Ivra
