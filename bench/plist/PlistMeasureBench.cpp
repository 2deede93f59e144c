// The cost of measuring a binary property list before it is parsed, for the shapes a hostile peer
// can send: offsets and references that share one long key, one long string or one container many
// times over, containers that list each other, and an offset table of millions of objects that no
// reference reaches. Every shape is refused or accepted; the time is the measure's (and, for a list
// it accepts, the parse's) on one core.
//
// `plist_bench --write-lists DIR` writes the shapes the fuzz corpus holds, each at the corpus's size
// (a seed the fuzzer can still mutate, at most 64 KB) and at the benchmark's full size (the
// reproducers of shapes that took minutes once).
#include "platform/plist/PlistCodec.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

using namespace noctivar::platform;

namespace {

// A binary list written object by object: each object's bytes, then the offset table and the trailer.
// Offsets may be given twice (many objects over the same bytes), which a real writer never does.
class RawList {
public:
  explicit RawList(unsigned refSize) : refSize_(refSize) { bytes_ = {'b', 'p', 'l', 'i', 's', 't', '0', '0'}; }

  // Appends bytes as the next object; returns its index.
  std::uint64_t add(const Bytes& object) {
    offsets_.push_back(bytes_.size());
    bytes_.insert(bytes_.end(), object.begin(), object.end());
    return offsets_.size() - 1;
  }
  // Another object over the bytes of `object`.
  std::uint64_t alias(std::uint64_t object) {
    offsets_.push_back(offsets_[object]);
    return offsets_.size() - 1;
  }
  // Reserves an object whose bytes come later (a container listing objects not made yet).
  std::uint64_t reserve() {
    offsets_.push_back(0);
    return offsets_.size() - 1;
  }
  void place(std::uint64_t object, const Bytes& bytes) {
    offsets_[object] = bytes_.size();
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }

  // A marker of `type` with `count` (in its low nibble, or an integer after it).
  static Bytes marker(unsigned type, std::uint64_t count) {
    if (count < 15) return {static_cast<std::uint8_t>(type << 4 | count)};
    Bytes out{static_cast<std::uint8_t>(type << 4 | 0xF), 0x13};
    bigEndian(out, count, 8);
    return out;
  }
  static Bytes ascii(std::uint64_t length, char fill) {
    Bytes out = marker(0x5, length);
    out.insert(out.end(), length, static_cast<std::uint8_t>(fill));
    return out;
  }
  // A container of `type` (0xA array, 0xD dictionary) listing `refs` (a dictionary's keys first).
  Bytes container(unsigned type, const std::vector<std::uint64_t>& refs) const {
    Bytes out = marker(type, type == 0xD ? refs.size() / 2 : refs.size());
    out.reserve(out.size() + refs.size() * refSize_);
    for (std::uint64_t r : refs) bigEndian(out, r, refSize_);
    return out;
  }

  Bytes finish(std::uint64_t root) const {
    Bytes out = bytes_;
    const std::uint64_t tableAt = out.size();
    const unsigned offsetSize = tableAt <= 0xFF ? 1 : tableAt <= 0xFFFF ? 2 : tableAt <= 0xFFFFFF ? 3 : 4;
    for (std::uint64_t at : offsets_) bigEndian(out, at, offsetSize);
    out.insert(out.end(), 6, 0);
    out.push_back(static_cast<std::uint8_t>(offsetSize));
    out.push_back(static_cast<std::uint8_t>(refSize_));
    bigEndian(out, offsets_.size(), 8);
    bigEndian(out, root, 8);
    bigEndian(out, tableAt, 8);
    return out;
  }

private:
  static void bigEndian(Bytes& out, std::uint64_t v, unsigned size) {
    for (unsigned i = size; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

  unsigned refSize_;
  Bytes bytes_;
  std::vector<std::uint64_t> offsets_;
};

// One dictionary whose `refs` keys all name the same key string of `keyBytes` bytes.
Bytes sharedKey(std::uint64_t refs, std::uint64_t keyBytes) {
  RawList list(1);
  const std::uint64_t root = list.reserve();
  const std::uint64_t key = list.add(RawList::ascii(keyBytes, 'k'));
  const std::uint64_t value = list.add({0x09});
  std::vector<std::uint64_t> entries(refs, key);
  entries.insert(entries.end(), refs, value);
  list.place(root, list.container(0xD, entries));
  return list.finish(root);
}

// `objects` distinct objects over the bytes of one string of `stringBytes`, listed by one array, or
// by one dictionary as its keys.
Bytes sharedOffsets(std::uint64_t objects, std::uint64_t stringBytes, bool asKeys) {
  RawList list(3);
  const std::uint64_t root = list.reserve();
  const std::uint64_t first = list.add(RawList::ascii(stringBytes, 's'));
  std::vector<std::uint64_t> refs{first};
  for (std::uint64_t i = 1; i < objects; ++i) refs.push_back(list.alias(first));
  if (asKeys) refs.insert(refs.end(), objects, list.add({0x09}));
  list.place(root, list.container(asKeys ? 0xD : 0xA, refs));
  return list.finish(root);
}

// `objects` distinct objects over the bytes of one array that lists `items` references to one leaf,
// all listed by the root: a walk that takes each object for a new container visits objects x items.
Bytes sharedContainers(std::uint64_t objects, std::uint64_t items) {
  RawList list(3);
  const std::uint64_t root = list.reserve();
  const std::uint64_t leaf = list.add({0x09});
  const std::uint64_t first = list.add(list.container(0xA, std::vector<std::uint64_t>(items, leaf)));
  std::vector<std::uint64_t> refs{first};
  for (std::uint64_t i = 1; i < objects; ++i) refs.push_back(list.alias(first));
  list.place(root, list.container(0xA, refs));
  return list.finish(root);
}

// A chain of `levels` dictionaries, each naming the next under `keys` entries of one shared key of
// `keyBytes`: every level multiplies what the reader would copy.
Bytes deepSharing(std::uint64_t levels, std::uint64_t keys, std::uint64_t keyBytes) {
  RawList list(2);
  const std::uint64_t key = list.add(RawList::ascii(keyBytes, 'd'));
  std::uint64_t next = list.add({0x09});
  for (std::uint64_t level = 0; level < levels; ++level) {
    std::vector<std::uint64_t> entries(keys, key);
    entries.insert(entries.end(), keys, next);
    next = list.add(list.container(0xD, entries));
  }
  return list.finish(next);
}

// A message of three objects (a dictionary, its key and its value) whose offset table fills the
// list with `offsets` entries, all but three over the value's bytes and never reached.
Bytes unreachableOffsets(std::uint64_t offsets) {
  RawList list(1);
  const std::uint64_t root = list.reserve();
  const std::uint64_t key = list.add(RawList::ascii(9, 'a'));
  const std::uint64_t value = list.add({0x09});
  for (std::uint64_t i = 3; i < offsets; ++i) list.alias(value);
  list.place(root, list.container(0xD, {key, value}));
  return list.finish(root);
}

// A root array naming `reached` objects, each an object of its own over the bytes of one value, in
// an offset table of `offsets`: as many objects reached as a 4 MB list can reach while its table
// names more than twice as many objects as there are bytes before the table.
Bytes reachedOffsets(std::uint64_t reached, std::uint64_t offsets) {
  RawList list(3);
  const std::uint64_t root = list.reserve();
  const std::uint64_t value = list.add({0x09});
  std::vector<std::uint64_t> refs{value};
  for (std::uint64_t i = 1; i < reached; ++i) refs.push_back(list.alias(value));
  for (std::uint64_t i = reached + 1; i < offsets; ++i) list.alias(value);
  list.place(root, list.container(0xA, refs));
  return list.finish(root);
}

// An honest list as large as a big message: many small dictionaries with keys of their own.
Bytes honest(std::uint64_t records) {
  PlistArray array;
  for (std::uint64_t i = 0; i < records; ++i)
    array.push_back(PlistDictionary{{"identifier", "record-" + std::to_string(i)}, {"index", static_cast<std::int64_t>(i)},
                                    {"visible", i % 2 == 0}});
  return toBinaryPlist(PlistValue(std::move(array)));
}

struct Shape {
  const char* name;
  std::function<Bytes()> full; // the benchmark's size (at most 4 MB)
  const char* file = nullptr;  // the name in the corpus and among the reproducers, for the shapes kept there
  std::function<Bytes()> seed; // the corpus's size (at most 64 KB)
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all{
      {"shared_key/1000_refs_1MB", [] { return sharedKey(1000, 1 << 20); }},
      {"shared_key/10000_refs_1MB", [] { return sharedKey(10000, 1 << 20); }},
      {"shared_key/500000_refs_2MB", [] { return sharedKey(500000, 2 << 20); }, "shared-key",
       [] { return sharedKey(6000, 48 << 10); }},
      {"shared_key/1000000_refs_2MB", [] { return sharedKey(1000000, 2 << 20); }},
      {"shared_string/500000_objects_1MB", [] { return sharedOffsets(500000, 1 << 20, false); }, "shared-string-offsets",
       [] { return sharedOffsets(2000, 48 << 10, false); }},
      {"shared_key_offsets/250000_objects_1MB", [] { return sharedOffsets(250000, 1 << 20, true); }, "shared-key-offsets",
       [] { return sharedOffsets(1000, 48 << 10, true); }},
      {"shared_container/50000_objects_500000_items", [] { return sharedContainers(50000, 500000); },
       "shared-container-offsets", [] { return sharedContainers(4000, 8000); }},
      {"deep_sharing/500_levels_1000_keys_2KB", [] { return deepSharing(500, 1000, 2 << 10); }, "deep-sharing",
       [] { return deepSharing(500, 8, 2 << 10); }},
      {"unreachable_offsets/4194192_offsets_3_objects", [] { return unreachableOffsets(4194192); },
       "unreachable-offsets", [] { return unreachableOffsets(60000); }},
      {"reached_offsets/180000_of_1200000", [] { return reachedOffsets(180000, 1200000); }},
      {"honest/60000_records", [] { return honest(60000); }},
  };
  return all;
}

// Measures the list, then parses it when the measure accepts it, as a decode does.
void measureShape(benchmark::State& state, const Shape& shape) {
  const Bytes list = shape.full();
  std::string outcome;
  for (auto _ : state) {
    try {
      const PlistSize size = measurePlist(list);
      benchmark::DoNotOptimize(parsePlist(list));
      outcome = "accepted: " + std::to_string(size.objects) + " objects";
    } catch (const PlistError& e) {
      outcome = e.what();
    }
  }
  state.SetLabel(std::to_string(list.size() >> 10) + " KB, " + outcome);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
}

int writeLists(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "corpus");
  std::filesystem::create_directories(folder / "reproducers");
  const auto write = [](const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::cout << path.string() << ": " << bytes.size() << " bytes\n";
  };
  for (const Shape& shape : shapes()) {
    if (!shape.file) continue;
    write(folder / "corpus" / (std::string(shape.file) + ".bplist"), shape.seed());
    write(folder / "reproducers" / (std::string(shape.file) + ".bplist"), shape.full());
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-lists") == 0) return writeLists(argv[2]);
  for (const Shape& shape : shapes())
    benchmark::RegisterBenchmark((std::string("measure/") + shape.name).c_str(), measureShape, shape)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
