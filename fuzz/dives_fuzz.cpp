// Fuzzes the loading of the conversations: the input split into this
// device's dives.jsonl and two other devices' copies (the first byte says
// where), loaded never fails, keeps each conversation once, and a record
// read back from its own line is the same.
#include "core/base/Files.hpp"
#include "fuzz/FuzzInput.hpp"
#include "live/dive/DiveStore.hpp"

#include <cstdint>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using namespace vellorin;
using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TemporaryFolder sandbox("vellorin-fuzz-dives-");
    if (size == 0) return 0;
    for (const auto& entry : fs::directory_iterator(sandbox.path())) fs::remove_all(entry.path());
    const fs::path devices = sandbox.path() / "devices";
    fs::create_directories(devices);
    const std::size_t rest = size - 1, first = rest * data[0] / 255, second = first + (rest - first) / 2;
    fuzzing::writeInput(sandbox.path() / "dives.jsonl", data + 1, first);
    fuzzing::writeInput(devices / "A.dives.jsonl", data + 1 + first, second - first);
    // A copy of the same lines, as a second device that has them too.
    fuzzing::writeInput(devices / "B.dives.jsonl", data + 1 + first, rest - first);

    const DiveStore store = DiveStore::load(sandbox.path() / "dives.jsonl", devices);
    std::set<std::string> ids;
    for (const auto& [card, records] : store.byCard)
        for (const DiveRecord& record : records) {
            check(record.card_id == card);
            check(ids.insert(record.id()).second);
            check(DiveRecord::decoded(record.encoded()).encoded() == record.encoded());
        }
    (void)store.memory(store.byCard.empty() ? 0 : store.byCard.begin()->first);
    return 0;
}
