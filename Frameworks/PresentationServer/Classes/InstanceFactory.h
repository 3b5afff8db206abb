// Prepares new domain objects of one class for a store client, two ways:
// - as a prototype builder: a not yet stored object of the class, every
//   attribute whose editor restricts its values checked and given the
//   editor's default where it can be; the factory is complete when every
//   such value is valid, and only then hands the prototype out (Extract);
// - as the initialiser of an object just inserted (InitializeStored): every
//   restricted attribute holding an invalid value gets its editor's default
//   through the store, then the class's initialisation callbacks run.
//
// The values a prototype is handed out with are those it had before any
// default was chosen: the defaults are chosen again, through the store, when
// the stored object is initialised, so they are recorded as its changes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Frameworks/Core/Containers/IntrusivePtr.h"
#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"

namespace Ivra {

class TIvcContainerInfo;
class TIvcEditor;
class TIvcInstanceFactory;
class TIvcMetadataAttribute;
class TIvcMetadataClass;
class TIvcMetadataSnapshot;
class TIvcStorageAbstractClient;

enum class TIvcInstanceFactoryState : std::uint8_t { Idle = 0, Incomplete = 1, Complete = 2 };

using TIvcInstanceFactoryEvent = Delegate<void(TIvcInstanceFactory& factory)>;

class TIvcInstanceFactory : public TObject {
  IVRA_CLASS(TIvcInstanceFactory)

  // A value the owner sets on every prototype before its editors see it.
  struct TAttributeDefinition {
    const TIvcMetadataAttribute* Attribute = nullptr;
    TIvcDataContainer Value;
    // An object the factory frees with a prototype that is never handed out.
    bool Owned = false;
  };

  // A restricted attribute of the prototype.
  struct TAttributeEditor {
    const TIvcMetadataAttribute* Attribute = nullptr;
    IntrusivePtr<TIvcEditor> Editor;
    // The values the editor last saw, for editors that follow the object's changes.
    std::unique_ptr<TIvcMetadataSnapshot> WorkingCopy;
    bool Invalid = false;
  };

  // A re-evaluation stops after this many values changed: defaults that keep
  // invalidating each other would never settle.
  static constexpr int kMaxReevaluationChanges = 5;

  // The client's container must know its classes' metadata.
  TIvcInstanceFactory(TIvcStorageAbstractClient& client, TClass instanceClass);
  // Stops; owned definition values still held are freed.
  ~TIvcInstanceFactory() override;
  TIvcInstanceFactory(const TIvcInstanceFactory&) = delete;
  TIvcInstanceFactory& operator=(const TIvcInstanceFactory&) = delete;

  // Adds a definition (before Start). An owned value must be an object.
  void AddDefinition(const TIvcMetadataAttribute& attribute, const TIvcDataContainer& value, bool owned);

  // Builds the prototype and its editors; nothing unless idle.
  void Start();
  // Only when complete: the prototype, its values as they were before any
  // default was chosen; the factory is stopped. Null otherwise, and nothing
  // changes then.
  [[nodiscard]] std::unique_ptr<TObject> Extract();
  // Lets the prototype and the editors go; back to idle.
  void Stop();

  // The class made; null without metadata.
  [[nodiscard]] TClass InstanceClass() const noexcept;

  // Gives every restricted attribute of the stored object that holds an
  // invalid value its editor's default, through the store, then runs the
  // class's initialisation callbacks (flag 1). Call inside a change block
  // of the client.
  static void InitializeStored(TIvcStorageAbstractClient& client, TObject* object);

  [[nodiscard]] TIvcInstanceFactoryState State() const noexcept { return state_; }
  [[nodiscard]] TObject* Prototype() const noexcept { return prototype_; }
  [[nodiscard]] std::int32_t InvalidCount() const noexcept { return invalidCount_; }
  [[nodiscard]] const std::vector<TAttributeEditor>& Editors() const noexcept { return editors_; }
  [[nodiscard]] const std::vector<TAttributeDefinition>& Definitions() const noexcept { return definitions_; }
  [[nodiscard]] const TIvcMetadataClass* MetadataClass() const noexcept { return metadata_; }
  [[nodiscard]] TIvcStorageAbstractClient& Client() const noexcept { return *client_; }

  TIvcInstanceFactoryEvent OnStateChanged;

private:
  // Creating the editors, validating them and listening to them.
  void buildEditors();
  // Answers whether the editor's value was replaced by its default.
  bool validate(TAttributeEditor& entry);
  void reevaluate();
  void editorModified(TIvcEditor* editor);
  void updateState();
  void setState(TIvcInstanceFactoryState state);
  // Releases the editors, the prototype (unless handed out) and the copies.
  void release();
  [[nodiscard]] bool mandatoryReferencesSet() const;

  TIvcStorageAbstractClient* client_;
  TIvcContainerInfo* containerInfo_ = nullptr;
  TObject* prototype_ = nullptr;
  std::unique_ptr<TObject> ownedPrototype_;
  std::unique_ptr<TIvcMetadataSnapshot> savedCopy_;
  const TIvcMetadataClass* metadata_ = nullptr;
  std::vector<TAttributeDefinition> definitions_;
  std::vector<TAttributeEditor> editors_;
  std::int32_t invalidCount_ = 0;
  TIvcInstanceFactoryState state_ = TIvcInstanceFactoryState::Idle;
  bool reevaluating_ = false;
  bool applyThroughStore_ = false;
};

} // namespace Ivra
