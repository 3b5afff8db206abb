// The application layer's explicit registrations; called once by main and by
// the layer's test program, after the core's.
#pragma once

namespace Ivra {

class TIvcMetadataCatalogue;

// The layer's resources, and the class icons and add and delete texts of its
// own classes.
void registerApplicationModules();

// TIvaObject, TIvaDomainObject, TIvaBinaryObject and TIvaIcon, after the core's.
void registerApplicationMetadata(TIvcMetadataCatalogue& catalogue);

} // namespace Ivra
