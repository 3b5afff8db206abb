/*
 * Caches one presentation icon per name and modified flag in a tree ordered by CompareKey. On a
 * miss the tree calls CreateNode, which loads the resource, merges the overlay if asked and
 * inserts the icon into the store. A new node stays pending until the commit handler confirms or
 * forgets it. Removal goes through ReleaseNode, which deletes the icon only if it still counts as
 * stored.
 */
#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"

#include <algorithm>
#include <vector>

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
    // Compared as unsigned bytes: a UTF-8 lead byte such as 0xC3 would be negative where char is
    // signed and sort before the letters.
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
      overlay_(std::make_unique<TIvpIcon>(TIvcResourceModule::Program(), kIvsModifiedOverlayResource)) {
  presentationClient_->Storage()->AddCommittingHandler(
      TIvcStorageCommittingEvent::bind<&TIvsResourceIconManager::committing>(this));
}

TIvsResourceIconManager::~TIvsResourceIconManager() {
  // The handler comes off first, so no commit can call into a manager that is being torn down.
  if (TIvcStorage* storage = presentationClient_->Storage())
    storage->RemoveCommittingHandler(TIvcStorageCommittingEvent::bind<&TIvsResourceIconManager::committing>(this));
  overlay_.reset();
  // Emptied here and not left to the base destructor, from which the ReleaseNode override could no
  // longer be reached.
  Clear();
}

TIvpIcon* TIvsResourceIconManager::GetIcon(std::string_view name, bool modified) {
  const TKey key{std::string(name), modified};
  // A node whose icon left with a cancelled block is stale. Its pointer is nulled before removal,
  // so ReleaseNode deletes nothing, and FindOrAdd then makes a fresh icon.
  if (auto* node = static_cast<TNode*>(Find(&key)); node && !stored(*node)) {
    node->Icon = nullptr;
    (void)Remove(&key);
  }
  bool created = false;
  return static_cast<TNode*>(FindOrAdd(&key, 1, created))->Icon;
}

bool TIvsResourceIconManager::stored(const TNode& node) const {
  return node.Icon && (!node.Pending || presentationClient_->Contains(node.Icon));
}

void TIvsResourceIconManager::settle(bool confirm) {
  // Keys are copied and removed after the walk, so the tree does not change under the enumerator.
  std::vector<TKey> gone;
  TIvcAvlTreeEnumerationClass walk(*this);
  walk.Reset(false);
  while (walk.MoveNext()) {
    auto* node = static_cast<TNode*>(walk.Current());
    if (!node->Pending) continue;
    if (!stored(*node)) {
      node->Icon = nullptr;
      gone.push_back(node->Key);
    } else if (confirm) {
      node->Pending = false;
    }
  }
  for (const TKey& key : gone) (void)Remove(&key);
}

void TIvsResourceIconManager::forgetPending() {
  std::vector<TKey> gone;
  TIvcAvlTreeEnumerationClass walk(*this);
  walk.Reset(false);
  while (walk.MoveNext()) {
    auto* node = static_cast<TNode*>(walk.Current());
    if (!node->Pending) continue;
    // With a null icon, stored() returns false before it asks the store, so ReleaseNode never
    // passes on the old pointer.
    node->Icon = nullptr;
    gone.push_back(node->Key);
  }
  for (const TKey& key : gone) (void)Remove(&key);
}

void TIvsResourceIconManager::committing(TIvcStorage&, TIvcStorageCommitPhase phase, bool succeeded) {
  // At the start the icons of a block cancelled earlier are still allocated
  // and no longer stored: they go. This commit's own icons are confirmed only
  // at its end, as a failed commit takes them out again (and has freed them
  // by then: they are not asked about).
  if (phase == TIvcStorageCommitPhase::ivcStorageCommitStarted)
    settle(false);
  else if (phase == TIvcStorageCommitPhase::ivcStorageCommitCompleted && succeeded)
    settle(true);
  else if (phase == TIvcStorageCommitPhase::ivcStorageCommitCompleted)
    forgetPending();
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
  // The icon is held locally until the insert, so a failed load or overlay leaves nothing in the
  // store.
  auto icon = std::make_unique<TIvpIcon>(TIvcResourceModule::Program(), node->Key.Name);
  if (node->Key.Modified) (void)icon->ApplyOverlay(*overlay_);
  node->Icon = icon.get();
  presentationClient_->Insert(icon.release());
  return node;
}

std::int64_t TIvsResourceIconManager::ReleaseNode(TIvcAvlTreeNode* node, void*, bool& remove) {
  remove = true;
  if (auto* own = static_cast<TNode*>(node); stored(*own)) presentationClient_->Delete(own->Icon);
  return 1;
}

} // namespace Ivra
