/*
 * Registers the tree control and its nodes with the metadata catalogue, under one unit name. Each
 * RegisterMetadata passes the catalogue a function that describes the attributes of its class, so
 * a member left out of that function is not described here. Containment of a node is worked out
 * from its tree alone.
 */
#include "Frameworks/Presentation/Classes/Trees.h"

#include "Frameworks/Presentation/Classes/Describe.h"
#include "Frameworks/Presentation/Classes/Icons.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.Presentation.Trees";

using namespace PresentationDescribe;
using TRegister = TIvcMetadataClass::TRegisterMethod;

void treeAttributes(TIvcMetadataClass& cls) {
  Link(cls, "SelectedNode", &TIvpTree::SelectedNode);
  Field(cls, "Ordered", &TIvpTree::Ordered);
}

void nodeAttributes(TIvcMetadataClass& cls) {
  // A root node has a tree but a null Parent, so only Tree is required.
  Reference(cls, "Tree", &TIvpTreeNode::Tree, TIvcReferenceKind::OwnerSide, Presence::Required);
  Reference(cls, "Parent", &TIvpTreeNode::Parent, TIvcReferenceKind::OwnerSide, Presence::Optional);
  Field(cls, "Caption", &TIvpTreeNode::Caption);
  Link(cls, "Icon", &TIvpTreeNode::Icon);
  Field(cls, "Color", &TIvpTreeNode::Color);
  Field(cls, "Highlighted", &TIvpTreeNode::Highlighted);
  Field(cls, "Expanded", &TIvpTreeNode::Expanded);
  Field(cls, "Order", &TIvpTreeNode::Order);
}

} // namespace

IVRA_DEFINE_CLASS(TIvpTree, TIvpControl, kUnit);
IVRA_DEFINE_CLASS(TIvpTreeNode, TIvpObject, kUnit);

bool TIvpTreeNode::IsDescendantOf(const TIvpObject* container) const {
  // Parent is not consulted. A null container, or a node without a tree, gives false.
  return Tree && container && (container == Tree || Tree->IsDescendantOf(container));
}

void TIvpTree::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpTree>(catalogue, TRegister::bind<&treeAttributes>());
}

void TIvpTreeNode::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpTreeNode>(catalogue, TRegister::bind<&nodeAttributes>());
}

} // namespace Ivra
