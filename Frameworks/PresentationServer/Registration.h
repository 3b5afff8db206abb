// The presentation server's explicit registrations; called once by main and
// by the layer's test program, after the core's, the application layer's and
// the presentation model's.
#pragma once

namespace Ivra {

class TIvcMetadataCatalogue;

// The layer's resources, the class icons of its stored classes, and item
// managers as containers of the objects they mirror.
void registerPresentationServerModules();

// The configuration classes, for a catalogue that already holds the
// application layer's objects and users.
void registerPresentationServerMetadata(TIvcMetadataCatalogue& catalogue);

} // namespace Ivra
