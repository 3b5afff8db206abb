// The presentation catalogue: every model class described once, through one
// explicit build function, then sealed. The presentation store is made over it.
#pragma once

#include <memory>
#include <string_view>

namespace Ivra {

class TIvcMetadataCatalogue;

inline constexpr std::string_view kIvpCatalogueVersion = "3.025.5074";

// A new catalogue of the given version holding every model class, prepared
// and sealed: nothing can be described in it afterwards.
[[nodiscard]] std::unique_ptr<TIvcMetadataCatalogue> BuildPresentationCatalogue();

} // namespace Ivra
