// The presentation server's explicit registrations; called once by main and
// by the layer's test program, after the core's, the application layer's and
// the presentation model's.
#pragma once

namespace Ivra {

class TIvcMetadataCatalogue;

// The layer's resources, the class icons of its stored classes, item
// managers as containers of the objects they mirror, and the server editors
// of the core's and the application layer's value editors.
void registerPresentationServerModules();

// The configuration classes, for a catalogue that already holds the
// application layer's objects and users.
void registerPresentationServerMetadata(TIvcMetadataCatalogue& catalogue);

} // namespace Ivra
