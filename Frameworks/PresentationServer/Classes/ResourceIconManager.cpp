#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"

#include <algorithm>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Resources.h"
#include "Frameworks/Presentation/Classes/Icons.h"

namespace Ivra {
namespace {
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// By UTF-8 byte, which orders as the code points; only ASCII letters fold.
int compareNames(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(upper(a[i]));
    const auto y = static_cast<unsigned char>(upper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
} // namespace

IVRA_DEFINE_CLASS(TIvsResourceIconManager, TIvcAvlTree, "Ivra.PresentationServer.ResourceIconManager");
constinit const ClassRecord TIvsResourceIconManager::TNode::classRecord{
    "TIvsResourceIconManager.TNode", "Ivra.PresentationServer.ResourceIconManager", &TIvcAvlTreeNode::classRecord,
    classFactory<TIvsResourceIconManager::TNode>()};

TIvsResourceIconManager::TIvsResourceIconManager(TIvcStorageAbstractClient& presentationClient)
    : presentationClient_(&presentationClient),
      overlay_(std::make_unique<TIvpIcon>(TIvcResourceModule::Program(), kIvsModifiedOverlayResource)) {}

TIvsResourceIconManager::~TIvsResourceIconManager() {
  overlay_.reset();
  Clear();
}

TIvpIcon* TIvsResourceIconManager::GetIcon(std::string_view name, bool modified) {
  const TKey key{std::string(name), modified};
  bool created = false;
  return static_cast<TNode*>(FindOrAdd(&key, 1, created))->Icon;
}

int TIvsResourceIconManager::CompareKey(const void* key, const TIvcAvlTreeNode* node) const {
  const auto& a = *static_cast<const TKey*>(key);
  const auto& b = static_cast<const TNode*>(node)->Key;
  if (a.Modified != b.Modified) return a.Modified ? 1 : -1;
  return compareNames(a.Name, b.Name);
}

std::unique_ptr<TIvcAvlTreeNode> TIvsResourceIconManager::CreateNode(const void* key, void*) {
  auto node = std::make_unique<TNode>();
  node->Key = *static_cast<const TKey*>(key);
  auto icon = std::make_unique<TIvpIcon>(TIvcResourceModule::Program(), node->Key.Name);
  if (node->Key.Modified) (void)icon->ApplyOverlay(*overlay_);
  node->Icon = icon.get();
  presentationClient_->Insert(icon.release());
  return node;
}

std::int64_t TIvsResourceIconManager::ReleaseNode(TIvcAvlTreeNode* node, void*, bool& remove) {
  remove = true;
  presentationClient_->Delete(static_cast<TNode*>(node)->Icon);
  return 1;
}

} // namespace Ivra
