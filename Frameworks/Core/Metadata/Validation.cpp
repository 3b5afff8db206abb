/*
 * Keeps at most one validation message per instance and attribute in an AVL tree and prints them
 * as text. SetMessage adds, updates or removes a message and RemoveInstance clears a whole
 * instance; both report each actual change through OnChange. The key order, instance first and
 * attribute second, keeps one instance's messages adjacent, which RemoveInstance relies on. Nodes
 * hold plain pointers to instances and attributes, and FormatMessages dereferences them, so
 * messages must be removed before their instance dies.
 */
#include "Frameworks/Core/Metadata/Validation.h"

#include <vector>

#include <fmt/format.h>

#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Visualizers.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.Core.Metadata";

int compareAddresses(const void* a, const void* b) {
  // Compared as integers, giving -1, 0 or 1; a subtraction could not fit the full address range
  // into an int.
  const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
  return (x > y) - (x < y);
}

} // namespace

IVRA_DEFINE_CLASS(TIvcMetadataValidationTreeNode, TIvcAvlTreeNode, kUnit);
IVRA_DEFINE_CLASS(TIvcMetadataValidationTree, TIvcAvlTree, kUnit);

int TIvcMetadataValidationTree::CompareKey(const void* key, const TIvcAvlTreeNode* node) const {
  const auto& k = *static_cast<const TKey*>(key);
  const auto& m = static_cast<const TIvcMetadataValidationTreeNode*>(node)->Message;
  if (const int c = compareAddresses(k.Instance, m.Instance)) return c;
  return compareAddresses(k.Attribute, m.Attribute);
}

std::unique_ptr<TIvcAvlTreeNode> TIvcMetadataValidationTree::CreateNode(const void*, void* data) {
  auto node = MakeNode<TIvcMetadataValidationTreeNode>();
  // The key is ignored because the message carries both of its parts; SetMessage builds the key
  // from this same message, so the node lands where CompareKey expects it.
  node->Message = *static_cast<const TIvcMetadataValidationMessage*>(data);
  return node;
}

void TIvcMetadataValidationTree::changed(const TIvcMetadataValidationMessage& message, TIvcInstanceState kind) {
  if (OnChange) OnChange(*this, message, kind);
}

const TIvcMetadataValidationMessage* TIvcMetadataValidationTree::FindMessage(
    const TObject* instance, const TIvcMetadataAttribute* attribute) const {
  const TKey key{instance, attribute};
  const auto* node = static_cast<const TIvcMetadataValidationTreeNode*>(Find(&key));
  return node ? &node->Message : nullptr;
}

void TIvcMetadataValidationTree::SetMessage(const TIvcMetadataValidationMessage& message) {
  const TKey key{message.Instance, message.Attribute};
  auto* node = static_cast<TIvcMetadataValidationTreeNode*>(Find(&key));
  if (message.Text.empty()) {
    if (!node) return;
    // Extract hands the node over instead of destroying it, so the message outlives its place in
    // the tree until the handler returns.
    std::unique_ptr<TIvcAvlTreeNode> removed;
    Extract(&key, removed);
    changed(static_cast<TIvcMetadataValidationTreeNode*>(removed.get())->Message, TIvcInstanceState::ivcInstanceDestroyed);
    return;
  }
  if (!node) {
    // The cast only satisfies the untyped parameter: CreateNode reads the message as const and
    // copies it.
    Add(&key, const_cast<TIvcMetadataValidationMessage*>(&message));
    changed(static_cast<TIvcMetadataValidationTreeNode*>(Find(&key))->Message, TIvcInstanceState::ivcInstanceCreated);
    return;
  }
  // The value is part of what the user reads, so a value changed only in
  // letter case is a change too.
  if (node->Message.Text == message.Text && ValuesIdentical(node->Message.Value, message.Value)) return;
  // Only text and value are overwritten. Instance and Attribute form the key, and changing them in
  // place would break the tree's order.
  node->Message.Text = message.Text;
  node->Message.Value = message.Value;
  changed(node->Message, TIvcInstanceState::ivcInstanceChanged);
}

void TIvcMetadataValidationTree::RemoveInstance(TObject* instance) {
  std::vector<const TIvcMetadataAttribute*> attributes;
  // Null is the lowest attribute address, so the walk starts at the instance's first message. Keys
  // are collected first because extracting nodes would change the tree under the enumerator.
  const TKey first{instance, nullptr};
  for (auto walk = TIvcAvlTreeEnumerationClass::CreateFrom(*this, &first, true, false); walk->MoveNext();) {
    const auto& message = static_cast<const TIvcMetadataValidationTreeNode*>(walk->Current())->Message;
    if (message.Instance != instance) break;
    attributes.push_back(message.Attribute);
  }
  for (auto attribute = attributes.rbegin(); attribute != attributes.rend(); ++attribute) {
    const TKey key{instance, *attribute};
    std::unique_ptr<TIvcAvlTreeNode> removed;
    Extract(&key, removed);
    changed(static_cast<TIvcMetadataValidationTreeNode*>(removed.get())->Message, TIvcInstanceState::ivcInstanceDestroyed);
  }
}

std::string TIvcMetadataValidationTree::FormatMessages(std::int32_t maxCount) const {
  std::string text;
  std::int32_t shown = 0;
  // The limit is tested before MoveNext, so a maxCount of zero or less prints no message, only the
  // remaining count.
  for (auto walk = GetEnumerator(); shown < maxCount && walk->MoveNext(); ++shown) {
    const auto& message = static_cast<const TIvcMetadataValidationTreeNode*>(walk->Current())->Message;
    const TIvcMetadataAttribute& attribute = *message.Attribute;
    const TIvcMetadataClass* cls =
        attribute.Owner().Catalogue().FindMetadataByInstanceClass(message.Instance->classType());
    text += cls ? cls->Caption : std::string(message.Instance->className());
    const std::string instanceText = message.Instance->ToString();
    // The instance's text is added only when it says more than the class name.
    if (!instanceText.empty() && instanceText != message.Instance->className()) text += "[" + instanceText + "]";
    text += ".";
    text += attribute.Caption;
    // The visualizer rewrites its argument, so it gets a copy and the stored value stays
    // comparable in SetMessage.
    TIvcDataContainer display = message.Value;
    attribute.Visualizer().ToText(display);
    const std::string value = display.ToText(TIvcTextMode::Display);
    if (!value.empty()) text += "[" + value + "]";
    text += ": ";
    text += message.Text;
    text += "\n\r";
  }
  // With 5 messages and a maxCount of 3, this adds "... (2)".
  if (Count() > static_cast<std::size_t>(std::max(shown, 0)))
    text += fmt::format("... ({})\n\r", Count() - static_cast<std::size_t>(std::max(shown, 0)));
  // Every piece ends in the two characters "\n\r", so cutting two removes exactly the last break.
  if (!text.empty()) text.resize(text.size() - 2);
  return text;
}

} // namespace Ivra
