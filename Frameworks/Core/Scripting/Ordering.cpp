#include "Frameworks/Core/Scripting/Ordering.h"

#include <algorithm>
#include <cstdint>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvcScriptOrderByAttribute, TIvcInstanceOrderer, "Ivra.Core.Script.Ordering");

TIvcScriptOrderByAttribute::TIvcScriptOrderByAttribute()
    : TIvcInstanceOrderer(TIvcInstanceOrdererMethod::bind<&TIvcScriptOrderByAttribute::Compare>(this)) {}

void TIvcScriptOrderByAttribute::Add(const TIvcMetadataAttribute& attribute, bool descending) {
  Attributes.push_back({&attribute, descending ? -1 : 1, static_cast<std::uint8_t>(descending ? 1 : 0)});
}

int TIvcScriptOrderByAttribute::Compare(TObject* a, TObject* b) {
  TIvcDataContainer x, y;
  for (const TOrderByAttribute& key : Attributes) {
    key.Attribute->GetValue(Context, a, x);
    key.Attribute->GetValue(Context, b, y);
    if (const int c = x.Compare(y)) return c * key.Sign;
  }
  return 0;
}

} // namespace Ivra

namespace Ivra {
namespace {

// The first eight bytes of a text with ASCII letters folded to lower case,
// the first byte highest: comparing two of these orders texts as the
// case-ignoring comparison of text does, as far as they reach.
std::uint64_t foldedPrefix(const TIvcDataContainer& value) {
  if (value.Kind != TIvcDataKind::String) return 0;
  const std::string& text = TIvcDataAccessorString::Text(value);
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + ('a' - 'A'));
    prefix = prefix << 8 | c;
  }
  return prefix;
}

} // namespace

void TIvcScriptOrderByAttribute::Sort(TIvcInstanceDynArray& instances) {
  if (instances.size() < 2 || Attributes.empty()) return;
  const std::size_t count = instances.size();
  // The first key beside its object, so that most comparisons touch one
  // entry; further keys are read through the entry's position.
  struct Entry {
    std::uint64_t Prefix;  // text keys: the first eight bytes, folded
    TIvcDataContainer Key;
    TObject* Object;
    std::size_t Index;
  };
  std::vector<Entry> entries(count);
  const bool text = Attributes[0].Attribute->DataKind() == TIvcDataKind::String;
  for (std::size_t i = 0; i < count; ++i) {
    Entry& entry = entries[i];
    Attributes[0].Attribute->GetValue(Context, instances[i], entry.Key);
    entry.Prefix = text ? foldedPrefix(entry.Key) : 0;
    entry.Object = instances[i];
    entry.Index = i;
  }
  std::vector<std::vector<TIvcDataContainer>> further(Attributes.size() - 1);
  for (std::size_t k = 1; k < Attributes.size(); ++k) {
    further[k - 1].resize(count);
    for (std::size_t i = 0; i < count; ++i) Attributes[k].Attribute->GetValue(Context, instances[i], further[k - 1][i]);
  }
  const int firstSign = Attributes[0].Sign;
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    // Prefixes that differ order their texts as the whole texts would
    // (shorter ones are padded with zero bytes); equal ones decide nothing.
    if (a.Prefix != b.Prefix) return (a.Prefix < b.Prefix ? -1 : 1) * firstSign < 0;
    if (const int c = a.Key.Compare(b.Key)) return c * firstSign < 0;
    for (std::size_t k = 1; k < Attributes.size(); ++k)
      if (const int c = further[k - 1][a.Index].Compare(further[k - 1][b.Index])) return c * Attributes[k].Sign < 0;
    return false;
  });
  for (std::size_t i = 0; i < count; ++i) instances[i] = entries[i].Object;
}

} // namespace Ivra
