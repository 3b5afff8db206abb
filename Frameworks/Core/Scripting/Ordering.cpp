#include "Frameworks/Core/Scripting/Ordering.h"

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
