// Validating instances whose reference attribute gets a new monitored lookup
// for every check, against plain reads of the same attributes (10^4 and 10^5
// instances: the cost must grow linearly); and integer visualizer text
// against snprintf of the same values.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Frameworks/Core/Containers/Info.h"
#include "Frameworks/Core/Containers/ObjectAvlTrees.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/LookupEditors.h"
#include "Frameworks/Core/Metadata/Qualifiers.h"
#include "Frameworks/Core/Metadata/Validation.h"
#include "Frameworks/Core/Metadata/Visualizers.h"

namespace Ivra {
namespace {

// A store stand-in: owns its objects, enumerates them and takes subscriptions.
class BenchStore : public TObject {
  IVRA_CLASS(BenchStore)
  TIvcNotifier notifier{this, nullptr};
  // The true makes the tree own what is added, so the readers and doors that Site creates with new
  // are freed with the store. TObject as the class lets both kinds share one tree.
  TIvcObjectAvlTree objects{&TObject::classRecord, true};
};

class Reader : public TObject {
  IVRA_CLASS(Reader)
  std::string ToString() const override { return Name; }
  std::string Name;
};

class Door : public TObject {
  IVRA_CLASS(Door)
  std::string Name;
  // Site leaves this default in place, so it must stay a value that validates: ValidateInstances
  // fails if a door produces a message.
  std::uint8_t Mode = 1;
  // Borrowed: the store's tree owns the reader as well as the door. Site sets it for every door.
  Reader* Entry = nullptr;
};

IVRA_DEFINE_CLASS(BenchStore, TObject, "Ivra.Benchmarks.Metadata");
IVRA_DEFINE_CLASS(Reader, TObject, "Ivra.Benchmarks.Metadata");
IVRA_DEFINE_CLASS(Door, TObject, "Ivra.Benchmarks.Metadata");

// This and the next two functions are the callbacks Site registers for BenchStore. The downcasts
// rely on that: the store handed in must be a BenchStore.
bool subscribe(TObject* store, const TIvcSubscriptionRequest& request, TIvcSubscriptionId& id) {
  return static_cast<BenchStore*>(store)->notifier.Subscribe(request, id);
}
void unsubscribe(TObject* store, TIvcSubscriptionId& id) { static_cast<BenchStore*>(store)->notifier.Unsubscribe(id); }
// The enumeration walks the one tree that holds doors and readers alike, and the request goes
// along with it.
std::unique_ptr<TIvcObjectEnumerationClass> enumerate(const TIvcEnumerationRequest& request) {
  return std::make_unique<TIvcAbstractObjectAvlTree::TEnumerationClass>(
      static_cast<BenchStore*>(request.Context)->objects, request);
}

const std::string_view kModes[] = {"Card", "Card and PIN", "Free"};

// Describes Door's three fields through member pointers. registerDoorQualifiers finds two of the
// attributes again by name, so "Name" and "Entry" must be spelled the same in both.
void registerDoor(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Name", TIvcMetadataAttributeAccessorDirect::Create(&Door::Name),
                                &TIvcDataAccessorString::Instance);
  TIvcMetadataAttribute::CreateEnumeration(cls, "Mode", TIvcMetadataAttributeAccessorDirect::Create(&Door::Mode), 1, 1,
                                           3, kModes);
  TIvcMetadataObjectAttribute::Create(cls, "Entry", TIvcMetadataAttributeAccessorDirect::Create(&Door::Entry),
                                      &Reader::classRecord, TIvcReferenceKind::Reference);
}

// A new lookup over every reader of the store, for each door checked.
IntrusivePtr<TIvcEditor> readerLookup(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  // The container is the store being validated. The editor is handed over in an intrusive pointer,
  // so it lives only as long as someone holds a reference.
  return TIvcEditorLookupInstanceMonitored::Create(container, &Reader::classRecord, std::string(), std::uint8_t{0},
                                                   instance, false);
}

// Needs the attributes from registerDoor to exist. The two editors differ in cost: Entry gets a
// factory that makes an editor per check, while Name gets one editor, built here and shared by all
// doors.
void registerDoorQualifiers(TIvcMetadataClass& cls) {
  TIvcMetadataAttributeEditor::Create(cls.GetAttributeByName("Entry"), cls,
                                      TIvcMetadataAttributeEditor::TFactory::bind<&readerLookup>(), nullptr);
  TIvcMetadataAttributeEditorStatic::Create(cls.GetAttributeByName("Name"), cls,
                                            makeIntrusive<TIvcEditorStringExtended>(1, 0, 32, nullptr, nullptr, false),
                                            nullptr);
}

// n doors, each with a reader of its own, in one store.
struct Site {
  explicit Site(std::size_t n) {
    // Registered for the class and not for one store: the callbacks receive the store as an
    // argument, so they hold no pointer into this Site. The two empty delegates leave out
    // conditional deletion and applying changes.
    TIvcContainerInfoRepository::Register(std::make_unique<TIvcContainerInfo>(
        &BenchStore::classRecord, TIvcContainerInfo::TEnumerate::bind<&enumerate>(), TIvcContainerInfo::TDeleteWhere(),
        TIvcContainerInfo::TSubscribe::bind<&subscribe>(), TIvcContainerInfo::TUnsubscribe::bind<&unsubscribe>(),
        TIvcContainerInfo::TApplyChange()));
    TIvcMetadataClass::Create<Reader>(catalogue, {}, 0);
    door = &TIvcMetadataClass::Create<Door>(catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerDoor>(), 0);
    // Set before Prepare(), which ends the catalogue's setup; the instances follow only after it.
    door->RegisterQualifiers = TIvcMetadataClass::TRegisterMethod::bind<&registerDoorQualifiers>();
    catalogue.Prepare();
    for (std::size_t i = 0; i < n; ++i) {
      auto* reader = new Reader;
      reader->Name = "Reader " + std::to_string(i);
      auto* d = new Door;
      d->Name = "Door " + std::to_string(i);
      d->Entry = reader;
      // From here the store owns both objects, and the doors vector keeps a plain pointer for
      // walking them in creation order. With n = 10,000 the tree holds 20,000 objects.
      store.objects.Add(reader);
      store.objects.Add(d);
      doors.push_back(d);
    }
  }

  // Members are destroyed in reverse order, so the store and its objects go before the catalogue
  // that describes them.
  TIvcMetadataCatalogue catalogue{{3, 1, 3619}};
  TIvcMetadataClass* door;
  BenchStore store;
  std::vector<Door*> doors;
};

void ValidateInstances(benchmark::State& state) {
  Site site(static_cast<std::size_t>(state.range(0)));
  // One tree collects messages across all iterations, so the single check after the loop covers
  // every round.
  TIvcMetadataValidationTree tree(&site.store, {});
  for (auto _ : state) {
    // Each call brings a new lookup on Entry. If that lookup walked all readers, 100,000 doors
    // would cost 100,000 x 100,000 = 10^10 steps a round, and the larger size would show it.
    for (Door* d : site.doors) site.door->ValidateInstance(&site.store, d, tree);
    benchmark::DoNotOptimize(tree.MessageCount());
  }
  // A reported door would add the cost of building messages and spoil the timing, so the run is
  // marked as failed.
  if (tree.MessageCount() != 0) state.SkipWithError("a valid door was reported");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Ten times the doors should take about ten times as long per round; a clearly larger factor means
// the cost is no longer linear.
BENCHMARK(ValidateInstances)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The same attributes read once each, nothing checked.
void ReadAttributes(benchmark::State& state) {
  Site site(static_cast<std::size_t>(state.range(0)));
  const TIvcMetadataClass::TAttributeList& attributes = site.door->StoredAttributes();
  // One container is reused for all reads, whatever the attribute's type.
  TIvcDataContainer value;
  for (auto _ : state) {
    for (Door* d : site.doors)
      for (const TIvcMetadataAttribute* attribute : attributes) {
        attribute->GetValue(d, value);
        benchmark::DoNotOptimize(value);
      }
  }
  // Counts doors, not attributes, so the rate compares directly with that of ValidateInstances.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ReadAttributes)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Integer text

// 10^6 values per round, drawn from a pool small enough to stay in the cache,
// so that both sides pay only for making the text.
constexpr std::int64_t kValues = 1'000'000;
// The index wraps with i % kPool: 1,000,000 is 244 full passes over the pool and 576 values more.
constexpr std::size_t kPool = 4096;

std::vector<std::int32_t> randomValues() {
  // A fixed seed, so all the text benchmarks format the same numbers.
  std::mt19937 random(11);
  std::vector<std::int32_t> values(kPool);
  // Draws of 2^31 and above turn negative (0xFFFFFFFF becomes -1), so about half the decimal texts
  // carry a minus sign.
  for (std::int32_t& v : values) v = static_cast<std::int32_t>(random());
  return values;
}

// state.range(0): 0 decimal, 1 hexadecimal (eight digits).
void VisualizerText(benchmark::State& state) {
  std::vector<TIvcDataContainer> values;
  for (std::int32_t v : randomValues()) values.push_back(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(v));
  TIvcMetadataAttributeVisualizerInteger visualizer(state.range(0) == 1, false);
  for (auto _ : state) {
    for (std::int64_t i = 0; i < kValues; ++i) {
      // ToText replaces the value with its text, so it works on a copy; otherwise later passes
      // would get text instead of a number. The copy is part of the measured time.
      TIvcDataContainer value = values[static_cast<std::size_t>(i) % kPool];
      visualizer.ToText(value);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(VisualizerText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The visualizer's text alone, before it becomes a typed value.
void VisualizerFormat(benchmark::State& state) {
  std::vector<TIvcDataContainer> values;
  for (std::int32_t v : randomValues()) values.push_back(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(v));
  const TIvcMetadataAttributeVisualizerInteger visualizer(state.range(0) == 1, false);
  // Declared outside the loop so that its storage can be reused from one value to the next.
  std::string text;
  for (auto _ : state) {
    for (std::int64_t i = 0; i < kValues; ++i) {
      benchmark::DoNotOptimize(visualizer.FormatOrdinal(values[static_cast<std::size_t>(i) % kPool], text));
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(VisualizerFormat)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void SnprintfText(benchmark::State& state) {
  const std::vector<std::int32_t> numbers = randomValues();
  const bool hexadecimal = state.range(0) == 1;
  // The longest text is -2147483648, 11 characters and the terminator; eight hexadecimal digits
  // need 9.
  char buffer[16];
  for (auto _ : state) {
    for (std::int64_t i = 0; i < kValues; ++i) {
      const std::int32_t v = numbers[static_cast<std::size_t>(i) % kPool];
      // %X takes an unsigned argument, hence the cast: -1 prints as FFFFFFFF.
      if (hexadecimal)
        std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(v));
      else
        std::snprintf(buffer, sizeof buffer, "%d", v);
      benchmark::DoNotOptimize(buffer);
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(SnprintfText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Ivra
