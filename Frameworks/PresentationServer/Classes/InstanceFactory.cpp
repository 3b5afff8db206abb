/*
 * Builds an object of one class outside the store, or puts defaults into one already stored, by
 * running its restricting editors over it. Start creates the prototype, applies the definitions
 * and passes it to buildEditors, which validates each entry and then listens for modifications. An
 * invalid value is replaced by its editor's default where there is one, and a replacement makes
 * the editors that follow the object look again. The number of entries still invalid decides
 * between Incomplete and Complete. InitializeStored takes the same path on a temporary factory,
 * with defaults written through the client.
 */
#include "Frameworks/PresentationServer/Classes/InstanceFactory.h"

#include <string>

#include "Frameworks/Core/MetaContainers/Info.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Editors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {
constexpr const char* ivraModule = "Ivra.PresentationServer.InstanceFactory";

// Null for a value of another kind, so callers can delete or test the result without checking the
// kind first.
TObject* objectOf(const TIvcDataContainer& value) {
  return value.Kind == TIvcDataKind::Instance ? value.Get<TObject*>() : nullptr;
}

} // namespace

IVRA_DEFINE_CLASS(TIvcInstanceFactory, TObject, "Ivra.PresentationServer.InstanceFactory");

TIvcInstanceFactory::TIvcInstanceFactory(TIvcStorageAbstractClient& client, TClass instanceClass) : client_(&client) {
  TIvcMetaContainerInfo* info = TIvcMetaContainerInfo::Find(&client);
  IVC_ASSERT(info);
  containerInfo_ = info;
  metadata_ = info->GetMetadata(&client, instanceClass);
  definitions_.reserve(4);
}

// Stop frees owned values only along with a prototype the factory still holds. The loop covers the
// rest, such as values added when Start was never called; release and Extract clear Owned, so
// nothing is freed twice.
TIvcInstanceFactory::~TIvcInstanceFactory() {
  Stop();
  // Owned values not handed out with a prototype.
  for (TAttributeDefinition& definition : definitions_)
    if (definition.Owned) delete objectOf(definition.Value);
}

void TIvcInstanceFactory::AddDefinition(const TIvcMetadataAttribute& attribute, const TIvcDataContainer& value,
                                        bool owned) {
  // Checked here rather than when the value is freed, which may be in a destructor.
  IVC_ASSERT(!owned || value.Kind == TIvcDataKind::Instance);
  definitions_.push_back({&attribute, value, owned});
}

TClass TIvcInstanceFactory::InstanceClass() const noexcept { return metadata_ ? metadata_->InstanceClass() : nullptr; }

void TIvcInstanceFactory::Start() {
  if (state_ != TIvcInstanceFactoryState::Idle) return;
  ownedPrototype_ = metadata_->InstanceClass()->create();
  prototype_ = ownedPrototype_.get();
  for (const TAttributeDefinition& definition : definitions_)
    definition.Attribute->Accessor().SetValue(prototype_, definition.Value);
  // Runs before buildEditors takes its snapshot, so what it sets here is part of the values
  // Extract restores.
  metadata_->InitializeInstance(client_, prototype_, 0);
  // A prototype missing a reference it must have can never be completed
  // here: no editor is made for it.
  if (!mandatoryReferencesSet()) {
    // The state is no longer Idle, so another Start does nothing until Stop has been called.
    setState(TIvcInstanceFactoryState::Incomplete);
    return;
  }
  buildEditors();
}

bool TIvcInstanceFactory::mandatoryReferencesSet() const {
  for (const TIvcMetadataAttribute* attribute : metadata_->ReferenceAttributes()) {
    // Optional references and owned parts may be empty; any other reference must hold an object.
    if (attribute->Optional() || attribute->ReferenceKind() == TIvcReferenceKind::OwnedPart) continue;
    TIvcDataContainer value;
    attribute->GetValue(prototype_, value);
    if (!objectOf(value)) return false;
  }
  return true;
}

void TIvcInstanceFactory::buildEditors() {
  // Taken before the first validate, which may already write defaults into the prototype.
  savedCopy_ = metadata_->CreateSnapshot(prototype_);
  for (TIvcMetadataAttribute* attribute : metadata_->Attributes()) {
    IntrusivePtr<TIvcEditor> editor = metadata_->CreateAttributeEditor(*attribute, client_, prototype_);
    if (!editor || !editor->IsRestricting()) continue;
    TAttributeEditor entry;
    entry.Attribute = attribute;
    if (editor->MonitorsInstanceChanges()) entry.WorkingCopy = metadata_->CreateSnapshot(prototype_);
    entry.Editor = std::move(editor);
    editors_.push_back(std::move(entry));
  }
  bool changed = false;
  // The |= does not short-circuit, so every entry is validated even after one has changed.
  for (TAttributeEditor& entry : editors_) changed |= validate(entry);
  if (changed) reevaluate();
  // Attached only after the first pass, so editorModified is not called for the defaults chosen
  // above.
  for (TAttributeEditor& entry : editors_)
    entry.Editor->AddModifyHandler(TIvcEditorModifyEvent::bind<&TIvcInstanceFactory::editorModified>(this));
  updateState();
}

bool TIvcInstanceFactory::validate(TAttributeEditor& entry) {
  TIvcDataContainer value;
  entry.Attribute->GetValue(client_, prototype_, value);
  // The entry's old share leaves the count here and its new one is added at the end. With a count
  // of 2 and this entry invalid, it drops to 1, then returns to 2 if no default exists or stays at
  // 1 if one was applied.
  invalidCount_ -= entry.Invalid ? 1 : 0;
  std::string message;
  entry.Editor->Validate(value, message);
  entry.Invalid = !message.empty();
  bool changed = false;
  TIvcDataContainer fallback;
  if (entry.Invalid && entry.Editor->GetDefaultValue(fallback)) {
    // A stored object is changed through its client; a prototype is written directly, with the
    // default first converted to the attribute's kind unless the attribute is varying.
    if (applyThroughStore_) {
      entry.Attribute->SetValue(client_, prototype_, fallback);
    } else {
      if (!entry.Attribute->IsVarying() && fallback.Kind != entry.Attribute->DataKind())
        IVC_ASSERT(fallback.ConvertTo(entry.Attribute->DataKind()) == TIvcConvertResult::Done);
      entry.Attribute->Accessor().SetValue(prototype_, fallback);
    }
    entry.Invalid = false;
    changed = true;
  }
  invalidCount_ += entry.Invalid ? 1 : 0;
  return changed;
}

// The choices of one attribute may depend on the others: every editor that
// follows the object is told of the values it has not seen, and a value that
// changed starts the walk again.
void TIvcInstanceFactory::reevaluate() {
  reevaluating_ = true;
  // Clears the flag on every way out, including the early return and an exception; left set, it
  // would make editorModified ignore all later edits.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{reevaluating_};
  int changes = 0;
  for (std::size_t i = 0; i < editors_.size(); ++i) {
    TAttributeEditor& entry = editors_[i];
    if (!entry.WorkingCopy) continue;
    // The editor is given the old snapshot to compare with; the new one is taken before validate,
    // so a default applied there still counts as unseen on the next walk.
    entry.Editor->Reload(entry.WorkingCopy.get());
    entry.WorkingCopy = metadata_->CreateSnapshot(prototype_);
    if (!validate(entry)) continue;
    // The fifth change ends the walk, and the entries keep the validity they have at that point.
    if (++changes >= kMaxReevaluationChanges) return;
    // The loop's ++i wraps this value round to 0.
    i = static_cast<std::size_t>(-1);  // from the first editor again
  }
}

void TIvcInstanceFactory::editorModified(TIvcEditor* editor) {
  // Modifications raised during the walk are dropped, since it is already visiting the editors and
  // a nested walk would start over inside it.
  if (reevaluating_) return;
  for (TAttributeEditor& entry : editors_) {
    if (entry.Editor.get() != editor) continue;
    if (validate(entry)) reevaluate();
    break;
  }
  updateState();
}

void TIvcInstanceFactory::updateState() {
  setState(invalidCount_ == 0 ? TIvcInstanceFactoryState::Complete : TIvcInstanceFactoryState::Incomplete);
}

void TIvcInstanceFactory::setState(TIvcInstanceFactoryState state) {
  if (state == state_) return;
  // Stored before the event, so a handler that reads State() sees the new value.
  state_ = state;
  if (OnStateChanged) OnStateChanged(*this);
}

std::unique_ptr<TObject> TIvcInstanceFactory::Extract() {
  if (state_ != TIvcInstanceFactoryState::Complete) return nullptr;
  // Undoes the chosen defaults, and any other change since the snapshot, while savedCopy_ still
  // exists; Stop discards it.
  metadata_->CopyValues(*savedCopy_, prototype_);
  // With ownedPrototype_ emptied, the release inside Stop neither deletes the prototype nor frees
  // the definition values.
  std::unique_ptr<TObject> result = std::move(ownedPrototype_);
  // Its owned definition values go with it now.
  for (TAttributeDefinition& definition : definitions_) definition.Owned = false;
  prototype_ = nullptr;
  Stop();
  return result;
}

void TIvcInstanceFactory::Stop() {
  release();
  setState(TIvcInstanceFactoryState::Idle);
}

void TIvcInstanceFactory::release() {
  // The editors first: they watch the prototype.
  for (TAttributeEditor& entry : editors_)
    entry.Editor->RemoveModifyHandler(TIvcEditorModifyEvent::bind<&TIvcInstanceFactory::editorModified>(this));
  editors_.clear();
  invalidCount_ = 0;
  if (ownedPrototype_) {
    // The prototype goes before the owned values its attributes were set to. Each value is then
    // reset and no longer marked owned, so the destructor does not delete it again.
    ownedPrototype_.reset();
    for (TAttributeDefinition& definition : definitions_) {
      if (!definition.Owned) continue;
      delete objectOf(definition.Value);
      definition.Value.Init();
      definition.Owned = false;
    }
  }
  prototype_ = nullptr;
  savedCopy_.reset();
}

void TIvcInstanceFactory::InitializeStored(TIvcStorageAbstractClient& client, TObject* object) {
  IVC_ASSERT(object);
  TIvcInstanceFactory factory(client, object->classType());
  factory.prototype_ = object;  // not owned: it stays in the store
  // Must be set before buildEditors, whose first validation may already write defaults. As
  // ownedPrototype_ stays null, the temporary factory's destructor drops the editors and leaves
  // the object alone.
  factory.applyThroughStore_ = true;
  factory.buildEditors();
  factory.metadata_->InitializeInstance(&client, object, 1);
}

} // namespace Ivra
