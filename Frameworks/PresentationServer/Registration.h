// The presentation server's explicit registrations; called once by main and
// by the layer's test program, after the core's, the application layer's and
// the presentation model's.
#pragma once

namespace Ivra {

class TIvcMetadataCatalogue;

// The class icons of the server's own stored classes.
void registerPresentationServerModules();

// The configuration classes, for a catalogue that already holds the
// application layer's objects and users.
void registerPresentationServerMetadata(TIvcMetadataCatalogue& catalogue);

} // namespace Ivra
