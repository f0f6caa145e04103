// `cards list` and `cards get` on a collection of 100,000 cards and 100,000
// reviews over three devices, each run a whole command as an agent starts it:
// the load (every device's log through the shared folder, as the program
// reads it), the answer object and its printing into a discarding stream.
#include "bench/BenchCollection.hpp"
#include "cli/CardsCLI.hpp"
#include "core/base/Environment.hpp"
#include "core/store/Store.hpp"

#include <benchmark/benchmark.h>
#include <sstream>

namespace vellorin {
namespace {

bench::Collection& collection() {
    static bench::Collection made(100'000);
    // The command's own sync manager finds the other devices in the shared folder.
    static Environment::Override shared({{"HOME", (made.folder.path() / "home").string()},
                                         {"XDG_CONFIG_HOME", (made.folder.path() / "config").string()},
                                         {"VERUDUVA_HOME", (made.folder.path() / "support").string()},
                                         {"VERUDUVA_SYNC_DIR", (made.folder.path() / "shared").string()}});
    return made;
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
void CardsGetOn100000Cards(benchmark::State& state) {
    std::string id = std::to_string(Store::load(*collection().sync).cards[50'000].cid);
    runCards(state, {"get", id});
}

BENCHMARK(CardsListOn100000Cards)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(CardsListSearchOn100000Cards)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(CardsGetOn100000Cards)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace vellorin
