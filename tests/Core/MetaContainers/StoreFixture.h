// Stored classes for the store tests: an item with a value of every sort the
// store treats differently (ordinary, volatile, varying) and one reference
// of each kind, a subclass of it, and the core's users.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/MetaContainers/Storage.h"

namespace Ivra::Testing {

class Item : public TObject {
  IVRA_CLASS(Item)

  Item() = default;
  explicit Item(std::string name, std::int32_t value = 0) : Name(std::move(name)), Value(value) {}
  std::string ToString() const override { return Name; }

  std::string Name;
  std::int32_t Value = 0;      // validated: must not be negative
  std::string Note;            // volatile: change level 1
  Item* Ref = nullptr;         // kind 0: blocks the deletion of its target
  Item* Link = nullptr;        // kind 1: cleared when its target goes
  Item* Owner = nullptr;       // kind 2: the holder goes with its target
  Item* Part = nullptr;        // kind 3: goes with the holder; blocks its own deletion
  Item* Child = nullptr;       // kind 4: goes with the holder; cleared when it goes
  TIvcDataContainer Extra;     // varying: an object held here is a link
};

class Gadget : public Item {
  IVRA_CLASS(Gadget)
  using Item::Item;
};

// A prepared catalogue describing Item, Gadget and the core's classes.
std::unique_ptr<TIvcMetadataCatalogue> makeCatalogue();

const TIvcMetadataAttribute& attribute(const TIvcMetadataCatalogue& catalogue, std::string_view name);

// A stored value of a snapshot, by attribute name.
const TIvcDataContainer& snapshotValue(const TObject* snapshot, std::string_view name);

// What a client's subscribers were told, in order.
struct Told {
  TObject* Instance;
  TIvcInstanceState State;
  std::uint8_t Source;
  std::uint8_t Implicit;
  TObject* OldValues;
};

// Subscribes to every state of every object of a class through a client's
// notifier, for the sources given.
class Recorder {
public:
  Recorder(TIvcStorageAbstractClient& client, TIvcNotificationSources sources, TClass cls = &Item::classRecord);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  std::vector<Told> told;
  // Run for each notification after it was recorded; may be unset.
  Delegate<void(const TIvcNotification&)> onNotify;

private:
  void handle(TObject* sender, const TIvcNotification& notification);

  TIvcNotifier* notifier_;
  TIvcSubscriptionId ids_[3];
};

} // namespace Ivra::Testing
