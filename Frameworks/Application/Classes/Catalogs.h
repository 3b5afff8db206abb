// Reference lists ("references"): a static reference lists the items stored
// for it, a dynamic one the objects of a class that its filter accepts; and
// the lookup editor that offers a reference's items.
#pragma once

#include <string>

#include "Frameworks/Application/Classes/Definitions.h"
#include "Frameworks/Core/Containers/ObjectAvlTrees.h"
#include "Frameworks/Core/Metadata/LookupEditors.h"

namespace Ivra {

class TIvaFilter;
class TIvcScriptPredicate;

class TIvaCatalog : public TIvaDomainObject {
  IVRA_CLASS(TIvaCatalog)
  using TIvaDomainObject::TIvaDomainObject;
  TIvaCatalog() = default;

  // "Reference" (flags 2): its caption unique among references.
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

class TIvaCatalogDynamic : public TIvaCatalog {
  IVRA_CLASS(TIvaCatalogDynamic)
  using TIvaCatalog::TIvaCatalog;
  TIvaCatalogDynamic() = default;

  // "Dynamic reference".
  void DefaultCaption(std::string& caption) const override;
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvaFilter* Filter = nullptr;
  TClass ItemClass = nullptr;
};

class TIvaCatalogStatic : public TIvaCatalog {
  IVRA_CLASS(TIvaCatalogStatic)
  using TIvaCatalog::TIvaCatalog;
  TIvaCatalogStatic() = default;

  // "Static reference".
  void DefaultCaption(std::string& caption) const override;
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

// The static reference whose items are the user domains.
class TIvaCatalogUserDomains : public TIvaCatalogStatic {
  IVRA_CLASS(TIvaCatalogUserDomains)
  using TIvaCatalogStatic::TIvaCatalogStatic;
  TIvaCatalogUserDomains() = default;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

class TIvaCatalogStaticItem : public TIvaDomainObject {
  IVRA_CLASS(TIvaCatalogStaticItem)
  using TIvaDomainObject::TIvaDomainObject;
  TIvaCatalogStaticItem() = default;
  TIvaCatalogStaticItem(std::string caption, TIvaCatalogStatic* catalog)
      : TIvaDomainObject(std::move(caption)), Catalog(catalog) {}

  // "Static reference item".
  void DefaultCaption(std::string& caption) const override;
  // "Static reference item": its caption unique within its reference.
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvaCatalogStatic* Catalog = nullptr;  // the owner side: the item goes with its reference
};

// Offers a reference's items: "<Empty>" first when AllowEmpty, then the
// items, kept up to date as objects come, change and go. Make it with
// Create, which fills it once the object is whole.
class TIvaEditorCatalog : public TIvcEditorLookup {
  IVRA_CLASS(TIvaEditorCatalog)

  TIvaEditorCatalog(TObject* client, bool allowEmpty, TIvaCatalog* catalog, TObject* instance = nullptr);
  ~TIvaEditorCatalog() override;

  template <class T = TIvaEditorCatalog, class... Args>
  [[nodiscard]] static IntrusivePtr<T> Create(Args&&... args) {
    IntrusivePtr<T> editor(new T(std::forward<Args>(args)...));
    editor->bind();
    editor->fill(false);
    return editor;
  }

  // Nothing when the same; otherwise binds the new reference and reloads.
  void SetCatalog(TIvaCatalog* catalog);

  void Detach() override;
  // The base reload, then "<Empty>" and the items again.
  void Reload(TObject* oldValues) override;
  bool GetDefaultValue(TIvcDataContainer& value) override;

  [[nodiscard]] TIvaCatalog* Catalog() const noexcept { return catalog_; }
  const bool AllowEmpty;

  static constexpr const char* kEmptyCaption = "<Empty>";

protected:
  // Whether the object belongs in the list.
  [[nodiscard]] bool Accepts(TObject* object) const;
  void bind();
  void unbind();
  void fill(bool notify);

private:
  void created(TObject* object);
  void changed(TObject* object, TObject* oldValues);
  void destroyed(TObject* object);
  void catalogDestroyed(TObject* sender, const TIvcNotification& notification);

  TIvaCatalog* catalog_;
  TIvcInstanceMonitor monitor_;
  TIvcSubscriptionId catalogSubscription_;
  IntrusivePtr<TIvcScriptPredicate> predicate_;
  // A dynamic reference's filter class: objects of other classes are no items.
  TClass filterClass_ = nullptr;
  bool refuseAll_ = false;
};

} // namespace Ivra
