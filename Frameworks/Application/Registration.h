// The application layer's explicit registrations; called once by main and by
// the layer's test program, after the core's.
#pragma once

#include <span>

#include "Frameworks/Core/Rtl/Classes.h"

namespace Ivra {

class TIvcMetadataCatalogue;

// The layer's resources, and the class icons and add and delete texts of its
// own classes.
void registerApplicationModules();

// TIvaObject, TIvaDomainObject, TIvaBinaryObject and TIvaIcon, after the core's.
void registerApplicationMetadata(TIvcMetadataCatalogue& catalogue);

// Filters, references, persons, shortcuts, users and roles, grids and their
// columns, for a catalogue that keeps them (the device panes' keeps filters
// only, through TIvaFilter::RegisterMetadata). The spans are the classes a
// filter may target and a grid may list.
void registerApplicationClassesMetadata(TIvcMetadataCatalogue& catalogue, std::span<const TClass> filterTargets = {},
                                        std::span<const TClass> gridClasses = {});

} // namespace Ivra
