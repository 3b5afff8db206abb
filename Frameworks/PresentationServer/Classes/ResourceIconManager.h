// The root application's cache of the icons kept in the program's own
// resources, each plain or with the "modified" overlay merged in. Every
// caller asking for one (name, modified) pair gets the same presentation icon
// and never deletes it: the cache deletes them all when it goes. An icon made
// inside a change block that is then cancelled goes with the block; the cache
// forgets it and makes it again when next asked.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Frameworks/Core/Containers/AvlTrees.h"

namespace Ivra {

class TIvcStorage;
class TIvcStorageAbstractClient;
class TIvpIcon;
enum class TIvcStorageCommitPhase : std::uint8_t;

inline constexpr std::string_view kIvsModifiedOverlayResource = "Ivra.PresentationServer.Common.Modified";

class TIvsResourceIconManager : public TIvcAvlTree {
  IVRA_CLASS(TIvsResourceIconManager)

  struct TKey {
    std::string Name;
    bool Modified = false;
  };

  class TNode : public TIvcAvlTreeNode {
    IVRA_CLASS(TNode)
    TKey Key;
    TIvpIcon* Icon = nullptr;  // stored in the presentation store
    // Made since the last commit: the store may still drop it with a
    // cancelled block.
    bool Pending = true;
  };

  // Loads the overlay; without its resource the manager cannot be made.
  explicit TIvsResourceIconManager(TIvcStorageAbstractClient& presentationClient);
  ~TIvsResourceIconManager() override;

  // Call inside a presentation change block. A name with no resource, or an
  // empty one, raises and caches nothing.
  TIvpIcon* GetIcon(std::string_view name, bool modified);

  // Unmodified first; then names compared folding ASCII letters only, a
  // prefix before the longer name.
  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override;
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override;
  std::int64_t ReleaseNode(TIvcAvlTreeNode* node, void* data, bool& remove) override;

private:
  // Whether a node's icon is (still) in the store. A cancelled block's
  // objects stay allocated until the store's next commit has ended, so the
  // question is safe for a pending icon until then; every commit settles the
  // pending nodes before that.
  [[nodiscard]] bool stored(const TNode& node) const;
  // Forgets the pending icons the store no longer holds; confirms the rest
  // when asked.
  void settle(bool confirm);
  // Forgets every pending icon without asking the store: a failed commit has
  // freed what it made before it ends.
  void forgetPending();
  void committing(TIvcStorage& storage, TIvcStorageCommitPhase phase, bool succeeded);

  TIvcStorageAbstractClient* presentationClient_;
  std::unique_ptr<TIvpIcon> overlay_;  // never stored
};

} // namespace Ivra
