// The conventional hardware model's descriptor registry: descriptors are
// small objects that describe the behaviour of a class of equipment, kept in
// lists; class keys tie a list to one class and its descendants, and at most
// one key stands on any line of descent.
//
// The conventional model lives in its own namespace: its state classes share
// their names with the native model's stored states, from which they differ.
#pragma once

#include <memory>
#include <vector>

#include "Frameworks/Core/Containers/AvlTrees.h"
#include "Frameworks/Core/Rtl/Classes.h"

namespace Ivra::Conventional {

class TIvhDescriptorList;
class TIvhDescriptorClassKeyList;

class TIvhDescriptor : public TObject {
  IVRA_CLASS(TIvhDescriptor)
  TIvhDescriptor() = default;

  TIvhDescriptorList* List = nullptr;
};

// Owns its descriptors. No two descriptors of one list lie on one line of
// descent, so a lookup by class finds at most one.
class TIvhDescriptorList : public TIvcAvlTreeNode {
  IVRA_CLASS(TIvhDescriptorList)
  TIvhDescriptorList() = default;

  // Asserts that no descriptor of the list descends from the new one's class
  // or is of an ancestor of it; answers the descriptor.
  TIvhDescriptor& Add(std::unique_ptr<TIvhDescriptor> descriptor);
  // The first descriptor whose class is `cls` or descends from it; null when none.
  [[nodiscard]] TIvhDescriptor* Find(TClass cls) const;

  std::vector<std::unique_ptr<TIvhDescriptor>> Descriptors;
};

class TIvhDescriptorClassKey : public TObject {
  IVRA_CLASS(TIvhDescriptorClassKey)
  explicit TIvhDescriptorClassKey(TClass cls) : Class(cls) {}

  TClass Class;
  TIvhDescriptorClassKeyList* KeyList = nullptr;
};

class TIvhDescriptorClassKeyList : public TObject {
  IVRA_CLASS(TIvhDescriptorClassKeyList)
  TIvhDescriptorClassKeyList() = default;

  // Asserts that the key has a class and that no key already held is for an
  // ancestor or a descendant of it; answers the key.
  TIvhDescriptorClassKey& Add(std::unique_ptr<TIvhDescriptorClassKey> key);
  // The key whose class is `cls` or an ancestor of it; null when none.
  [[nodiscard]] TIvhDescriptorClassKey* Find(TClass cls) const;

  std::vector<std::unique_ptr<TIvhDescriptorClassKey>> Keys;
};

class TIvhDescriptorClassKey;

// The descriptor list a key owns.
class TIvhDescriptorClassList : public TIvhDescriptorList {
  IVRA_CLASS(TIvhDescriptorClassList)
  explicit TIvhDescriptorClassList(TIvhDescriptorClassKey* key) : Key(key) {}

  TIvhDescriptorClassKey* Key;
};

} // namespace Ivra::Conventional
