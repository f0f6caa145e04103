// Adding cards from a large CSV file: reading, suggesting settings, indexing
// the collection, planning and writing a 100,000-row file into a
// 100,000-card collection, then appending the import's lines to a content log.
// The peak resident memory of the process is reported beside the time.
#include "core/base/Files.hpp"
#include "core/csv/CSVFile.hpp"
#include "core/csv/CSVImportPlan.hpp"
#include "core/csv/CSVImportSettings.hpp"
#include "core/csv/CSVImportWritten.hpp"
#include "core/store/Store.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>

using namespace vellorin;

namespace {

// Times one import per iteration by a hand-read clock. The collection and the CSV text are built
// once; each iteration then reads the file, derives its settings and a duplicate index from the
// store, plans the rows against both and appends the written records to a log. The store is const,
// so nothing imported flows back into it and every iteration plans against the same cards.
constexpr int64_t cardCount = 100'000;
constexpr int64_t rowCount = 100'000;

// Linux gives ru_maxrss in KiB, hence the division by 1024. It is a high-water mark for the whole
// process: it never falls, even after memory is freed.
double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

Store collection() {
    fsrs::SchedulerConfig preset;
    preset.parameters.assign(fsrs::FSRSScheduler::defaultParameters.begin(),
                             fsrs::FSRSScheduler::defaultParameters.end());
    preset.learningSteps = {60, 600};
    preset.relearningSteps = {600};
    Store store(fsrs::FSRSScheduler(preset, fsrs::Fuzzing::off), fsrs::AnkiScheduler(preset));
    store.notetypes = {
        {"10", {"Basic", "", {"Front", "Back"}, {TemplateMeta{0, "Card 1", "{{Front}}", "{{Back}}"}}}},
        {"20", {"Cloze", "", {"Text", "Back Extra"}, {TemplateMeta{0, "Cloze", "{{cloze:Text}}", ""}}}}};
    store.cards.edit().reserve(cardCount);
    for (int64_t i = 0; i < cardCount; ++i) {
        BundleCard card;
        card.cid = 1'600'000'000'000 + i;
        card.nid = card.cid;
        // The remainder spreads the cards evenly: 20 decks of 5,000 cards each.
        card.home_deck = fmt::format("Deck {}", i % 20);
        card.notetype = "Basic";
        card.notetype_id = 10;
        card.ord = 0;
        card.fields = {{"Front", fmt::format("<b>word {}</b> in the collection", i)},
                       {"Back", fmt::format("meaning {}", i)}};
        // The map holds the position the card is about to take, so the size has to be read before
        // push_back; afterwards it would point one past the card.
        store.cardsByID.emplace(card.cid, store.cards.size());
        store.cards.edit().push_back(std::move(card));
    }
    return store;
}

// Every tenth row asks what a card already asks; the rest are new, some with markup.
std::string csvText() {
    std::string text = "#separator:tab\n#html:false\n#columns:Front\tBack\n";
    for (int64_t i = 0; i < rowCount; ++i) {
        // Row 10 asks "Word 10 in the collection" where card 10 holds "<b>word 10</b> in the
        // collection", so the two agree only once markup and case are set aside. The other rows
        // quote a field with a line break inside, so the file has about 190,000 lines for its
        // 100,000 rows.
        if (i % 10 == 0)
            text += fmt::format("Word {} in the collection\tmeaning\n", i);
        else
            text += fmt::format("new **term** {}\t\"a definition\nover two lines, {}\"\n", i, i);
    }
    return text;
}

void BM_CSVImport(benchmark::State& state) {
    TemporaryFolder folder("vellorin-bench-");
    const auto csvPath = folder.path() / "cards.csv";
    writeFileAtomically(csvPath, csvText());
    const Store store = collection();
    const double before = peakMegabytes();
    int64_t lines = 0;
    for (auto _ : state) {
        const auto log = folder.path() / "content.jsonl";
        // Append would otherwise add to the previous iteration's log. The removal comes before the
        // clock starts and is not timed.
        std::filesystem::remove(log);
        const auto start = std::chrono::steady_clock::now();
        const CSVFile file = CSVFile::read(csvPath);
        const CSVImport::Settings settings = CSVImport::Settings::suggested(file, store, "Imported");
        const std::vector<CSVFile::Row> rows = file.rows(settings.separator);
        const Authoring::DuplicateIndex index = CSVImport::duplicateIndex(store);
        const CSVImport::Plan plan = CSVImport::plan(file, rows, settings, store, index);
        const CSVImport::Written written = CSVImport::write(plan, store, 1'800'000'000.0, "import cards.csv");
        CSVImport::append(written.records, log);
        const auto end = std::chrono::steady_clock::now();
        lines = static_cast<int64_t>(written.records.size());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["rows"] = rowCount;
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["peakMB"] = peakMegabytes();
    // The first sample was taken after the text and the collection were built, so a peak reached
    // while building them is already in it. The difference shows only what the import pushed
    // beyond that.
    state.counters["peakMBAboveCollection"] = peakMegabytes() - before;
}

} // namespace

BENCHMARK(BM_CSVImport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
