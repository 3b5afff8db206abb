// Value editors: how one attribute value of one stored object may be edited
// (restricted or free, the choices, the default, the display form both ways
// and the message for an invalid value). An editor bound to an object watches
// it in its container: it detaches when the object is destroyed and, when
// asked to, reloads when the object changes.
//
// The lookup and integer-line editors, which keep a list of choices, are in
// LookupEditors.h.
#pragma once

#include <cstdint>
#include <string>

#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/CodePages.h"
#include "Frameworks/Core/Rtl/DateTimes.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/Core/Rtl/Durations.h"

namespace Ivra {

class TIvcContainerInfo;
class TIvcEditor;

using TIvcEditorModifyEvent = Delegate<void(TIvcEditor* editor)>;

// How a bound limits the value set.
enum class TIvcEditorBoundKind : std::uint8_t { None = 0, Exclusive = 1, Inclusive = 2 };

// Reference counted: a factory hands a new editor over with no reference held
// and every holder takes its own (an IntrusivePtr does).
class TIvcEditor : public TIvcAutoObject {
  IVRA_CLASS(TIvcEditor)

  // With both a container and an object, and a container that takes
  // subscriptions, the editor follows the object's destruction (Detach) and,
  // with monitorChanges, its changes (Reload).
  TIvcEditor(TObject* container, TObject* instance, bool monitorChanges);
  ~TIvcEditor() override;

  // Gives the subscriptions back and forgets container and object.
  virtual void Detach();
  // Whether the editor limits the value set.
  [[nodiscard]] virtual bool IsRestricting();
  // The edited object changed (oldValues: its values before); rebuild the choices.
  virtual void Reload(TObject* oldValues);
  // False (and an empty value) when the editor has no default.
  virtual bool GetDefaultValue(TIvcDataContainer& value);
  virtual bool ValueToDisplay(const TIvcDataContainer& value, TIvcDataContainer& display);
  virtual bool DisplayToValue(const TIvcDataContainer& display, TIvcDataAccessorClass valueType,
                              TIvcDataContainer& value);
  // An empty message means valid.
  virtual void Validate(const TIvcDataContainer& value, std::string& message);

  void AddModifyHandler(TIvcEditorModifyEvent handler);
  // Removes every entry equal to `handler`.
  void RemoveModifyHandler(TIvcEditorModifyEvent handler);
  // Modifications inside an update are reported once, when the outermost update ends.
  void BeginUpdate() noexcept { ++updateLock_; }
  void EndUpdate();
  void Modified();
  [[nodiscard]] bool MonitorsInstanceChanges() const noexcept { return changedSubscription_.SubscriptionId != 0; }

  [[nodiscard]] TObject* Container() const noexcept { return container_; }
  [[nodiscard]] TIvcContainerInfo* ContainerInfo() const noexcept { return containerInfo_; }
  [[nodiscard]] TObject* Instance() const noexcept { return instance_; }
  [[nodiscard]] std::int32_t UpdateLock() const noexcept { return updateLock_; }
  [[nodiscard]] bool ModifyPending() const noexcept { return modifyPending_; }

protected:
  // A reference held while the editor calls out (handlers may drop the last
  // reference of their own); none for an editor nobody holds yet.
  [[nodiscard]] IntrusivePtr<TIvcEditor> KeepAlive() noexcept;

private:
  void releaseSubscriptions();
  void instanceChanged(TObject* sender, const TIvcNotification& notification);
  void instanceDestroyed(TObject* sender, const TIvcNotification& notification);

  TObject* container_ = nullptr;
  TIvcContainerInfo* containerInfo_ = nullptr;
  TObject* instance_ = nullptr;
  TIvcGrowArray<TIvcEditorModifyEvent> modifyHandlers_;
  TIvcSubscriptionId changedSubscription_;
  TIvcSubscriptionId destroyedSubscription_;
  std::int32_t updateLock_ = 0;
  bool modifyPending_ = false;
};

// Text; Emptiness 1 requires a value.
class TIvcEditorString : public TIvcEditor {
  IVRA_CLASS(TIvcEditorString)

  TIvcEditorString(std::uint8_t emptiness, TObject* container, TObject* instance, bool monitorChanges);

  bool GetDefaultValue(TIvcDataContainer& value) override;
  void Validate(const TIvcDataContainer& value, std::string& message) override;

  std::uint8_t Emptiness;
  // The code page the text is kept in outside the system (a device's memory,
  // say). With one other than UTF-8, a character the page lacks is refused,
  // and so is U+0000, which would end the kept text early.
  TIvcCodePage CodePage = TIvcCodePage::Utf8;
};

// Text with a kind of its own (for the renderers) and a length limit in
// characters; a MaxLength of 0 or less is no limit. Kept in a single-byte
// code page, each character is one byte: the limit is the bytes it takes.
class TIvcEditorStringExtended : public TIvcEditorString {
  IVRA_CLASS(TIvcEditorStringExtended)

  TIvcEditorStringExtended(std::uint8_t emptiness, std::int32_t stringType, std::int32_t maxLength,
                           TObject* container, TObject* instance, bool monitorChanges);

  void Validate(const TIvcDataContainer& value, std::string& message) override;

  std::int32_t StringType;
  std::int32_t MaxLength;
};

// Text typed through a mask, optionally hidden (EchoMode); validated as text.
class TIvcEditorStringMasked : public TIvcEditorString {
  IVRA_CLASS(TIvcEditorStringMasked)

  TIvcEditorStringMasked(std::string editMask, std::uint8_t emptiness, std::uint8_t echoMode, TObject* container,
                         TObject* instance, bool monitorChanges);

  std::uint8_t EchoMode;
  std::string EditMask;
};

// A date-time between optional bounds; DateOnly keeps to whole days. The
// creator sets the fields.
class TIvcEditorDateTime : public TIvcEditor {
  IVRA_CLASS(TIvcEditorDateTime)

  TIvcEditorDateTime(TObject* container, TObject* instance, bool monitorChanges);

  bool IsRestricting() override;
  bool GetDefaultValue(TIvcDataContainer& value) override;
  void Validate(const TIvcDataContainer& value, std::string& message) override;

  bool DateOnly = false;
  TIvcEditorBoundKind MinKind = TIvcEditorBoundKind::None;
  TDateTime Min = 0;
  TIvcEditorBoundKind MaxKind = TIvcEditorBoundKind::None;
  TDateTime Max = 0;

protected:
  // The moment a default without a lower bound starts from; the local time now.
  [[nodiscard]] virtual TDateTime CurrentDateTime() const;
};

// A duration between optional bounds.
class TIvcEditorDuration : public TIvcEditor {
  IVRA_CLASS(TIvcEditorDuration)

  TIvcEditorDuration(TIvcEditorBoundKind minKind, TIvcDuration min, TIvcEditorBoundKind maxKind, TIvcDuration max,
                     TObject* container, TObject* instance, bool monitorChanges);

  bool IsRestricting() override;
  bool GetDefaultValue(TIvcDataContainer& value) override;
  void Validate(const TIvcDataContainer& value, std::string& message) override;

  TIvcEditorBoundKind MinKind;
  TIvcDuration Min;
  TIvcEditorBoundKind MaxKind;
  TIvcDuration Max;
};

// These only tell the renderers which control to show.
class TIvcEditorBoolean : public TIvcEditor {
  IVRA_CLASS(TIvcEditorBoolean)
  using TIvcEditor::TIvcEditor;
};
class TIvcEditorColor : public TIvcEditor {
  IVRA_CLASS(TIvcEditorColor)
  using TIvcEditor::TIvcEditor;
};
class TIvcEditorIPAddress : public TIvcEditor {
  IVRA_CLASS(TIvcEditorIPAddress)
  using TIvcEditor::TIvcEditor;
};
class TIvcEditorShortCut : public TIvcEditor {
  IVRA_CLASS(TIvcEditorShortCut)
  using TIvcEditor::TIvcEditor;
};

// The editors' messages, shared with the metadata's own checks.
inline constexpr const char* kValueOutOfBounds = "Value is out of bounds";

} // namespace Ivra
