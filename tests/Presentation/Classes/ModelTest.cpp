// What the model classes do beyond holding values: read the file a user
// chose, order a lookup's items, test an integer against its intervals,
// split a digest, share a cell's value, and keep byte-sized values in range.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>

#include <gmock/gmock.h>

#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/MainThread.h"
#include "Frameworks/Core/Rtl/ThreadLoop.h"
#include "Frameworks/Presentation/Classes/Actions.h"
#include "Frameworks/Presentation/Classes/ChosenFiles.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/Presentation/Classes/Icons.h"
#include "Frameworks/Presentation/Classes/Plugins.h"
#include "Frameworks/Presentation/Classes/Sounds.h"
#include "Frameworks/Presentation/Classes/ToolBars.h"
#include "Presentation/Classes/ModelFixture.h"

namespace Ivra {
namespace {

// A file of the test's own, removed when the test ends.
class ChosenFile {
public:
  // mkstemp creates the file under a name no other test can hold. The descriptor is closed at once
  // because the contents are written through a stream opened on the name.
  explicit ChosenFile(const std::string& contents) {
    // A writable array, not a pointer to a literal: mkstemp replaces the six X's in place.
    char name[] = "/tmp/ivra-chosen-XXXXXX";
    const int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    ::close(fd);
    path_ = name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes it,
    // so the contents are in the file before a test reads it.
    std::ofstream(path_, std::ios::binary) << contents;
  }
  // Removes whatever is at the path by then, which need not be the file created above: one test
  // puts a pipe in its place.
  ~ChosenFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

TEST(ChosenFiles, OpenDialogAnswerCarriesTheWholeFile) {
  // The length is given because a string built from the literal alone would end at the zero byte,
  // after "ab".
  const ChosenFile file(std::string("ab\0cd", 5));
  TIvpDialogFileOpen dialog("Open");
  dialog.Filename = file.path();
  const TIvpDialogOpenFileResultEvent answer(&dialog, TIvpDialogResult::Ok, nullptr);
  EXPECT_EQ(answer.Data, (TIvcByteDynArray{'a', 'b', 0, 'c', 'd'}));
  EXPECT_EQ(answer.Sender, &dialog);

  const ChosenFile empty("");
  dialog.Filename = empty.path();
  EXPECT_TRUE(TIvpDialogOpenFileResultEvent(&dialog, TIvpDialogResult::Ok, nullptr).Data.empty());
}

TEST(ChosenFiles, CancelledDialogTouchesNoFile) {
  TIvpDialogFileOpen dialog("Open");
  // Reading this path would raise, so a constructor that returns shows that Cancel skips the file.
  dialog.Filename = "/nonexistent/ivra/chosen";
  const TIvpDialogOpenFileResultEvent answer(&dialog, TIvpDialogResult::Cancel, nullptr);
  EXPECT_EQ(answer.Result, TIvpDialogResult::Cancel);
  EXPECT_TRUE(answer.Data.empty());
}

// What cannot be read, or is refused before it is, raises the reason naming
// the file; nothing waits on the way (a pipe without a writer, a device).
TEST(ChosenFiles, WhatCannotBeReadRaisesWhyNamingTheFile) {
  const ChosenFile large("");
  // Grows the empty file to one byte over the limit without writing 16 MiB of data.
  ASSERT_EQ(::truncate(large.path().c_str(), kIvpChosenFileSizeLimit + 1), 0);
  const ChosenFile pipe("");
  // Only the name is wanted here: mkfifo fails on a path that exists. The pipe is removed by the
  // ChosenFile that made the name.
  std::remove(pipe.path().c_str());
  ASSERT_EQ(::mkfifo(pipe.path().c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string path;
    std::string reason;
  } cases[] = {
      {"missing", "/nonexistent/ivra/chosen", "Cannot read /nonexistent/ivra/chosen: No such file or directory"},
      {"folder", "/", "Cannot open /: it is a folder"},
      {"pipe", pipe.path(), "Cannot open " + pipe.path() + ": it is a pipe, not a file"},
      {"device", "/dev/zero", "Cannot open /dev/zero: it is a device, not a file"},
      {"too large", large.path(),
       "Cannot open " + large.path() + ": it holds 16.0 MiB, more than the 16 MiB of the largest file this program opens"},
  };
  TIvpDialogFileOpen dialog("Open");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialog.Filename = c.path;
    // Caught by hand, not with EXPECT_THROW, because the whole message is compared. ADD_FAILURE
    // covers the case where nothing is raised.
    try {
      TIvpDialogOpenFileResultEvent answer(&dialog, TIvpDialogResult::Ok, nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const EIvpChosenFile& e) {
      EXPECT_EQ(e.what(), c.reason);
    }
    // The first two arguments are null here, so the file's own error has to be the one that comes
    // out, not a complaint about them.
    EXPECT_THROW(TIvpIconAddEvent(nullptr, nullptr, c.path), EIvpChosenFile);
    EXPECT_THROW(TIvpSoundAddEvent(nullptr, nullptr, c.path), EIvpChosenFile);
  }
  // The largest file allowed is read whole.
  ASSERT_EQ(::truncate(large.path().c_str(), kIvpChosenFileSizeLimit), 0);
  // The limit is inclusive: this size is read, and the same file with one byte more was refused
  // above.
  EXPECT_EQ(ReadChosenFile(large.path()).size(), kIvpChosenFileSizeLimit);
  // The answer needs its dialog.
  EXPECT_THROW(TIvpDialogOpenFileResultEvent(nullptr, TIvpDialogResult::Cancel, nullptr), EAssertionFailed);
}

// Read on a worker: the whole file, or why not, once and never inside the
// call that started it; a file refused at once raises there.
TEST(ChosenFiles, AReadOnAWorkerEndsOnceWithTheFileOrWhy) {
  TIvcMainThread::Instance().UseCoreLoop();
  std::string contents(300'000, '\0');
  // The pattern repeats every 251 bytes (0, 13, 26, ... and 260 % 251 = 9 at index 20). That is no
  // power of two, so blocks of such a size that are lost, repeated or swapped would show in the
  // comparison.
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 13 % 251);
  const ChosenFile file(contents);
  int done = 0;
  TIvcByteDynArray data;
  // Success is reported as an empty string, so the start value must differ from it to show that
  // the callback set it.
  std::string failure = "none yet";
  // The callback writes to these locals by reference. They are declared before the read and so
  // outlive it.
  TIvpChosenFileRead read(file.path(), [&](TIvcByteDynArray bytes, const std::string& why) {
    ++done;
    data = std::move(bytes);
    failure = why;
  });
  // Holds however fast the worker is, since the end is reported only once the loop below runs.
  EXPECT_EQ(done, 0);
  ASSERT_TRUE(runLoopUntil([&] { return done > 0; }, 5000));
  // The condition is never true, so the loop runs its full time and a second call of the callback
  // would be counted.
  runLoopUntil([] { return false; }, 20);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(std::string(data.begin(), data.end()), contents);

  // The refusal is raised by the constructor and must not be reported through the callback too:
  // done stays at 1 after another run of the loop.
  EXPECT_THROW(TIvpChosenFileRead("/", [&](TIvcByteDynArray, const std::string&) { ++done; }), EIvpChosenFile);
  runLoopUntil([] { return false; }, 20);
  EXPECT_EQ(done, 1);
}

TEST(ChosenFiles, AddEventsCarryTheFilesBytes) {
  const ChosenFile file("RIFF....WAVE");
  TIvpEditorSound editor;
  const TIvpSoundAddEvent sound(nullptr, &editor, file.path());
  EXPECT_EQ(std::string(sound.Data.begin(), sound.Data.end()), "RIFF....WAVE");
  EXPECT_EQ(sound.Editor, &editor);
  // The same bytes are no icon, yet the event carries them: it does not check the format.
  const TIvpIconAddEvent icon(nullptr, &editor, file.path());
  EXPECT_EQ(icon.Data, sound.Data);
}

class Editors : public Testing::ModelStore {};

TEST_F(Editors, LookupListsItsOwnItemsByCaptionOrByOrder) {
  auto* lookup = insert<TIvpEditorLookup>(TIvpLookupOrderType::ByOrder);
  auto* other = insert<TIvpEditorLookup>(TIvpLookupOrderType::ByCaption);
  const auto add = [&](TIvpEditorLookup* owner, const char* caption, int order) {
    auto* item = insert<TIvpEditorLookupItem>(owner);
    change([&] {
      item->Caption = caption;
      item->Order = order;
      client.Update(item);
    });
    return item;
  };
  // Inserted as c, a, b, so neither expected order matches the order of insertion: by number it is
  // c, b, a and by caption a, b, c.
  auto* c = add(lookup, "charlie", 1);
  auto* a = add(lookup, "Alpha", 3);
  auto* b = add(lookup, "bravo", 2);
  // Would come first by order and last by caption if items of other lookups were listed.
  add(other, "zulu", 0);
  EXPECT_THAT(lookup->GetItems(client), testing::ElementsAre(c, b, a));
  // Set without storing the lookup again: GetItems sorts by the value the field has when it is
  // called.
  lookup->OrderType = TIvpLookupOrderType::ByCaption;
  EXPECT_THAT(lookup->GetItems(client), testing::ElementsAre(a, b, c));
}

TEST_F(Editors, IntegerLineAcceptsValuesInsideItsIntervals) {
  auto* line = insert<TIvpEditorIntegerLine>(std::uint8_t{0});
  auto* other = insert<TIvpEditorIntegerLine>(std::uint8_t{0});
  EXPECT_FALSE(line->Accepts(client, 0));  // no intervals, no value
  // Both ends belong to an interval, so 1 and 5 are accepted, and 10 to 10 holds just the value
  // 10.
  insert<TIvpEditorIntegerInterval>(line, 1, 5);
  insert<TIvpEditorIntegerInterval>(line, 10, 10);
  // Fills the gap between the first line's intervals: 6 and 9 would be accepted if another line's
  // intervals counted.
  insert<TIvpEditorIntegerInterval>(other, 6, 9);
  for (const int value : {1, 3, 5, 10}) EXPECT_TRUE(line->Accepts(client, value)) << value;
  for (const int value : {0, 6, 9, 11}) EXPECT_FALSE(line->Accepts(client, value)) << value;
}

TEST(PluginHash, HalvesHoldTheDigestLowHalfFirst) {
  TIvpPlugin plugin;
  TIvpPlugin::THash digest;
  // The bytes run from F0 to FF, all different, so a swap of bytes or halves shows. Byte 0 is the
  // lowest byte of HashLo and byte 8 the lowest of HashHi.
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(0xF0 + i);
  plugin.SetHash(digest);
  EXPECT_EQ(static_cast<std::uint64_t>(plugin.HashLo), 0xF7F6F5F4F3F2F1F0u);
  EXPECT_EQ(static_cast<std::uint64_t>(plugin.HashHi), 0xFFFEFDFCFBFAF9F8u);
  EXPECT_EQ(plugin.Hash(), digest);
}

TEST(PluginResults, CarryTheirOwnCopyOfTheData) {
  std::vector<std::uint8_t> data{1, 2, 3};
  const auto result = TIvpPluginCallResult::CreateWithData(nullptr, true, "part", data);
  data[0] = 9;
  EXPECT_EQ(result->Data, (TIvcByteDynArray{1, 2, 3}));
  EXPECT_TRUE(TIvpPluginCallResult(nullptr, false, "failed").Data.empty());
}

// A cell's new value is a copy sharing the caller's contents; the old value
// is released even when the new one is equal.
TEST(CellValues, SetValueReleasesTheOldAndSharesTheNew) {
  TIvpGridItemField cell;
  // Two containers with equal text but separate contents, told apart by Raw().
  const auto first = TIvcDataContainer::Make<TIvcDataAccessorString>(std::string("same"));
  const auto second = TIvcDataContainer::Make<TIvcDataAccessorString>(std::string("same"));
  cell.SetValue(first);
  EXPECT_EQ(cell.Value.Raw(), first.Raw());
  // A SetValue that skipped equal values would leave the first contents in the cell.
  cell.SetValue(second);
  EXPECT_EQ(cell.Value.Raw(), second.Raw());
  // Without this the check above would prove nothing, as both containers could share one content.
  EXPECT_NE(first.Raw(), second.Raw());
  // The cell has let go of the first contents, but this container still holds them.
  EXPECT_EQ(TIvcDataAccessorString::Text(first), "same");
}

TEST(Actions, ControlNeedsAnActionAndKeepsItsOrderInAByte) {
  EXPECT_THROW(TIvpActionControl(nullptr, "", nullptr, "", 0, 0, false, nullptr, 0, true, true), EAssertionFailed);
  const auto catalogue = BuildPresentationCatalogue();
  TIvpAction action;
  TIvpActionControl control(&action, "Read", nullptr, "", 0, 255, false, nullptr, 0, true, true);
  const TIvcMetadataAttribute& order = catalogue->GetMetadataByName("TIvpActionControl").GetAttributeByName("Order");
  // The values just outside a byte. Narrowed before the check, 256 would become 0 and -1 would
  // become 255, and both would pass, so they are handed over as 32-bit integers.
  for (const std::int32_t outside : {256, -1}) {
    TIvcDataContainer value = TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(outside);
    EXPECT_THROW(order.CheckValue(nullptr, &control, value), EIvcMetadataAttributeValidationError) << outside;
  }
  // The refused values have not reached the control, and 255, the largest a byte holds, was kept
  // as given.
  EXPECT_EQ(control.Order, 255);
}

TEST(ToolBars, ExportButtonIsEnabledOnlyWithAControl) {
  TIvpToolButtonSaveAs button(nullptr);
  EXPECT_TRUE(button.Disabled);
  TIvpGrid grid(true);
  // SetControl keeps Disabled in step with the control in both directions: setting one enables the
  // button, and null disables it again.
  button.SetControl(&grid);
  EXPECT_FALSE(button.Disabled);
  EXPECT_EQ(button.Control, &grid);
  button.SetControl(nullptr);
  EXPECT_TRUE(button.Disabled);
  // A section made invisible is hidden.
  EXPECT_TRUE(TIvpToolSection(nullptr, 0, false).Hidden);
  EXPECT_FALSE(TIvpToolSection(nullptr, 0, true).Hidden);
}

} // namespace
} // namespace Ivra
