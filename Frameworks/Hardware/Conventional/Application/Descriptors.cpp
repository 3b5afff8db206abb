/*
 * Fills and searches the descriptor and class-key lists: each Add refuses an entry related by
 * descent to one already held, then takes ownership and sets the back pointer, and each Find is a
 * linear scan by class.
 */
#include "Frameworks/Hardware/Conventional/Application/Descriptors.h"

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra::Conventional {
namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Application.Descriptors";

// Whether two classes lie on one line of descent.
bool related(TClass a, TClass b) { return a->inheritsFrom(b) || b->inheritsFrom(a); }
} // namespace

IVRA_DEFINE_CLASS(TIvhDescriptor, TObject, "Ivra.Hardware.Application.Descriptors");
IVRA_DEFINE_CLASS(TIvhDescriptorList, TIvcAvlTreeNode, "Ivra.Hardware.Application.Descriptors");
IVRA_DEFINE_CLASS(TIvhDescriptorClassKey, TObject, "Ivra.Hardware.Application.Descriptors");
IVRA_DEFINE_CLASS(TIvhDescriptorClassKeyList, TObject, "Ivra.Hardware.Application.Descriptors");
IVRA_DEFINE_CLASS(TIvhDescriptorClassList, TIvhDescriptorList, "Ivra.Hardware.Application.Descriptors");

TIvhDescriptor& TIvhDescriptorList::Add(std::unique_ptr<TIvhDescriptor> descriptor) {
  IVC_ASSERT(descriptor != nullptr);
  for (const auto& held : Descriptors) IVC_ASSERT(!related(held->classType(), descriptor->classType()));
  descriptor->List = this;
  Descriptors.push_back(std::move(descriptor));
  // The reference outlives later growth of the vector, which moves the owning pointers and not the
  // descriptors.
  return *Descriptors.back();
}

// Here cls is the ancestor side: asking for a base class finds a descriptor of a derived one.
TIvhDescriptor* TIvhDescriptorList::Find(TClass cls) const {
  for (const auto& descriptor : Descriptors)
    if (descriptor->inheritsFrom(cls)) return descriptor.get();
  return nullptr;
}

TIvhDescriptorClassKey& TIvhDescriptorClassKeyList::Add(std::unique_ptr<TIvhDescriptorClassKey> key) {
  IVC_ASSERT(key != nullptr && key->Class != nullptr);
  for (const auto& held : Keys) IVC_ASSERT(!related(held->Class, key->Class));
  key->KeyList = this;
  Keys.push_back(std::move(key));
  return *Keys.back();
}

// The reverse direction: a key for a base class answers for its descendants, and a null cls
// matches no key.
TIvhDescriptorClassKey* TIvhDescriptorClassKeyList::Find(TClass cls) const {
  for (const auto& key : Keys)
    if (cls && cls->inheritsFrom(key->Class)) return key.get();
  return nullptr;
}

} // namespace Ivra::Conventional
