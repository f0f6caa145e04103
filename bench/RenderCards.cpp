// Rendering card pages at scale: 10,000 cards of a Basic (two templates) and
// a Cloze note type, fields with pictures (half of them on disk) and sounds,
// each rendered front and back into its full page with media addresses.
// The per-card figure is the time of one card's two pages.
#include "core/base/Files.hpp"
#include "core/content/Renderer.hpp"
#include "core/store/Store.hpp"

#include <benchmark/benchmark.h>

#include <string>

using namespace vellorin;

namespace {

// One store of synthetic cards is built once and shared, and the timed loop then only renders from
// it. This count sets both the number of cards built and the divisor of the per-card figure, so
// the two stay in step when it changes.
constexpr int cardCount = 10'000;

fsrs::SchedulerConfig preset() {
    fsrs::SchedulerConfig config;
    config.parameters.assign(fsrs::FSRSScheduler::defaultParameters.begin(),
                             fsrs::FSRSScheduler::defaultParameters.end());
    config.desiredRetention = 0.9;
    config.learningSteps = {60, 600};
    config.relearningSteps = {600};
    config.maximumInterval = 36500;
    return config;
}

// The folder is declared before the store, so it is created first and destroyed last, and the
// media path stays valid for the store's whole life.
struct Fixture {
    TemporaryFolder folder{"vellorin-bench-"};
    Store store{fsrs::FSRSScheduler(preset(), fsrs::Fuzzing::off), fsrs::AnkiScheduler(preset())};

    Fixture() {
        store.mediaDir = folder.path() / "data" / "media";
        // Only even numbers get a file, picture-0.jpg to picture-98.jpg, fifty in all; a card
        // naming picture-7.jpg refers to a file that was not written.
        for (int i = 0; i < 100; i += 2)
            writeFileAtomically(store.mediaDir / ("picture-" + std::to_string(i) + ".jpg"), "x");

        NotetypeMeta basic;
        basic.name = "Basic (and reversed card)";
        basic.css = ".card { font-family: arial; font-size: 20px; text-align: center; color: black; }";
        basic.templates = {{0, "Card 1", "{{Front}}{{#Picture}}<div>{{Picture}}</div>{{/Picture}}",
                            "{{FrontSide}}<hr id=answer>{{Back}}{{#Extra}}<br>{{Extra}}{{/Extra}}"},
                           {1, "Card 2", "{{Back}}", "{{FrontSide}}<hr id=answer>{{Front}}"}};
        NotetypeMeta cloze;
        cloze.name = "Cloze";
        cloze.css = ".card { font-size: 22px; } .cloze { color: blue; }";
        cloze.templates = {{0, "Cloze", "{{cloze:Text}}", "{{cloze:Text}}<br>{{Back Extra}}"}};
        // The keys are the decimal text of the cards' notetype_id, 1 and 2, and must change
        // together with it.
        store.notetypes = {{"1", basic}, {"2", cloze}};

        store.cards.edit().reserve(cardCount);
        for (int i = 0; i < cardCount; ++i) {
            BundleCard card;
            card.cid = 1'700'000'000'000 + i;
            // Each card is a note of its own, so no two cards share fields.
            card.nid = card.cid;
            card.home_deck = "Languages::French::Unit " + std::to_string(i % 40);
            card.spoken_question = "question " + std::to_string(i);
            card.expected_answer = "answer " + std::to_string(i);
            const std::string picture = "<img src=\"picture-" + std::to_string(i % 100) + ".jpg\">";
            // Every third card is a cloze, starting at 2: 3,333 of the 10,000.
            if (i % 3 == 2) {
                card.notetype = "Cloze";
                card.notetype_id = 2;
                // In Anki's numbering ord 0 asks c1 and ord 1 asks c2, so card 2 hides the tower
                // and card 5 the city, both through the single template.
                card.ord = i % 2;
                card.fields = {{"Text", "La {{c1::tour Eiffel}} est à {{c2::Paris::ville}}, construite en "
                                        "<b>1889</b> pour l'Exposition universelle."},
                               {"Back Extra", picture + "[sound:tour-" + std::to_string(i) + ".mp3]"}};
            } else {
                card.notetype = "Basic (and reversed card)";
                card.notetype_id = 1;
                card.ord = i % 2;
                card.fields = {
                    {"Front", "Comment dit-on <i>the cat</i> en français&nbsp;? (" + std::to_string(i) + ")"},
                    {"Back", "le chat<br>[sound:chat-" + std::to_string(i) + ".mp3]"},
                    {"Picture", i % 2 ? picture : std::string()},
                    {"Extra", i % 5 ? std::string() : std::string("un animal domestique")}};
            }
            store.cards.edit().push_back(std::move(card));
        }
    }
};

// Built on the first call and kept until exit, so a repeated run reuses the same cards.
Fixture& fixture() {
    static Fixture shared;
    return shared;
}

void BM_RenderCards(benchmark::State& state) {
    // Fetched before the loop to keep the building out of the timing.
    Fixture& f = fixture();
    size_t bytes = 0;
    for (auto _ : state) {
        for (const BundleCard& card : f.store.cards) {
            std::string front = Renderer::html(card, Renderer::Side::front, f.store);
            std::string back = Renderer::html(card, Renderer::Side::back, f.store);
            bytes += front.size() + back.size();
            benchmark::DoNotOptimize(front.data());
            benchmark::DoNotOptimize(back.data());
        }
    }
    state.counters["cards"] = cardCount;
    // The rate counts the cards of every iteration, and inverting it gives seconds per card: 0.5 s
    // an iteration is 50 µs a card.
    state.counters["per_card"] = benchmark::Counter(
        double(cardCount), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // The library expects the total over all iterations, which is why bytes is never reset.
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_RenderCards)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
