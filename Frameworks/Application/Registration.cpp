/*
 * Fills three kinds of tables for the application layer: process-wide icon ids and add/delete
 * texts keyed by class record, and the metadata of a catalogue handed in by the caller. The
 * process-wide part sits behind a once flag, so repeated calls to it are harmless. The two
 * metadata functions have no such guard and act on the catalogue they are given, so each catalogue
 * needs its own calls. The base classes go in through one function and the concrete ones through
 * another, which lets a catalogue take the first without the second.
 */
#include "Frameworks/Application/Registration.h"

#include <mutex>

#include "Frameworks/Application/Classes/Catalogs.h"
#include "Frameworks/Application/Classes/Definitions.h"
#include "Frameworks/Application/Classes/Fields.h"
#include "Frameworks/Application/Classes/Filters.h"
#include "Frameworks/Application/Classes/Folders.h"
#include "Frameworks/Application/Classes/Grids.h"
#include "Frameworks/Application/Classes/Icons.h"
#include "Frameworks/Application/Classes/Images.h"
#include "Frameworks/Application/Classes/Messages.h"
#include "Frameworks/Application/Classes/Persons.h"
#include "Frameworks/Application/Classes/Reports.h"
#include "Frameworks/Application/Classes/Schedules.h"
#include "Frameworks/Application/Classes/ShortCuts.h"
#include "Frameworks/Application/Classes/Users.h"

namespace Ivra {

// Declared here by hand, so the signature and the namespace must match the definition: a mismatch
// shows up at link time, not when this file compiles.
void registerApplicationResources();

void registerApplicationModules() {
  // Shared by all callers in the process. A thread that arrives while another is inside the body
  // waits until it has finished, so on return the registrations are in place.
  static std::once_flag once;
  // If a step throws, the flag stays unset and the exception reaches the caller; the next call
  // then runs the whole body again from the top, including steps that had already succeeded.
  // Nothing in the body may call registerApplicationModules, since the nested call would wait on
  // the same flag.
  std::call_once(once, [] {
    registerApplicationResources();
    registerFilterScriptFunctions();
    // The layer's own classes; the classes of later layers register theirs
    // from their layers' registrations.
    TIvaClassIconIds::Register(&TIvaFilter::classRecord, "Ivra.Application.Filter");
    // The key is the address of the class record, not the class name. The id is written out for
    // each class because it can't be derived from the name: TIvaDomainClassFields, for instance,
    // goes with the singular DomainClassField.
    TIvaClassIconIds::Register(&TIvaCatalog::classRecord, "Ivra.Application.Catalog");
    TIvaClassIconIds::Register(&TIvaCatalogDynamic::classRecord, "Ivra.Application.CatalogDynamic");
    TIvaClassIconIds::Register(&TIvaCatalogStatic::classRecord, "Ivra.Application.CatalogStatic");
    TIvaClassIconIds::Register(&TIvaCatalogStaticItem::classRecord, "Ivra.Application.CatalogStaticItem");
    TIvaClassIconIds::Register(&TIvaDomainClassFields::classRecord, "Ivra.Application.DomainClassField");
    TIvaClassIconIds::Register(&TIvaField::classRecord, "Ivra.Application.Field");
    TIvaClassIconIds::Register(&TIvaSchedule::classRecord, "Ivra.Application.Schedule");
    TIvaClassIconIds::Register(&TIvaGrid::classRecord, "Ivra.Application.Grid");
    TIvaClassIconIds::Register(&TIvaGridColumn::classRecord, "Ivra.Application.GridColumn");
    TIvaClassIconIds::Register(&TIvaReport::classRecord, "Ivra.Application.Report");
    TIvaClassIconIds::Register(&TIvaShortCut::classRecord, "Ivra.Application.ShortCut");
    TIvaClassIconIds::Register(&TIvaShortCutList::classRecord, "Ivra.Application.ShortCutList");
    TIvaClassIconIds::Register(&TIvaSecurityRole::classRecord, "Ivra.Application.SecurityRole");
    TIvaClassIconIds::Register(&TIvaUser::classRecord, "Ivra.Application.User");
    TIvaClassIconIds::Register(&TIvaDomainAssignment::classRecord, "Ivra.Application.DomainAssignment");
    TIvaClassIconIds::Register(&TIvaFolder::classRecord, "Ivra.Application.Folder");
    TIvaClassIconIds::Register(&TIvaImage::classRecord, "Ivra.Application.Image");
    TIvaClassIconIds::Register(&TIvaImageList::classRecord, "Ivra.Application.Image");
    TIvaClassIconIds::Register(&TIvaMessage::classRecord, "Ivra.Application.Message");

    // In the order of the table the presentation's texts were taken from.
    TIvaClassManagementStrings::Register(&TIvaCatalog::classRecord, "Add a reference", "Delete the selected reference",
                                         "Are you sure you want to delete the selected reference?");
    // The three texts are, in order, the add caption, the delete caption and the question asked
    // before deleting. This list does not mirror the icons above: TIvaDomainObject has texts but
    // no icon here, while TIvaGrid, TIvaFolder and TIvaImage have icons but no texts. A new class
    // may therefore need an entry in either list or in both.
    TIvaClassManagementStrings::Register(&TIvaCatalogStaticItem::classRecord, "Add an item", "Delete the selected item",
                                         "Are you sure you want to delete the selected item?");
    TIvaClassManagementStrings::Register(&TIvaDomainObject::classRecord, "Add an item", "Delete the selected item",
                                         "Are you sure you want to delete the selected item?");
    TIvaClassManagementStrings::Register(&TIvaField::classRecord, "Add a field", "Delete the selected field",
                                         "Are you sure you want to delete the selected field?");
    TIvaClassManagementStrings::Register(&TIvaFilter::classRecord, "Add a filter", "Delete the selected filter",
                                         "Are you sure you want to delete the selected filter?");
    TIvaClassManagementStrings::Register(&TIvaGridColumn::classRecord, "Add a column", "Delete the selected columns",
                                         "Are you sure you want to delete the selected column?");
    TIvaClassManagementStrings::Register(&TIvaMessage::classRecord, "Add a message", "Delete the selected message",
                                         "Are you sure you want to delete the selected message?");
    TIvaClassManagementStrings::Register(&TIvaReport::classRecord, "Add a report", "Delete the selected report",
                                         "Are you sure you want to delete the selected report?");
    TIvaClassManagementStrings::Register(&TIvaSchedule::classRecord, "Add a schedule", "Delete the selected schedule",
                                         "Are you sure you want to delete the selected schedule?");
    TIvaClassManagementStrings::Register(&TIvaShortCutList::classRecord, "Add a shortcut list",
                                         "Delete the selected shortcut list",
                                         "Are you sure you want to delete the selected shortcut list");
    TIvaClassManagementStrings::Register(&TIvaUser::classRecord, "Add a user", "Delete the selected user",
                                         "Are you sure you want to delete the selected user");
  });
}

// Leaves the process-wide tables alone, so it doesn't depend on the once flag above having been
// set by an earlier call.
void registerApplicationMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvaObject::RegisterMetadata(catalogue);
  TIvaDomainObject::RegisterMetadata(catalogue);
  TIvaBinaryObject::RegisterMetadata(catalogue);
  TIvaIcon::RegisterMetadata(catalogue);
}

// Both spans default to empty in the header. They don't own their arrays, so the caller must keep
// those alive at least until this returns.
void registerApplicationClassesMetadata(TIvcMetadataCatalogue& catalogue, std::span<const TClass> filterTargets,
                                        std::span<const TClass> gridClasses) {
  TIvaFilter::RegisterMetadata(catalogue, filterTargets);
  TIvaCatalog::RegisterMetadata(catalogue);
  TIvaCatalogDynamic::RegisterMetadata(catalogue);
  TIvaCatalogStatic::RegisterMetadata(catalogue);
  // TIvaCatalogUserDomains and TIvaPerson get metadata here though registerApplicationModules
  // gives them no icon; the reverse holds for TIvaReport and TIvaMessage, among others.
  TIvaCatalogUserDomains::RegisterMetadata(catalogue);
  TIvaCatalogStaticItem::RegisterMetadata(catalogue);
  TIvaPerson::RegisterMetadata(catalogue);
  TIvaShortCutList::RegisterMetadata(catalogue);
  TIvaShortCut::RegisterMetadata(catalogue);
  TIvaSecurityRole::RegisterMetadata(catalogue);
  TIvaUser::RegisterMetadata(catalogue);
  TIvaGrid::RegisterMetadata(catalogue, gridClasses);
  TIvaGridColumn::RegisterMetadata(catalogue);
}

} // namespace Ivra
