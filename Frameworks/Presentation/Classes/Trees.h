// A tree control and its nodes. Nodes are ordered by Order among their
// siblings; the renderer writes the node the user selects into SelectedNode.
#pragma once

#include <cstdint>
#include <string>

#include "Frameworks/Presentation/Classes/Definitions.h"

namespace Ivra {

class TIvpIcon;
class TIvpTreeNode;

class TIvpTree : public TIvpControl {
  IVRA_CLASS(TIvpTree)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpTreeNode* SelectedNode = nullptr;
  bool Ordered = false;
};

class TIvpTreeNode : public TIvpObject {
  IVRA_CLASS(TIvpTreeNode)

  TIvpTreeNode() = default;
  // `parent` is null for a root node.
  TIvpTreeNode(TIvpTree* tree, TIvpTreeNode* parent) : Tree(tree), Parent(parent) {}

  // True when `container` is the node's Tree or the Tree lies inside it.
  [[nodiscard]] bool IsDescendantOf(const TIvpObject* container) const override;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpTree* Tree = nullptr;
  TIvpTreeNode* Parent = nullptr;
  std::string Caption;
  TIvpIcon* Icon = nullptr;
  std::uint32_t Color = 0xFFFFFFu;
  bool Highlighted = false;
  bool Expanded = false;
  std::int32_t Order = 0;
};

} // namespace Ivra
