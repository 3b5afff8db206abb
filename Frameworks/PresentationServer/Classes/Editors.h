// Server editors: the bridge between a value editor of the core (what may be
// typed into an attribute: restrictions, choices, bounds, conversions,
// messages) and the editor model object the renderer builds its input
// control from. A server editor inserts its TIvp editor, keeps it in step
// with the core editor's settings and choices, and writes values entered in
// the user interface back into the edited object.
//
// A registry maps each core editor class to the server editor made for it;
// the most derived registered class of a core editor wins. Every server
// editor is made and freed inside a presentation change block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "Frameworks/Core/Containers/IntrusivePtr.h"
#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/PresentationServer/Classes/Classes.h"

namespace Ivra {

class TIvcEditor;
class TIvcEditorIntegerLineItem;
class TIvcEditorLookupItem;
class TIvcInstanceFilter;
class TIvcMetadataAttribute;
class TIvcScriptExpression;
class TIvpEditor;
class TIvpEditorIntegerInterval;
class TIvpEditorIntegerLine;
class TIvpEditorLookup;
class TIvpEditorLookupItem;
class TIvsEditor;
class TIvsEditorLookup;
class TIvsItemManagerApplication;
enum class TIvpLookupOrderType : std::uint8_t;

// The virtual constructor of a server editor class over a core editor.
using TIvsEditorFactory = std::unique_ptr<TIvsEditor> (*)(TIvsControl& owner, TIvcEditor& coreEditor);

class TIvsEditor : public TIvsObject {
  IVRA_CLASS(TIvsEditor)

  // Maps a core editor class to a server editor class; a core class
  // registered twice is a broken invariant.
  static void RegisterEditorClass(TClass coreClass, TClass serverClass, TIvsEditorFactory factory);
  template <class Core, class Server>
  static void RegisterEditorClass() {
    RegisterEditorClass(&Core::classRecord, &Server::classRecord, &Server::CreateForCoreEditor);
  }
  // Null for a null core editor; a core editor of no registered class is a
  // broken invariant.
  [[nodiscard]] static std::unique_ptr<TIvsEditor> CreateFor(TIvsControl& owner, TIvcEditor* coreEditor);
  // The editor of the attribute of a domain object, in the owner's domain
  // store, with the instance and attribute recorded; null when the
  // attribute has no editor.
  [[nodiscard]] static std::unique_ptr<TIvsEditor> CreateForAttribute(TIvsControl& owner, TObject* instance,
                                                                     const TIvcMetadataAttribute& attribute);

  // Deletes the model editor unless the owner control is being freed (its
  // own deletion takes it along); lets the core editor go.
  ~TIvsEditor() override;

  // The core editor reported a modification; the base does nothing.
  virtual void CoreEditorChanged(TIvcEditor* sender);
  // The model editor.
  [[nodiscard]] virtual TIvpEditor* Definition() const { return definition_; }

  // Writes a value entered in the user interface into the edited object;
  // nothing without an instance and attribute. Text goes through the
  // attribute's visualizer (names, numbers, captions); any other value is
  // converted to the attribute's kind. The core editor's checks apply, and
  // a value they refuse raises EIvcMetadataAttributeValidationError with
  // their message and leaves the object as it was. Call inside a change
  // block of the domain client.
  void ApplyValue(const TIvcDataContainer& value);

  [[nodiscard]] TIvsControl& OwnerControl() const noexcept { return *owner_; }
  [[nodiscard]] TObject* Instance() const noexcept { return instance_; }
  [[nodiscard]] const TIvcMetadataAttribute* Attribute() const noexcept { return attribute_; }
  [[nodiscard]] TIvcEditor* CoreEditor() const noexcept { return coreEditor_.get(); }

protected:
  // Without core editor (program-made editors).
  explicit TIvsEditor(TIvsControl& owner);
  // Holds the core editor and hears its modifications.
  TIvsEditor(TIvsControl& owner, TIvcEditor& coreEditor);

  // Inserts the model editor, which this editor then owns.
  template <class T>
  T* insertDefinition(std::unique_ptr<T> definition) {
    T* raw = definition.get();
    insertDefinitionObject(std::move(definition));
    return raw;
  }
  [[nodiscard]] TIvcStorageAbstractClient& presentationClient() const;
  // Whether the owner control or this editor is going: model objects then
  // go with their owners.
  [[nodiscard]] bool ownerGoing() const noexcept;

private:
  void insertDefinitionObject(std::unique_ptr<TIvpEditor> definition);
  // Writes back the value an edit replaced.
  void restore(const TIvcDataContainer& before);
  void coreEditorModified(TIvcEditor* sender) { CoreEditorChanged(sender); }

  TIvsControl* owner_;
  TObject* instance_ = nullptr;
  const TIvcMetadataAttribute* attribute_ = nullptr;
  IntrusivePtr<TIvcEditor> coreEditor_;
  TIvpEditor* definition_ = nullptr;
};

// One choice of a lookup: its model item and the core item's value.
class TIvsEditorLookupItem : public TIvsItem {
  IVRA_CLASS(TIvsEditorLookupItem)

  TIvsEditorLookupItem() = default;
  // Clears the selection when it is this item; deletes the model item
  // unless the editor is going.
  ~TIvsEditorLookupItem() override;

  void CreateDefinition(TIvpObject*& definition) override;
  void PositionChanged() override;
  void ObjectUpdated() override;

  [[nodiscard]] TIvsEditorLookup& Editor() const;
  [[nodiscard]] TIvpEditorLookupItem* Item() const;

  // The value the choice stands for (lookups over a core editor).
  TIvcDataContainer Value;

private:
  // Caption and order from the core item or the mirrored object; answers
  // whether either changed.
  bool derive();
};

class TIvsEditorLookup : public TIvsEditor {
  IVRA_CLASS(TIvsEditorLookup)

  using TSelectionChangedEvent = Delegate<void(TIvsEditorLookup& editor)>;

  // Over a core lookup: its choices, in step with it.
  TIvsEditorLookup(TIvsControl& owner, TIvcEditor& coreEditor);
  // Program-made: the choices are the domain objects of itemClass that pass
  // the filter, ordered by orderExpression; with a noneCaption a "none"
  // choice is offered first and selected.
  TIvsEditorLookup(TIvsControl& owner, TIvpLookupOrderType orderType, TClass itemClass,
                   IntrusivePtr<TIvcInstanceFilter> filter, IntrusivePtr<TIvcScriptExpression> orderExpression,
                   const std::string& noneCaption);
  ~TIvsEditorLookup() override;

  [[nodiscard]] static std::unique_ptr<TIvsEditor> CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor);

  // Nothing when unchanged; otherwise the model's selection follows (the
  // none choice for null) and SelectionChanged runs.
  void SetSelection(TIvsEditorLookupItem* item);
  virtual void SelectionChanged();
  // The caption of a program-made choice: the object's own text.
  [[nodiscard]] virtual std::string ItemCaption(TObject* object);

  [[nodiscard]] TIvsEditorLookupItem* Selection() const noexcept { return selected_; }
  [[nodiscard]] TIvpEditorLookup* Lookup() const noexcept { return lookup_; }
  [[nodiscard]] TIvpEditorLookupItem* NoneItem() const noexcept { return noneItem_; }
  [[nodiscard]] TIvsItemManagerApplication& Items() const noexcept { return *items_; }
  // The choice of a model item; null for none.
  [[nodiscard]] TIvsEditorLookupItem* FindItem(const TIvpEditorLookupItem* item) const;
  [[nodiscard]] bool OverCoreEditor() const noexcept { return CoreEditor() != nullptr; }

  TSelectionChangedEvent OnSelectionChanged;

private:
  friend class TIvsEditorLookupItem;

  void followRenderer();
  void lookupUpdated(TObject* sender, const TIvcNotification& notification);
  void coreItemModified(TIvcEditorLookupItem* item, TIvcInstanceState modification);

  TIvpEditorLookup* lookup_ = nullptr;
  TIvpEditorLookupItem* noneItem_ = nullptr;
  std::unique_ptr<TIvsItemManagerApplication> items_;
  TIvsEditorLookupItem* selected_ = nullptr;
  TIvcSubscriptionId lookupSubscription_;
};

class TIvsEditorIntegerLineItem : public TIvsItem {
  IVRA_CLASS(TIvsEditorIntegerLineItem)

  TIvsEditorIntegerLineItem() = default;
  ~TIvsEditorIntegerLineItem() override;

  void CreateDefinition(TIvpObject*& definition) override;
  void ObjectUpdated() override;

  [[nodiscard]] TIvpEditorIntegerInterval* Interval() const;
};

class TIvsEditorIntegerLine : public TIvsEditor {
  IVRA_CLASS(TIvsEditorIntegerLine)

  TIvsEditorIntegerLine(TIvsControl& owner, TIvcEditor& coreEditor);
  ~TIvsEditorIntegerLine() override;

  [[nodiscard]] static std::unique_ptr<TIvsEditor> CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor);

  [[nodiscard]] TIvpEditorIntegerLine* Line() const noexcept { return line_; }
  [[nodiscard]] TIvsItemManagerApplication& Items() const noexcept { return *items_; }

private:
  friend class TIvsEditorIntegerLineItem;
  void coreItemModified(TIvcEditorIntegerLineItem* item, TIvcInstanceState modification);

  TIvpEditorIntegerLine* line_ = nullptr;
  std::unique_ptr<TIvsItemManagerApplication> items_;
};

// Text; Emptyness mirrored.
class TIvsEditorString : public TIvsEditor {
  IVRA_CLASS(TIvsEditorString)

  TIvsEditorString(TIvsControl& owner, TIvcEditor& coreEditor);
  // Program-made.
  TIvsEditorString(TIvsControl& owner, std::uint8_t emptyness);

  [[nodiscard]] static std::unique_ptr<TIvsEditor> CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor);
  void CoreEditorChanged(TIvcEditor* sender) override;

protected:
  struct TNoDefinition {};
  // For subclasses, which insert their own model editor.
  TIvsEditorString(TIvsControl& owner, TIvcEditor& coreEditor, TNoDefinition) : TIvsEditor(owner, coreEditor) {}
  // Copies the mirrored settings when any differs; answers whether it did.
  virtual bool mirror();
  // Posts the model editor after mirror() found a difference.
  void postMirrored();
};

class TIvsEditorStringExtended : public TIvsEditorString {
  IVRA_CLASS(TIvsEditorStringExtended)

  TIvsEditorStringExtended(TIvsControl& owner, TIvcEditor& coreEditor);
  [[nodiscard]] static std::unique_ptr<TIvsEditor> CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor);

protected:
  bool mirror() override;
};

class TIvsEditorStringMasked : public TIvsEditorString {
  IVRA_CLASS(TIvsEditorStringMasked)

  TIvsEditorStringMasked(TIvsControl& owner, TIvcEditor& coreEditor);
  [[nodiscard]] static std::unique_ptr<TIvsEditor> CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor);

protected:
  bool mirror() override;
};

class TIvsEditorDateTime : public TIvsEditor {
  IVRA_CLASS(TIvsEditorDateTime)

  TIvsEditorDateTime(TIvsControl& owner, TIvcEditor& coreEditor);
  [[nodiscard]] static std::unique_ptr<TIvsEditor> CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor);
  void CoreEditorChanged(TIvcEditor* sender) override;

private:
  bool mirror();
};

class TIvsEditorDuration : public TIvsEditor {
  IVRA_CLASS(TIvsEditorDuration)

  TIvsEditorDuration(TIvsControl& owner, TIvcEditor& coreEditor);
  [[nodiscard]] static std::unique_ptr<TIvsEditor> CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor);
  void CoreEditorChanged(TIvcEditor* sender) override;

private:
  bool mirror();
};

// Editors whose model class alone tells the renderer what to offer.
template <class Model>
class TIvsEditorPlain : public TIvsEditor {
public:
  TIvsEditorPlain(TIvsControl& owner, TIvcEditor& coreEditor) : TIvsEditor(owner, coreEditor) {
    insertDefinition(std::make_unique<Model>());
  }
};

class TIvsEditorColor : public TIvsEditorPlain<class TIvpEditorColor> {
  IVRA_CLASS(TIvsEditorColor)
  using TIvsEditorPlain::TIvsEditorPlain;
  [[nodiscard]] static std::unique_ptr<TIvsEditor> CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor);
};

class TIvsEditorShortCut : public TIvsEditorPlain<class TIvpEditorShortCut> {
  IVRA_CLASS(TIvsEditorShortCut)
  using TIvsEditorPlain::TIvsEditorPlain;
  [[nodiscard]] static std::unique_ptr<TIvsEditor> CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor);
};

class TIvsEditorImageList : public TIvsEditorPlain<class TIvpEditorImageList> {
  IVRA_CLASS(TIvsEditorImageList)
  using TIvsEditorPlain::TIvsEditorPlain;
  [[nodiscard]] static std::unique_ptr<TIvsEditor> CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor);
};

class TIvsEditorIPAddress : public TIvsEditorPlain<class TIvpEditorIPAddress> {
  IVRA_CLASS(TIvsEditorIPAddress)
  using TIvsEditorPlain::TIvsEditorPlain;
  [[nodiscard]] static std::unique_ptr<TIvsEditor> CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor);
};

// A check box; keeps no core editor.
class TIvsEditorBoolean : public TIvsEditor {
  IVRA_CLASS(TIvsEditorBoolean)

  explicit TIvsEditorBoolean(TIvsControl& owner);
  [[nodiscard]] static std::unique_ptr<TIvsEditor> CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor);
};

// Sound and icon values: the renderer loads a file (an add event carrying
// its bytes) or clears the value (a remove event). An added file becomes a
// new domain object that the edited attribute then refers to.
class TIvsEditorMedia : public TIvsEditor {
  IVRA_CLASS(TIvsEditorMedia)

  ~TIvsEditorMedia() override;

protected:
  TIvsEditorMedia(TIvsControl& owner, TIvcEditor& coreEditor, std::unique_ptr<TIvpEditor> definition,
                  TClass addEventClass, TClass removeEventClass, TClass objectClass);

private:
  void added(TObject* sender, const TIvcNotification& notification);
  void removed(TObject* sender, const TIvcNotification& notification);

  TClass objectClass_;
  TIvcSubscriptionId addSubscription_;
  TIvcSubscriptionId removeSubscription_;
};

class TIvsEditorSound : public TIvsEditorMedia {
  IVRA_CLASS(TIvsEditorSound)

  TIvsEditorSound(TIvsControl& owner, TIvcEditor& coreEditor);
  [[nodiscard]] static std::unique_ptr<TIvsEditor> CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor);
};

class TIvsEditorIcon : public TIvsEditorMedia {
  IVRA_CLASS(TIvsEditorIcon)

  TIvsEditorIcon(TIvsControl& owner, TIvcEditor& coreEditor);
  [[nodiscard]] static std::unique_ptr<TIvsEditor> CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor);
};

// The registrations of the core and application editors, in their order.
// Called once by the layer's registration.
void registerServerEditors();

} // namespace Ivra
