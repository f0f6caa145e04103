// `cards import` of the same 5,000 new cards as an agent's JSON batch and as a
// CSV, side by side, into a generated collection of 5,000 cards: the batch
// should cost what the CSV costs. Each run starts from the same collection (its
// edit log put back between runs, untimed) and is the whole command: the load,
// the duplicate checks, the write, the push and the answer printed into a
// discarding stream.
#include "bench/BenchCollection.hpp"
#include "cli/CardsCLI.hpp"
#include "core/base/Environment.hpp"
#include "core/base/Files.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <sstream>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

constexpr int cards = 5'000;

// A generated collection of 5,000 cards with their reviews, and the new cards
// to import into it in both forms.
struct Folder {
    bench::Collection collection{50'000, 5'000, 500};
    // The command's own sync manager finds the collection and the other devices through these.
    Environment::Override shared{{{"HOME", (collection.folder.path() / "home").string()},
                                  {"XDG_CONFIG_HOME", (collection.folder.path() / "config").string()},
                                  {"VERUDUVA_HOME", (collection.folder.path() / "support").string()},
                                  {"VERUDUVA_SYNC_DIR", (collection.folder.path() / "shared").string()}}};
    fs::path batch = collection.folder.path() / "cards.json";
    fs::path csv = collection.folder.path() / "cards.csv";
    fs::path log = collection.folder.path() / "support" / "content.jsonl";
    std::string keptLog;

    Folder() {
        std::string json = "[", rows = "Front,Back\n";
        for (int i = 0; i < cards; ++i) {
            json += fmt::format("{}{{\"deck\":\"Bench\",\"front\":\"Imported question {}\",\"back\":\"Answer {}\"}}",
                                i ? "," : "", i, i);
            rows += fmt::format("Imported question {},Answer {}\n", i, i);
        }
        writeFileAtomically(batch, json + "]");
        writeFileAtomically(csv, rows);
        keptLog = fs::exists(log) ? readFile(log) : std::string();
    }
};

Folder& folder() {
    static Folder made;
    return made;
}

void runImport(benchmark::State& state, const std::vector<std::string>& words) {
    Folder& here = folder();
    std::istringstream in;
    for (auto _ : state) {
        state.PauseTiming();
        writeFileAtomically(here.log, here.keptLog);
        std::ostringstream out;
        state.ResumeTiming();
        if (CardsCLI::run(words, out, in) != 0) {
            state.SkipWithError(("the import failed: " + out.str().substr(0, 400)).c_str());
            break;
        }
    }
    state.counters["cards"] = cards;
}

void CardsImportBatchOf5000(benchmark::State& state) { runImport(state, {"import", folder().batch.string()}); }
void CardsImportCSVOf5000(benchmark::State& state) {
    runImport(state, {"import", folder().csv.string(), "--deck", "Bench"});
}

BENCHMARK(CardsImportBatchOf5000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(CardsImportCSVOf5000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace vellorin
