// The core layer's module registrations (container descriptions, script
// functions and the like). Called once, in order, by every program's main and
// by every test program's main, before anything else of the layer is used;
// nothing here starts a thread or reads a file.
#pragma once

namespace Ivra {

class TIvcMetadataCatalogue;

void registerCoreModules();

// Describes the core layer's stored classes to a catalogue, before its owner
// prepares it. Every layer has one such function; whoever builds a catalogue
// calls them explicitly, lower layers first, so no class describes itself
// from a static constructor in an order nobody controls.
void registerCoreMetadata(TIvcMetadataCatalogue& catalogue);

} // namespace Ivra
