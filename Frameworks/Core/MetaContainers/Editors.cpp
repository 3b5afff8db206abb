#include "Frameworks/Core/MetaContainers/Editors.h"

#include "Frameworks/Core/Metadata/Metadata.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.MetaContainers.Editors";
}

IVRA_DEFINE_CLASS(TIvcEditorIntegerAttributeExclusive, TIvcEditorIntegerLine, "Ivra.Core.MetaContainers.Editors");

TIvcEditorIntegerAttributeExclusive::TIvcEditorIntegerAttributeExclusive(
    TObject* client, TObject* instance, const TIvcMetadataAttribute& attribute, std::int32_t min, std::int32_t max,
    TClass siblingClass, TIvcDataAccessorClass valueType, bool monitorChanges)
    : TIvcEditorIntegerLine(min, max, valueType, client, instance, monitorChanges), Attribute(&attribute), Min(min),
      Max(max), siblingClass_(siblingClass ? siblingClass : (instance ? instance->classType() : nullptr)) {
  IVC_ASSERT(siblingClass_ != nullptr);
}

TIvcEditorIntegerAttributeExclusive::~TIvcEditorIntegerAttributeExclusive() { monitor_.Finalize(); }

void TIvcEditorIntegerAttributeExclusive::Start() {
  if (!Container()) return;
  monitor_.Init(Container(), siblingClass_, ivcSourceOwnClient | ivcSourceOtherClients);
  using Self = TIvcEditorIntegerAttributeExclusive;
  monitor_.SetOnCreated(TIvcInstanceMonitor::TInstanceEvent::bind<&Self::created>(this));
  monitor_.SetOnChanged(TIvcInstanceMonitor::TChangeEvent::bind<&Self::changed>(this));
  monitor_.SetOnDestroyed(TIvcInstanceMonitor::TInstanceEvent::bind<&Self::destroyed>(this));
  visitAll();
}

bool TIvcEditorIntegerAttributeExclusive::IsSibling(TObject*) { return true; }

std::int32_t TIvcEditorIntegerAttributeExclusive::ValueOf(TObject* object) const {
  TIvcDataContainer value;
  if (const auto* snapshot = dynamic_cast<const TIvcMetadataSnapshot*>(object))
    value = snapshot->GetValue(*Attribute);
  else
    Attribute->GetValue(Container(), object, value);
  return static_cast<std::int32_t>(value.AsInteger());
}

std::int32_t TIvcEditorIntegerAttributeExclusive::UsersOf(std::int32_t value) const {
  const auto found = users_.find(value);
  return found == users_.end() ? 0 : found->second;
}

void TIvcEditorIntegerAttributeExclusive::visitAll() {
  const auto keep = KeepAlive();
  BeginUpdate();
  try {
    monitor_.EnumerateExisting();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// A sibling is one user of one value, however often it is seen: the editor
// made inside the block that creates a sibling finds it stored and then
// hears of its creation at the close.
void TIvcEditorIntegerAttributeExclusive::use(TObject* sibling, std::int32_t value) {
  if (const auto known = siblingValues_.find(sibling); known != siblingValues_.end()) {
    if (known->second == value) return;
    release(sibling);
  }
  Siblings.Add(sibling);
  siblingValues_[sibling] = value;
  if (users_[value]++ == 0 && inRange(value)) Line().Exclude(value, value);
}

void TIvcEditorIntegerAttributeExclusive::release(TObject* sibling) {
  const auto found = siblingValues_.find(sibling);
  if (found == siblingValues_.end()) return;
  const std::int32_t value = found->second;
  siblingValues_.erase(found);
  Siblings.Remove(sibling);
  const auto count = users_.find(value);
  if (--count->second > 0) return;
  users_.erase(count);
  // The line spans every integer; a value outside [Min, Max] was never
  // offered and must not become offered.
  if (inRange(value)) Line().Include(value, value);
}

void TIvcEditorIntegerAttributeExclusive::created(TObject* instance) {
  if (instance == Instance() || !IsSibling(instance)) return;
  use(instance, ValueOf(instance));
}

// Each sibling's value is recorded when it is seen, and a change is compared
// with that record rather than with the notification's old values: an instance
// that has only now become a sibling has nothing on the line to give back.
void TIvcEditorIntegerAttributeExclusive::changed(TObject* instance, TObject*) {
  if (instance == Instance()) return;
  const auto keep = KeepAlive();
  const bool known = siblingValues_.count(instance) != 0;
  if (!IsSibling(instance)) {
    if (known) release(instance);
    return;
  }
  const std::int32_t value = ValueOf(instance);
  if (known && siblingValues_[instance] == value) return;
  BeginUpdate();
  try {
    release(instance);
    use(instance, value);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TIvcEditorIntegerAttributeExclusive::destroyed(TObject* instance) {
  const auto keep = KeepAlive();
  release(instance);
}

void TIvcEditorIntegerAttributeExclusive::Reload(TObject* oldValues) {
  const auto keep = KeepAlive();
  BeginUpdate();
  try {
    TIvcEditorIntegerLine::Reload(oldValues);
    Siblings.Clear();
    siblingValues_.clear();
    users_.clear();
    Line().Include(Min, Max);
    if (monitor_.Info) monitor_.EnumerateExisting();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TIvcEditorIntegerAttributeExclusive::Detach() {
  monitor_.Finalize();
  Siblings.Clear();
  siblingValues_.clear();
  users_.clear();
  TIvcEditorIntegerLine::Detach();
}

} // namespace Ivra
