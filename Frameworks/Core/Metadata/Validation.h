// The validation tree: the messages that validating instances produced, one
// per instance and attribute, as a store client keeps them and a form prints
// them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Frameworks/Core/Containers/AvlTrees.h"
#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"

namespace Ivra {

class TIvcMetadataAttribute;

struct TIvcMetadataValidationMessage {
  TObject* Instance = nullptr;
  const TIvcMetadataAttribute* Attribute = nullptr;
  std::string Text;
  TIvcDataContainer Value;  // the attribute value that was validated
};

class TIvcMetadataValidationTreeNode : public TIvcAvlTreeNode {
  IVRA_CLASS(TIvcMetadataValidationTreeNode)

  TIvcMetadataValidationMessage Message;
};

// Messages keyed by (instance, attribute), both by unsigned address.
class TIvcMetadataValidationTree : public TIvcAvlTree {
  IVRA_CLASS(TIvcMetadataValidationTree)

  // kind: 1 added, 2 changed, 3 removed. The message is valid during the call.
  using TOnChange = Delegate<void(TIvcMetadataValidationTree& tree, const TIvcMetadataValidationMessage& message,
                                  TIvcInstanceState kind)>;

  TIvcMetadataValidationTree(TObject* container, TOnChange onChange) : Container(container), OnChange(onChange) {}

  // An empty text removes the message of (instance, attribute); any other
  // adds it, or replaces one whose text or value differs. An unchanged
  // message reports nothing.
  void SetMessage(const TIvcMetadataValidationMessage& message);
  // Removes every message of the instance, the last first.
  void RemoveInstance(TObject* instance);
  // The first maxCount messages in key order, one a line ("\n\r" between
  // them), then "... (n)" for the n not shown; no line break at the end.
  [[nodiscard]] std::string FormatMessages(std::int32_t maxCount) const;

  [[nodiscard]] std::size_t MessageCount() const noexcept { return Count(); }
  [[nodiscard]] const TIvcMetadataValidationMessage* FindMessage(const TObject* instance,
                                                                 const TIvcMetadataAttribute* attribute) const;

  // Key: a pointer to a TKey.
  struct TKey {
    const void* Instance;
    const void* Attribute;
  };
  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override;
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override;

  TObject* Container;  // the client that validates
  TOnChange OnChange;

private:
  void changed(const TIvcMetadataValidationMessage& message, TIvcInstanceState kind);
};

} // namespace Ivra
