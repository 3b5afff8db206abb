// A device's event log into stored events: 11-byte log records decoded from
// their packets (the yardstick), and the same records turned into events in
// one change block of a domain store, through the event-descriptor table.
// Records of codes with several rows, chosen by predicates, are measured
// apart. The cost per record must not grow with the log.
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "Frameworks/Application/Registration.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Registration.h"
#include "Frameworks/Hardware/Conventional/Application/Devices.h"
#include "Frameworks/Hardware/Conventional/Application/EventDescriptors.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"

namespace {

using namespace Ivra;

constexpr std::size_t kRecordsPerPacket = 20;

// Packets of the 11-byte log: party byte, code, packed time stamp, 5 data bytes.
std::vector<std::vector<std::uint8_t>> logPackets(std::size_t records) {
  std::vector<std::vector<std::uint8_t>> packets;
  for (std::size_t done = 0; done < records;) {
    std::vector<std::uint8_t> packet{0xC9, 1};
    for (std::size_t i = 0; i < kRecordsPerPacket && done < records; ++i, ++done)
      packet.insert(packet.end(), {static_cast<std::uint8_t>(done), static_cast<std::uint8_t>(done % 120), 0x70, 0x8A,
                                   0x6B, 0x7B, static_cast<std::uint8_t>(done), 0, 0, 0, 7});
    packets.push_back(std::move(packet));
  }
  return packets;
}

TIvhNativeMcLogRecordDynArray decode(const std::vector<std::vector<std::uint8_t>>& packets) {
  TIvhNativeMcLogRecordDynArray records;
  bool more = false;
  for (const auto& packet : packets) (void)ParseLogRecordsC9(packet, records, kNativeBaseYear, more);
  return records;
}

std::unique_ptr<TIvcMetadataCatalogue> catalogue() {
  auto result = std::make_unique<TIvcMetadataCatalogue>(TIvcVersion{3, 1, 3619});
  registerCoreMetadata(*result);
  registerApplicationMetadata(*result);
  registerHardwareMetadata(*result);
  result->Prepare();
  return result;
}

void convert(benchmark::State& state, const TIvhNativeMcLogRecordDynArray& records) {
  for (auto _ : state) {
    state.PauseTiming();
    auto storage = std::make_unique<TIvcStorage>(catalogue());
    auto client = std::make_unique<TIvcStorageClient>(*storage, TIvcStorageClientMode::Ordinary, nullptr);
    auto owned = TIvhNativeDevice::Create(client.get(), 577);
    TIvhNativeDevice* device = owned.get();
    client->BeginUpdate();
    client->Insert(owned.release());
    client->EndUpdate();
    state.ResumeTiming();

    client->BeginUpdate();
    for (const TIvhNativeMcLogRecord& record : records) device->CreateEvent(*client, record);
    client->EndUpdate();

    state.PauseTiming();
    client.reset();
    storage.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records.size()));
  state.counters["records"] = static_cast<double>(records.size());
}

void BM_LogDecode(benchmark::State& state) {
  const auto packets = logPackets(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(decode(packets));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LogToStoredEvents(benchmark::State& state) {
  convert(state, decode(logPackets(static_cast<std::size_t>(state.range(0)))));
}

// The same records with the codes that have several rows, and the numbers
// their predicates compare.
void BM_LogToStoredEventsChosenByPredicates(benchmark::State& state) {
  TIvhNativeMcLogRecordDynArray records = decode(logPackets(static_cast<std::size_t>(state.range(0))));
  const std::uint32_t codes[] = {0x03001350, 0x03003350, 0x03001333, 0x03001341, 0x03006614, 0x03001120};
  for (std::size_t i = 0; i < records.size(); ++i) {
    TIvhNativeMcLogRecord& r = records[i];
    r.EventCode = static_cast<std::int32_t>(codes[i % std::size(codes)]);
    r.Flags |= TIvhNativeMcLogRecord::ivhWord2 | TIvhNativeMcLogRecord::ivhWord3;
    r.Word2 = static_cast<std::uint16_t>(i % 150);
    r.Word3 = static_cast<std::uint16_t>(i % 3);
  }
  convert(state, records);
}

BENCHMARK(BM_LogDecode)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogToStoredEvents)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogToStoredEventsChosenByPredicates)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
