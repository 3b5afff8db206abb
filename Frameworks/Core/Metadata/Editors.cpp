/*
 * Supplies the editors that stand between a stored value and its input control: they offer a
 * default, convert to and from the displayed form, and check an entry. Validation answers through
 * a message, where empty text means the value is accepted. An editor given a container and an
 * instance also subscribes to the instance's destruction and, on request, its changes, and must
 * give those subscriptions up before it goes. Changes to the editor itself reach its modify
 * handlers through Modified, which an update lock can hold back and merge into one call.
 */
#include "Frameworks/Core/Metadata/Editors.h"

#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Frameworks/Core/Containers/Info.h"
#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Containers.Editors";
constexpr std::string_view kUnit = "Ivra.Core.Containers.Editors";

// Date-times count in days, so this is 1/86,400,000, the step used to get just past an exclusive
// bound.
constexpr double kOneMillisecond = 1.0 / kMillisecondsPerDay;

// The characters of UTF-8 text: every byte that does not continue a sequence.
std::size_t characterCount(const std::string& text) {
  std::size_t count = 0;
  // Continuation bytes have the top bits 10. The two bytes C3 A9 of "é" give C0 and 80 under the
  // mask, so only the first is counted.
  for (const char ch : text)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++count;
  return count;
}

// "Value cannot contain" the character, shown as itself, or by its number
// when it is a control character that would not show.
std::string cannotContain(const std::string& character) {
  const auto lead = static_cast<unsigned char>(character.empty() ? 0 : character[0]);
  // One past the last Unicode code point, so text that is empty or longer than the cases below
  // matches no control range and is shown in quotes.
  unsigned code = 0x110000;  // none
  // After the lead byte C2 the second byte equals the code point: C2 85 is U+0085 and is reported
  // by number, while C2 A9 lies above the control range and is shown as itself.
  if (character.size() == 1) code = lead;
  else if (character.size() == 2 && lead == 0xC2) code = static_cast<unsigned char>(character[1]);  // U+0080..U+00BF
  if (code < 0x20 || (code >= 0x7F && code < 0xA0)) return fmt::format("Value cannot contain character U+{:04X}", code);
  return fmt::format("Value cannot contain \"{}\"", character);
}

// The value as text for the string editors: a string as it stands, an empty
// value as no text, anything else in its plain form.
std::string textOf(const TIvcDataContainer& value) {
  if (value.Kind == TIvcDataKind::String) return TIvcDataAccessorString::Text(value);
  return value.ToText(TIvcTextMode::Plain);
}

bool aboveMin(TIvcEditorBoundKind kind, int comparedToMin) {
  switch (kind) {
    case TIvcEditorBoundKind::Exclusive: return comparedToMin > 0;
    case TIvcEditorBoundKind::Inclusive: return comparedToMin >= 0;
    case TIvcEditorBoundKind::None: break;
  }
  return true;
}

bool belowMax(TIvcEditorBoundKind kind, int comparedToMax) {
  switch (kind) {
    case TIvcEditorBoundKind::Exclusive: return comparedToMax < 0;
    case TIvcEditorBoundKind::Inclusive: return comparedToMax <= 0;
    case TIvcEditorBoundKind::None: break;
  }
  return true;
}

// A NaN compares as 0, equal to anything, so callers must deal with it before they ask.
int compareDates(double a, double b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The cast keeps only the low 16 bits; callers make sure that count is at most 65,535.
TIvcDuration durationOf(std::uint32_t count, TIvcDurationUnit unit, bool compound) {
  return TIvcDuration::Create(static_cast<std::uint16_t>(count), unit, compound);
}

// The smallest duration above `d` in d's unit; when its count does not fit,
// the next larger unit, rounded up so that it stays above. Nothing is above
// 65,535 days.
TIvcDuration durationAbove(const TIvcDuration& d) {
  static constexpr std::uint32_t ratio[] = {1000, 1000, 60, 60, 24};  // to the next unit, from us to h
  std::uint32_t count = std::uint32_t{d.Count} + 1;
  auto unit = static_cast<std::uint8_t>(d.Unit);
  if (count <= UINT16_MAX) return durationOf(count, d.Unit, d.Compound);
  // From 65,535 seconds the count is 65,536, which becomes (65,536 + 59) / 60 = 1,093 minutes, or
  // 65,580 seconds, still above the start. Plain division would give 1,092 minutes, which is below
  // it.
  while (count > UINT16_MAX) {
    // Days have no entry in the ratio table, so this return also keeps the index inside it; the
    // caller gets d back unchanged.
    if (unit >= static_cast<std::uint8_t>(TIvcDurationUnit::d)) return d;
    count = (count + ratio[unit] - 1) / ratio[unit];
    ++unit;
  }
  return durationOf(count, static_cast<TIvcDurationUnit>(unit), false);
}

} // namespace

IVRA_DEFINE_CLASS(TIvcEditor, TIvcAutoObject, kUnit);
IVRA_DEFINE_CLASS(TIvcEditorString, TIvcEditor, kUnit);
IVRA_DEFINE_CLASS(TIvcEditorStringExtended, TIvcEditorString, kUnit);
IVRA_DEFINE_CLASS(TIvcEditorStringMasked, TIvcEditorString, kUnit);
IVRA_DEFINE_CLASS(TIvcEditorDateTime, TIvcEditor, kUnit);
IVRA_DEFINE_CLASS(TIvcEditorDuration, TIvcEditor, kUnit);
IVRA_DEFINE_CLASS(TIvcEditorBoolean, TIvcEditor, kUnit);
IVRA_DEFINE_CLASS(TIvcEditorColor, TIvcEditor, kUnit);
IVRA_DEFINE_CLASS(TIvcEditorIPAddress, TIvcEditor, kUnit);
IVRA_DEFINE_CLASS(TIvcEditorShortCut, TIvcEditor, kUnit);

// ---------------------------------------------------------------------------
// TIvcEditor

TIvcEditor::TIvcEditor(TObject* container, TObject* instance, bool monitorChanges)
    : container_(container), instance_(instance) {
  modifyHandlers_.Init(4, 0, 2, 1);
  if (!container || !instance) return;
  TIvcContainerInfo* info = TIvcContainerInfoRepository::Find(container->classType());
  // Both calls are required: a subscription that could not be withdrawn would keep calling an
  // editor that no longer exists.
  if (!info || !info->Subscribe || !info->Unsubscribe) return;
  containerInfo_ = info;
  TIvcSubscriptionRequest request;
  // Destruction is watched even when changes are not, because instance_ is a plain pointer and has
  // to be dropped when the object goes.
  request.Init(instance, instance->classType(), TIvcInstanceState::ivcInstanceDestroyed, 3, false, nullptr,
               TIvcNotificationHandler::bind<&TIvcEditor::instanceDestroyed>(this));
  info->Subscribe(container, request, destroyedSubscription_);
  if (!monitorChanges) return;
  request.Init(instance, instance->classType(), TIvcInstanceState::ivcInstanceChanged, 3, false, nullptr,
               TIvcNotificationHandler::bind<&TIvcEditor::instanceChanged>(this));
  info->Subscribe(container, request, changedSubscription_);
}

TIvcEditor::~TIvcEditor() {
  releaseSubscriptions();
}

void TIvcEditor::releaseSubscriptions() {
  if (!containerInfo_) return;
  // A zero id marks a subscription that was not made, as for changes when monitoring was not
  // requested.
  if (changedSubscription_.SubscriptionId) containerInfo_->Unsubscribe(container_, changedSubscription_);
  if (destroyedSubscription_.SubscriptionId) containerInfo_->Unsubscribe(container_, destroyedSubscription_);
  // Clearing both lets this run again without effect, as happens when Detach is followed by the
  // destructor.
  changedSubscription_ = {};
  destroyedSubscription_ = {};
}

void TIvcEditor::Detach() {
  // Must come first, since unsubscribing needs the container and its info, which are cleared next.
  releaseSubscriptions();
  container_ = nullptr;
  containerInfo_ = nullptr;
  instance_ = nullptr;
}

bool TIvcEditor::IsRestricting() { return false; }

void TIvcEditor::Reload(TObject*) {}

bool TIvcEditor::GetDefaultValue(TIvcDataContainer& value) {
  value.Init();
  return false;
}

bool TIvcEditor::ValueToDisplay(const TIvcDataContainer& value, TIvcDataContainer& display) {
  display = value;
  return true;
}

bool TIvcEditor::DisplayToValue(const TIvcDataContainer& display, TIvcDataAccessorClass, TIvcDataContainer& value) {
  value = display;
  return true;
}

void TIvcEditor::Validate(const TIvcDataContainer&, std::string& message) { message.clear(); }

void TIvcEditor::AddModifyHandler(TIvcEditorModifyEvent handler) { modifyHandlers_.Add(handler); }

void TIvcEditor::RemoveModifyHandler(TIvcEditorModifyEvent handler) {
  // Runs backwards because Delete moves the later entries down. A handler that was added twice is
  // removed twice.
  for (std::int32_t i = modifyHandlers_.Count - 1; i >= 0; --i)
    if (modifyHandlers_[i] == handler) modifyHandlers_.Delete(i);
}

void TIvcEditor::EndUpdate() {
  IVC_ASSERT(updateLock_ > 0);
  // Only the end of the outermost update fires. Three changes inside two nested updates give one
  // call of the handlers, and an update without changes gives none.
  if (--updateLock_ == 0 && modifyPending_) Modified();
}

void TIvcEditor::Modified() {
  if (updateLock_ > 0) {
    modifyPending_ = true;
    return;
  }
  // Cleared before the handlers run, so a change that a handler makes under a new update lock is
  // not forgotten.
  modifyPending_ = false;
  // A handler may add or remove handlers, or drop the editor: run over a copy
  // with a reference held.
  const std::vector<TIvcEditorModifyEvent> handlers(modifyHandlers_.begin(), modifyHandlers_.end());
  const auto keep = KeepAlive();
  // Since this is a copy, a handler removed by an earlier one is still called in this round, and
  // one just added waits for the next.
  for (const TIvcEditorModifyEvent& handler : handlers) handler(this);
}

IntrusivePtr<TIvcEditor> TIvcEditor::KeepAlive() noexcept {
  // With a count of zero no counted pointer owns the editor yet; taking a reference and dropping
  // it again would destroy it, so the caller gets null instead.
  return IntrusivePtr<TIvcEditor>(RefCount() > 0 ? this : nullptr);
}

void TIvcEditor::instanceChanged(TObject*, const TIvcNotification& notification) {
  // Reload may lead to handlers that release the editor, so a reference is held until it returns.
  const auto keep = KeepAlive();
  Reload(notification.OldValues);
}

void TIvcEditor::instanceDestroyed(TObject*, const TIvcNotification&) {
  const auto keep = KeepAlive();
  Detach();
}

// ---------------------------------------------------------------------------
// Strings

TIvcEditorString::TIvcEditorString(std::uint8_t emptiness, TObject* container, TObject* instance,
                                   bool monitorChanges)
    : TIvcEditor(container, instance, monitorChanges), Emptiness(emptiness) {}

bool TIvcEditorString::GetDefaultValue(TIvcDataContainer& value) {
  TIvcDataAccessorString::Instance.InitContainer(value);
  // With Emptiness 1 the empty string is still filled in, but the result tells the caller that it
  // is not a usable default.
  return Emptiness != 1;
}

void TIvcEditorString::Validate(const TIvcDataContainer& value, std::string& message) {
  message.clear();
  const std::string text = textOf(value);
  if (Emptiness == 1 && text.empty()) {
    message = "Value cannot be empty";
    return;
  }
  // Any text fits UTF-8, so neither the conversion nor the search for a zero byte is done for it.
  if (CodePage == TIvcCodePage::Utf8) return;
  std::string bytes, refused;
  // The conversion serves only as a test. A character it refuses is named in the message; if it
  // succeeds, a zero byte in the result is refused as well and shown as U+0000.
  if (!Utf8ToCodePage(CodePage, text, bytes, &refused))
    message = cannotContain(refused);
  else if (bytes.find('\0') != std::string::npos)
    message = cannotContain(std::string(1, '\0'));
}

TIvcEditorStringExtended::TIvcEditorStringExtended(std::uint8_t emptiness, std::int32_t stringType,
                                                   std::int32_t maxLength, TObject* container, TObject* instance,
                                                   bool monitorChanges)
    : TIvcEditorString(emptiness, container, instance, monitorChanges), StringType(stringType),
      MaxLength(maxLength) {}

void TIvcEditorStringExtended::Validate(const TIvcDataContainer& value, std::string& message) {
  // The base check clears the message and goes first; the length is tested only when it found
  // nothing. With MaxLength 3, "été" passes, being three characters in five bytes, and a MaxLength
  // below 1 means no limit.
  TIvcEditorString::Validate(value, message);
  if (message.empty() && MaxLength >= 1 && characterCount(textOf(value)) > static_cast<std::size_t>(MaxLength))
    message = fmt::format("Length of value cannot exceed {} characters", MaxLength);
}

TIvcEditorStringMasked::TIvcEditorStringMasked(std::string editMask, std::uint8_t emptiness, std::uint8_t echoMode,
                                               TObject* container, TObject* instance, bool monitorChanges)
    : TIvcEditorString(emptiness, container, instance, monitorChanges), EchoMode(echoMode),
      EditMask(std::move(editMask)) {}

// ---------------------------------------------------------------------------
// Date-time

TIvcEditorDateTime::TIvcEditorDateTime(TObject* container, TObject* instance, bool monitorChanges)
    : TIvcEditor(container, instance, monitorChanges) {}

bool TIvcEditorDateTime::IsRestricting() { return true; }

TDateTime TIvcEditorDateTime::CurrentDateTime() const { return Now(); }

// A whole-day default must pass this editor's own bounds: an inclusive
// minimum inside a day gives the next whole day, not the day it falls in,
// which lies below it.
bool TIvcEditorDateTime::GetDefaultValue(TIvcDataContainer& value) {
  double result = 0;
  if (DateOnly) {
    switch (MinKind) {
      case TIvcEditorBoundKind::Inclusive: result = std::ceil(Min); break;
      // Adding 1 after rounding down gives a day strictly above the minimum in both cases: 45000.0
      // and 45000.25 both lead to 45001.
      case TIvcEditorBoundKind::Exclusive: result = std::floor(Min) + 1; break;
      case TIvcEditorBoundKind::None:
        // Without a minimum the default is today, moved down only if it breaks the maximum: an
        // inclusive 45000.75 that has passed gives 45000, an exclusive 45000.0 gives 44999.
        result = std::floor(CurrentDateTime());
        if (MaxKind == TIvcEditorBoundKind::Inclusive && result > Max)
          result = std::floor(Max);
        else if (MaxKind == TIvcEditorBoundKind::Exclusive && !(result < Max))
          result = std::floor(Max) - 1;
        break;
    }
  } else {
    switch (MinKind) {
      case TIvcEditorBoundKind::Inclusive: result = Min; break;
      case TIvcEditorBoundKind::Exclusive: result = Min + kOneMillisecond; break;
      case TIvcEditorBoundKind::None:
        result = CurrentDateTime();
        // The present moment is kept if the maximum allows it; otherwise the default is the
        // maximum itself, or one millisecond before it when it is exclusive.
        if (MaxKind == TIvcEditorBoundKind::Inclusive && result > Max)
          result = Max;
        else if (MaxKind == TIvcEditorBoundKind::Exclusive && !(result < Max))
          result = Max - kOneMillisecond;
        break;
    }
  }
  value = TIvcDataContainer::Make<TIvcDataAccessorDateTime>(result);
  return true;
}

// A value that is no date-time is left to the attribute's own type check.
void TIvcEditorDateTime::Validate(const TIvcDataContainer& value, std::string& message) {
  message.clear();
  TIvcDataContainer date = value;
  // A plain number is taken directly as a count of days instead of going through ConvertTo.
  if (date.Kind == TIvcDataKind::Double) date = TIvcDataContainer::Make<TIvcDataAccessorDateTime>(value.Get<double>());
  if (date.ConvertTo(TIvcDataKind::DateTime) != TIvcConvertResult::Done) return;
  const double v = date.Get<double>();
  const bool bounded = MinKind != TIvcEditorBoundKind::None || MaxKind != TIvcEditorBoundKind::None;
  // compareDates would call NaN equal to both bounds and inclusive ones would let it through, so
  // it is caught here. An editor without bounds accepts it.
  if (std::isnan(v)) {  // outside every bound
    if (bounded) message = kValueOutOfBounds;
    return;
  }
  if (!aboveMin(MinKind, compareDates(v, Min)) || !belowMax(MaxKind, compareDates(v, Max)))
    message = kValueOutOfBounds;
}

// ---------------------------------------------------------------------------
// Duration

TIvcEditorDuration::TIvcEditorDuration(TIvcEditorBoundKind minKind, TIvcDuration min, TIvcEditorBoundKind maxKind,
                                       TIvcDuration max, TObject* container, TObject* instance, bool monitorChanges)
    : TIvcEditor(container, instance, monitorChanges), MinKind(minKind), Min(min), MaxKind(maxKind), Max(max) {}

bool TIvcEditorDuration::IsRestricting() { return true; }

// With an exclusive maximum of zero no duration is valid; the default then
// stays zero rather than wrapping round to the largest count.
bool TIvcEditorDuration::GetDefaultValue(TIvcDataContainer& value) {
  TIvcDuration result;
  switch (MinKind) {
    case TIvcEditorBoundKind::Inclusive: result = Min; break;
    // An exclusive minimum of 5 minutes gives 6 minutes; for a minimum of 65,535 days
    // durationAbove returns the minimum itself.
    case TIvcEditorBoundKind::Exclusive: result = durationAbove(Min); break;
    case TIvcEditorBoundKind::None:
      if (MaxKind == TIvcEditorBoundKind::Inclusive && TIvcDuration::Compare(result, Max) > 0)
        result = Max;
      else if (MaxKind == TIvcEditorBoundKind::Exclusive && TIvcDuration::Compare(result, Max) >= 0 && Max.Count > 0)
        result = durationOf(Max.Count - 1u, Max.Unit, Max.Compound);
      break;
  }
  value = TIvcDataContainer::Make<TIvcDataAccessorDuration>(result);
  return true;
}

// A value that is no duration is left to the attribute's own type check.
void TIvcEditorDuration::Validate(const TIvcDataContainer& value, std::string& message) {
  message.clear();
  // The conversion works on a copy, so the caller's value keeps its kind.
  TIvcDataContainer duration = value;
  if (duration.ConvertTo(TIvcDataKind::Duration) != TIvcConvertResult::Done) return;
  const TIvcDuration v = duration.Get<TIvcDuration>();
  // The comparison is made even for a bound of kind None, whose Min or Max is then ignored because
  // aboveMin and belowMax return true.
  if (!aboveMin(MinKind, TIvcDuration::Compare(v, Min)) || !belowMax(MaxKind, TIvcDuration::Compare(v, Max)))
    message = kValueOutOfBounds;
}

} // namespace Ivra
