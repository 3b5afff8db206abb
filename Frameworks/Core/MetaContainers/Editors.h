// The exclusive integer editor: offers for an integer attribute only the
// values of a range that no sibling instance uses (a grid column's row and
// column indexes, a bus id). Siblings are followed through an instance
// monitor as they are created, changed and deleted.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>

#include "Frameworks/Core/Containers/ObjectAvlTrees.h"
#include "Frameworks/Core/Metadata/LookupEditors.h"

namespace Ivra {

class TIvcMetadataAttribute;

class TIvcEditorIntegerAttributeExclusive : public TIvcEditorIntegerLine {
  IVRA_CLASS(TIvcEditorIntegerAttributeExclusive)

  // An editor on `instance`; a null siblingClass means the instance's class.
  // Use Create (or a subclass's factory): the siblings are visited only once
  // the object is whole, as IsSibling is virtual.
  TIvcEditorIntegerAttributeExclusive(TObject* client, TObject* instance, const TIvcMetadataAttribute& attribute,
                                      std::int32_t min, std::int32_t max, TClass siblingClass,
                                      TIvcDataAccessorClass valueType, bool monitorChanges = false);
  ~TIvcEditorIntegerAttributeExclusive() override;

  template <class T = TIvcEditorIntegerAttributeExclusive, class... Args>
  [[nodiscard]] static IntrusivePtr<T> Create(Args&&... args) {
    IntrusivePtr<T> editor(new T(std::forward<Args>(args)...));
    editor->Start();
    return editor;
  }

  // Whether another instance of the sibling class competes for the values.
  [[nodiscard]] virtual bool IsSibling(TObject* instance);

  void Detach() override;
  // The line back to [Min, Max], then every instance visited again.
  void Reload(TObject* oldValues) override;

  // How many siblings use the value now (0 for a free one).
  [[nodiscard]] std::int32_t UsersOf(std::int32_t value) const;

  const TIvcMetadataAttribute* const Attribute;
  const std::int32_t Min;
  const std::int32_t Max;
  TIvcObjectAvlTree Siblings{&TObject::classRecord, false};

protected:
  void Start();
  // The attribute's value in an instance, or in the old values of a change.
  [[nodiscard]] std::int32_t ValueOf(TObject* instanceOrOldValues) const;

private:
  void visitAll();
  void created(TObject* instance);
  void changed(TObject* instance, TObject* oldValues);
  void destroyed(TObject* instance);
  void use(TObject* sibling, std::int32_t value);
  void release(TObject* sibling);
  [[nodiscard]] bool inRange(std::int32_t value) const noexcept { return value >= Min && value <= Max; }

  TClass siblingClass_;
  TIvcInstanceMonitor monitor_;
  // Each sibling's value as last seen, and how many siblings hold each value:
  // a value returns to the line only when its last user lets it go.
  std::unordered_map<TObject*, std::int32_t> siblingValues_;
  std::map<std::int32_t, std::int32_t> users_;
};

} // namespace Ivra
