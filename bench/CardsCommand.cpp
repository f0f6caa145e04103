// `cards list` and `cards get` on the heavy collection (100,000 cards and
// 1,000,000 reviews over three devices), each run a whole command as an agent
// starts it: the load (every device's log through the shared folder, as the
// program reads it), the answer object and its printing into a discarding
// stream. `get` is measured on a card its own reviews answer, on one whose
// answers were balanced against the due load (every review is replayed for
// it), and, for comparison, as the whole load answers it. Each command runs
// in this process, whose later runs reuse the memory of the first; `list` and
// `get` are also measured as the program itself, a fresh process each time,
// which meets every page of its memory for the first time.
#include "bench/BenchCollection.hpp"
#include "bench/Program.hpp"
#include "cli/CardsCLI.hpp"
#include "core/base/Environment.hpp"
#include "core/base/Json.hpp"
#include "core/store/CardScope.hpp"
#include "core/store/Store.hpp"

#include <benchmark/benchmark.h>
#include <map>
#include <sstream>
#include <unordered_set>

namespace vellorin {
namespace {

bench::Collection& collection() {
    static bench::Collection made(1'000'000);
    // The command's own sync manager finds the other devices in the shared folder.
    static Environment::Override shared({{"HOME", (made.folder.path() / "home").string()},
                                         {"XDG_CONFIG_HOME", (made.folder.path() / "config").string()},
                                         {"VERUDUVA_HOME", (made.folder.path() / "support").string()},
                                         {"VERUDUVA_SYNC_DIR", (made.folder.path() / "shared").string()}});
    return made;
}

// Two cards from the middle of the collection on, reviewed here: the first
// that its own reviews answer (none answered since the scheduler switch), and
// the first whose answers need the due load.
struct Picked {
    int64_t alone = 0;
    int64_t balanced = 0;
};

const Picked& picked() {
    static const Picked cards = [] {
        collection();
        const Store whole = Store::load(SyncManager::shared());
        std::unordered_set<int64_t> late;
        for (size_t i = 0; i < whole.replay.size(); ++i)
            if (whole.replay.at(i) >= Store::schedulerSwitchAt) late.insert(whole.replay.cardID(i));
        Picked found;
        for (size_t i = whole.cards.size() / 2; i < whole.cards.size() && !(found.alone && found.balanced); ++i) {
            const int64_t id = whole.cards[i].cid;
            if (whole.appReviews.count(id) == 0) continue;
            if (!late.count(id)) {
                if (!found.alone) found.alone = id;
            } else if (!found.balanced && CardScope::forCard(SyncManager::shared(), id).replay.size() > 0) {
                found.balanced = id;
            }
        }
        return found;
    }();
    return cards;
}

void runCards(benchmark::State& state, const std::vector<std::string>& words) {
    collection();
    bench::CountingBuffer printed;
    std::ostream out(&printed);
    std::istringstream in;
    for (auto _ : state)
        if (CardsCLI::run(words, out, in) != 0)
            state.SkipWithError("the command failed");
    state.counters["printed_chars"] = double(printed.characters) / double(state.iterations());
}

void CardsListOn100000Cards(benchmark::State& state) { runCards(state, {"list"}); }
void CardsListSearchOn100000Cards(benchmark::State& state) { runCards(state, {"list", "--search", "fenetre soleil"}); }
void CardsGetAloneOn100000Cards(benchmark::State& state) {
    static const std::string id = std::to_string(picked().alone);
    runCards(state, {"get", id});
}
void CardsGetBalancedOn100000Cards(benchmark::State& state) {
    static const std::string id = std::to_string(picked().balanced);
    runCards(state, {"get", id});
}
// What `get` did before it read only its card's lines: the whole load.
void CardsGetWholeLoadOn100000Cards(benchmark::State& state) {
    const int64_t id = picked().alone;
    bench::CountingBuffer printed;
    std::ostream out(&printed);
    for (auto _ : state) {
        const Store store = Store::load(SyncManager::shared());
        out << writeJson(CardsCLI::getAnswer(*store.card(id), store), SlashEscaping::unescaped, JsonLayout::pretty)
            << "\n";
    }
}

#ifdef VELLORIN_PROGRAM
// The program with `words`, its output discarded, as an agent runs it in the
// collection's folders.
void runProgram(benchmark::State& state, std::vector<std::string> words) {
    const std::filesystem::path& folder = collection().folder.path();
    const std::map<std::string, std::string> folders = {{"HOME", (folder / "home").string()},
                                                        {"XDG_CONFIG_HOME", (folder / "config").string()},
                                                        {"VERUDUVA_HOME", (folder / "support").string()},
                                                        {"VERUDUVA_SYNC_DIR", (folder / "shared").string()}};
    words.insert(words.begin(), {VELLORIN_PROGRAM, "cards"});
    for (auto _ : state) {
        if (bench::runProgram(words, folders) != 0) {
            state.SkipWithError("the program failed");
            break;
        }
    }
}

void CardsListProgramOn100000Cards(benchmark::State& state) { runProgram(state, {"list"}); }
void CardsGetAloneProgramOn100000Cards(benchmark::State& state) {
    runProgram(state, {"get", std::to_string(picked().alone)});
}
void CardsGetBalancedProgramOn100000Cards(benchmark::State& state) {
    runProgram(state, {"get", std::to_string(picked().balanced)});
}
#endif

BENCHMARK(CardsListOn100000Cards)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(CardsListSearchOn100000Cards)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(CardsGetAloneOn100000Cards)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(CardsGetWholeLoadOn100000Cards)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(CardsGetBalancedOn100000Cards)->Unit(benchmark::kMillisecond)->Iterations(3);
#ifdef VELLORIN_PROGRAM
// The child's time is not this process's: the wall clock measures it.
BENCHMARK(CardsListProgramOn100000Cards)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(CardsGetAloneProgramOn100000Cards)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(CardsGetBalancedProgramOn100000Cards)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
#endif

} // namespace
} // namespace vellorin
