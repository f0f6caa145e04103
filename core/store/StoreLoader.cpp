// The load of the collection, in the order the store's invariants need:
// bundle, schedulers, content fold, states, due load, replay.
#include "core/store/StoreLoader.hpp"

#include "core/base/Parallel.hpp"
#include "core/collection/BundleRead.hpp"
#include "core/collection/DeckName.hpp"

#include "core/collection/CollectionDay.hpp"
#include "core/collection/ISO.hpp"
#include "core/collection/StoreError.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/ContentStore.hpp"
#include "core/log/DeviceLogs.hpp"
#include "core/store/DueQueries.hpp"
#include "core/store/Replay.hpp"
#include "core/store/StoreDataError.hpp"
#include "engine/EngineError.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <future>
#include <system_error>

namespace vellorin {

namespace {

// Bounds within which the engine's arithmetic stays finite and its
// conversions defined; every preset a real optimizer or deck writes lies well
// inside them.
constexpr double maxInitialStability = 100; // w0 to w3
constexpr double maxOtherWeight = 10;       // w4 to w19
constexpr double minDecay = 0.1;            // w20
constexpr double maxDecay = 10;             // w20
constexpr double minRetention = 0.01;
// Days of interval per day of stability that retention and decay together may
// ask for: an answer of again without relearning steps is not capped by the
// maximum interval, and far beyond this its due leaves the engine's day range.
constexpr double maxIntervalStretch = 1e6;
constexpr int64_t maxIntervalDays = 36'500;
constexpr double maxStepSeconds = 36'500.0 * 86'400.0;
constexpr double maxCreationTime = 1e11;
// Imported states read per worker, at the least.
constexpr size_t cardsPerReader = 8192;

[[noreturn]] void refusePreset(const std::string& name, const std::string& why) {
    throw StoreDataError(
        StoreDataError::Kind::badPreset,
        fmt::format("Scheduling preset {} cannot be used: {}", name.empty() ? "(default)" : name, why));
}

void checkSteps(const std::string& name, const char* which, const std::vector<double>& steps) {
    for (double step : steps) {
        if (!std::isfinite(step) || step < 0 || step > maxStepSeconds)
            refusePreset(name, fmt::format("{} step of {} seconds", which, step));
    }
}

double readDate(const std::string& text) {
    if (auto seconds = ISO::scan(text)) return *seconds;
    return ISO::viaFormatter(text);
}

} // namespace

double StoreLoader::systemNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::optional<std::filesystem::path> StoreLoader::locate(const BundleSearch& search) {
    return locateBundle(search);
}

void StoreLoader::checkPreset(const std::string& name, const fsrs::SchedulerConfig& config) {
    const std::vector<double>& w = config.parameters;
    if (w.size() != 21) refusePreset(name, fmt::format("{} weights instead of 21", w.size()));
    for (size_t i = 0; i < w.size(); ++i) {
        const double ceiling = i < 4 ? maxInitialStability : i < 20 ? maxOtherWeight : maxDecay;
        const double floor = i < 20 ? 0.0 : minDecay;
        if (!std::isfinite(w[i]) || w[i] < floor || w[i] > ceiling)
            refusePreset(name, fmt::format("weight w{} is {}", i, w[i]));
    }
    if (!std::isfinite(config.desiredRetention) || config.desiredRetention < minRetention ||
        config.desiredRetention > 1)
        refusePreset(name, fmt::format("desired retention {}", config.desiredRetention));
    const double decay = -w[20];
    const double stretch =
        (std::pow(config.desiredRetention, 1.0 / decay) - 1.0) / (std::pow(0.9, 1.0 / decay) - 1.0);
    if (!(stretch <= maxIntervalStretch))
        refusePreset(name, fmt::format("desired retention {} with decay {} asks for intervals {:g} times "
                                       "the stability",
                                       config.desiredRetention, w[20], stretch));
    checkSteps(name, "learning", config.learningSteps);
    checkSteps(name, "relearning", config.relearningSteps);
    if (config.maximumInterval < 1 || config.maximumInterval > maxIntervalDays)
        refusePreset(name, fmt::format("maximum interval of {} days", config.maximumInterval));
}

std::vector<std::string> StoreLoader::bringIntoRange(fsrs::SchedulerConfig& config) {
    std::vector<std::string> changed;
    const auto clamp = [&](double& value, double floor, double ceiling, std::string name) {
        const double kept = std::isnan(value) ? floor : std::clamp(value, floor, ceiling);
        if (kept != value) changed.push_back(std::move(name));
        value = kept;
    };
    std::vector<double>& w = config.parameters;
    for (size_t i = 0; i < w.size(); ++i)
        clamp(w[i], i < 20 ? 0.0 : minDecay, i < 4 ? maxInitialStability : i < 20 ? maxOtherWeight : maxDecay,
              fmt::format("w{}", i));
    clamp(config.desiredRetention, minRetention, 1.0, "desired retention");
    if (w.size() == 21) {
        // The lowest retention whose intervals stay within the stretch for this decay.
        const double exponent = -1.0 / w[20];
        const auto stretch = [&](double retention) {
            return (std::pow(retention, exponent) - 1.0) / (std::pow(0.9, exponent) - 1.0);
        };
        if (!(stretch(config.desiredRetention) <= maxIntervalStretch)) {
            double lowest =
                std::pow(1.0 + maxIntervalStretch * (std::pow(0.9, exponent) - 1.0), 1.0 / exponent);
            while (!(stretch(lowest) <= maxIntervalStretch) && lowest < 1)
                lowest = std::nextafter(lowest, 2.0);
            config.desiredRetention = std::min(lowest, 1.0);
            if (changed.empty() || changed.back() != "desired retention") changed.emplace_back("desired retention");
        }
    }
    for (double& step : config.learningSteps)
        clamp(step, 0, maxStepSeconds, "learning steps");
    for (double& step : config.relearningSteps)
        clamp(step, 0, maxStepSeconds, "relearning steps");
    const int64_t interval = std::clamp<int64_t>(config.maximumInterval, 1, maxIntervalDays);
    if (interval != config.maximumInterval) changed.emplace_back("maximum interval");
    config.maximumInterval = interval;
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    return changed;
}

fsrs::FSRSCard StoreLoader::importedState(const BundleCardState& stored) {
    const fsrs::FSRSState state = stored.state == 1   ? fsrs::FSRSState::learning
                                  : stored.state == 3 ? fsrs::FSRSState::relearning
                                                      : fsrs::FSRSState::review;
    const double due = readDate(stored.due);
    std::optional<double> lastReview;
    if (stored.last_review) lastReview = readDate(*stored.last_review);
    fsrs::FSRSCard card(state, stored.step, stored.stability, stored.difficulty, due, lastReview);
    // Only a learning card gets step 0 by default; a relearning card keeps an absent step.
    if (state != fsrs::FSRSState::learning) card.step = stored.step;
    return card;
}

std::unordered_map<std::string, DeckLimits>
StoreLoader::importedLimits(const std::vector<BundleCard>& cards,
                            const std::unordered_map<std::string, DeckLimits>& presets) {
    std::unordered_map<std::string, DeckLimits> result;
    CanonicalDeckNames canonical;
    // Cards of one deck and preset come together: each run is looked up once.
    std::string_view lastTop, lastPreset;
    DeckLimits* limits = nullptr;
    const DeckLimits* presetLimits = nullptr;
    for (const BundleCard& card : cards) {
        if (!card.preset) continue;
        if (!presetLimits || lastPreset != *card.preset) {
            auto preset = presets.find(*card.preset);
            presetLimits = preset == presets.end() ? nullptr : &preset->second;
            lastPreset = *card.preset;
        }
        if (!presetLimits) continue;
        if (const std::string_view top = card.topDeck(); !limits || lastTop != top) {
            limits = &result.try_emplace(std::string(canonical.of(top)), DeckLimits{0, 0}).first->second;
            lastTop = top;
        }
        limits->newPerDay = std::max(limits->newPerDay, presetLimits->newPerDay);
        limits->reviewsPerDay = std::max(limits->reviewsPerDay, presetLimits->reviewsPerDay);
    }
    for (size_t i = 0; i < cards.size(); ++i) {
        const std::string_view top = cards[i].topDeck();
        if (i == 0 || top != cards[i - 1].topDeck())
            result.try_emplace(std::string(canonical.of(top)), DeckLimits::unconfigured());
    }
    return result;
}

namespace {

// A load's build up to its replay: everything of the bundle and the content
// logs, which needs none of the reviews. The cards are taken from `bundle`.
Store storeBeforeReplay(ReviewBundle& bundle, const ContentStore& content, const StoreLoader::Inputs& inputs) {
    // Schedulers of the default and of every named preset, and the preset limits.
    StoreLoader::checkPreset({}, bundle.scheduler);
    Store store(fsrs::FSRSScheduler(bundle.scheduler, fsrs::Fuzzing::off),
                fsrs::AnkiScheduler(bundle.scheduler));
    std::unordered_map<std::string, DeckLimits> presetLimits;
    if (bundle.schedulers) {
        for (const auto& [name, config] : *bundle.schedulers) {
            StoreLoader::checkPreset(name, config);
            store.schedulers.emplace(name, fsrs::FSRSScheduler(config, fsrs::Fuzzing::off));
            store.ankiSchedulers.emplace(name, fsrs::AnkiScheduler(config));
            presetLimits.emplace(name, DeckLimits{config.newPerDay, config.reviewsPerDay});
        }
    }
    // Note types, and the texts still holding raw Anki field lists.
    if (bundle.notetypes) store.notetypes = std::move(*bundle.notetypes);
    for (BundleCard& card : bundle.cards) {
        if (card.expected_answer.find('\x1f') != std::string::npos ||
            card.spoken_question.find('\x1f') != std::string::npos)
            Authoring::rederive(card, store.notetypes);
    }
    // The content edits of every device, then the imported limits.
    store.bundleCardCount = bundle.cards.size();
    ContentStore::Folded folded = content.fold(std::move(bundle.cards), store.notetypes);
    store.cards = std::move(folded.cards);
    store.deckOverrides = std::move(folded.deckOverrides);
    store.declaredDecks = std::move(folded.declaredDecks);
    store.deckPresets = std::move(folded.deckPresets);
    store.contentURL = content.url;
    if (!content.records.empty()) store.latestContentTs = content.records.back().ts;
    store.importedLimits = StoreLoader::importedLimits(store.cards, presetLimits);
    store.presetLimits = std::move(presetLimits);
    // Ids, the first card of a shared id winning.
    store.cardsByID = std::move(folded.places);
    store.topDeckPlaces = std::make_shared<const Store::TopDeckPlaces>(Store::TopDeckPlaces::of(store.cards));
    store.loggedIDs = std::move(folded.loggedIDs);
    if (inputs.stageEnded) inputs.stageEnded("fold");

    // The day origin.
    if (bundle.crt && (*bundle.crt > maxCreationTime || *bundle.crt < -maxCreationTime))
        throw StoreDataError(StoreDataError::Kind::badCollection,
                             fmt::format("Collection creation time {} is out of range", *bundle.crt));
    store.crt = bundle.crt ? static_cast<double>(*bundle.crt) : std::trunc(inputs.now);
    // Imported states; every date is read, side by side, the first bad one
    // in card order reported. The first card of a shared id gives the state.
    // They are read into a block of their own, which goes before the replay.
    {
        std::vector<fsrs::FSRSCard> imported(store.cards.size());
        const size_t readers = Parallel::workersFor(store.cards.size(), cardsPerReader);
        Parallel::forRanges(store.cards.size(), readers, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                imported[i] = StoreLoader::importedState(store.cards[i].state);
        });
        // The initial due load, counted as each card's state is kept; cards of
        // one preset mostly follow one another.
        store.states.reserve(store.cardsByID.size());
        const std::string noPreset;
        const std::string* lastPreset = nullptr;
        std::map<int64_t, int64_t>* days = nullptr;
        for (size_t i = 0; i < store.cards.size(); ++i) {
            const BundleCard& card = store.cards[i];
            const auto [kept, first] = store.states.try_emplace(card.cid, imported[i]);
            // A later card of a shared id has no state of its own to count.
            if (!first || card.deleted || !Replay::countsInDueLoad(kept->second, store.crt)) continue;
            const std::string& preset = card.preset ? *card.preset : noPreset;
            if (!lastPreset || *lastPreset != preset) {
                days = &store.dueLoad[preset];
                lastPreset = &preset;
            }
            (*days)[collectionDay(kept->second.due, store.crt)] += 1;
        }
    }
    store.dayStart = startOfCollectionDay(collectionDay(inputs.now, store.crt), store.crt);
    return store;
}

// The rest of a build: the replay, and where the rest of the collection lies.
Store storeAfterReplay(Store store, ReviewBundle& bundle, MergedReviews reviews, const StoreLoader::Inputs& inputs) {
    Replay::run(store, std::move(reviews), inputs.observing,
                bundle.anki_history ? &*bundle.anki_history : nullptr);
    store.notePlaces();
    if (inputs.stageEnded) inputs.stageEnded("replay");
    store.mediaDir = inputs.bundleURL.parent_path() / "media";
    store.bundleURL = inputs.bundleURL;
    store.bundleSource = std::move(bundle.source);
    store.logURL = inputs.logURL;
    store.deck = std::move(bundle.deck);
    store.logs = inputs.logs;
    return store;
}

} // namespace

Store StoreLoader::build(ReviewBundle bundle, const ContentStore& content, MergedReviews reviews,
                         const Inputs& inputs) {
    Store store = storeBeforeReplay(bundle, content, inputs);
    return storeAfterReplay(std::move(store), bundle, std::move(reviews), inputs);
}

StoreLoader::Files StoreLoader::read(DeviceLogs& logs, const Store::Clock& clock, std::optional<Store>* before) {
    const std::optional<std::filesystem::path> located = locate(BundleSearch::current());
    if (!located) throw StoreError::bundleNotFound();
    Inputs inputs;
    inputs.bundleURL = *located;
    inputs.logURL = logs.config.localLogURL;
    inputs.logs = &logs;
    // The bundle is decoded beside the logs, which need nothing of it. A
    // fault of the bundle is the one reported, as when it was read first;
    // then one of the logs, then one of the build begun beside them.
    std::optional<ReviewBundle> bundle;
    std::exception_ptr bundleFault, buildFault;
    std::optional<ContentStore> content;
    // Whether the content logs and the load time are known, for the build begun beside the review logs.
    std::promise<bool> contentRead;
    MergedReviews reviews;
    try {
        Parallel::forEach(2, [&](size_t part) {
            if (part == 1) {
                try {
                    // The replay reads no more of the imported history than its rows' ids.
                    bundle = readBundle(*located, BundleHistory::keys);
                } catch (...) {
                    bundleFault = std::current_exception();
                    return;
                }
                if (!before || !contentRead.get_future().get()) return;
                try {
                    before->emplace(storeBeforeReplay(*bundle, *content, inputs));
                } catch (...) {
                    buildFault = std::current_exception();
                }
                return;
            }
            try {
                content = ContentStore::load(logs);
                inputs.now = clock ? clock() : systemNow();
            } catch (...) {
                contentRead.set_value(false);
                throw;
            }
            contentRead.set_value(true);
            reviews = std::move(logs.mergedReviews(0).reviews);
        });
    } catch (...) {
        if (!bundleFault) throw;
    }
    if (bundleFault) std::rethrow_exception(bundleFault);
    if (buildFault) std::rethrow_exception(buildFault);
    return {std::move(*bundle), std::move(*content), std::move(reviews), std::move(inputs)};
}

StoreLoader::Files StoreLoader::read(DeviceLogs& logs, const Store::Clock& clock) {
    return read(logs, clock, nullptr);
}

Store StoreLoader::build(Files files) {
    return build(std::move(files.bundle), files.content, std::move(files.reviews), files.inputs);
}

Store StoreLoader::load(DeviceLogs& logs, const Store::ReplayObserver& observing, const Store::Clock& clock,
                        const StageHook& stageEnded, LoadWatch* watch) {
    // The build up to the replay runs beside the review logs, once the bundle is decoded.
    std::optional<Store> before;
    Files files = read(logs, clock, &before);
    files.inputs.observing = observing;
    files.inputs.stageEnded = stageEnded;
    if (stageEnded) {
        stageEnded("files");
        stageEnded("fold");
    }
    if (!watch) return storeAfterReplay(std::move(*before), files.bundle, std::move(files.reviews), files.inputs);
    // A failed replay ends it too: nothing waits for a replay that will not come.
    struct Ends {
        LoadWatch* watch;
        ~Ends() { watch->replayEnds(); }
    } ends{watch};
    watch->replayBegins(files.reviews.size());
    return storeAfterReplay(std::move(*before), files.bundle, std::move(files.reviews), files.inputs);
}

// --- The Store's doors to the load, and the places it notes ------------------

Store Store::load(DeviceLogs& logs, const ReplayObserver& observing, const Clock& clock) {
    return StoreLoader::load(logs, observing, clock);
}
std::optional<std::filesystem::path> Store::locateBundle() {
    return StoreLoader::locate(StoreLoader::BundleSearch::current());
}
std::unordered_map<std::string, DeckLimits>
Store::importedLimitsOf(const std::vector<BundleCard>& cards,
                        const std::unordered_map<std::string, DeckLimits>& presets) {
    return StoreLoader::importedLimits(cards, presets);
}

Store::TopDeckPlaces Store::TopDeckPlaces::of(const std::vector<BundleCard>& cards) {
    TopDeckPlaces made;
    made.cardCount = cards.size();
    made.topDeckOf.reserve(cards.size());
    made.askable.reserve(cards.size());
    CanonicalDeckNames canonical;
    std::unordered_map<std::string_view, uint32_t> indexOf;
    std::string_view lastTop;
    std::vector<uint32_t>* last = nullptr;
    uint32_t lastIndex = 0;
    for (size_t place = 0; place < cards.size(); ++place) {
        // Cards of a deck mostly come together: the maps are searched only when the top deck changes.
        const std::string_view top = cards[place].topDeck();
        if (!last || top != lastTop) {
            const std::string_view name = canonical.of(top);
            last = &made.places[std::string(name)];
            lastIndex = indexOf.try_emplace(name, static_cast<uint32_t>(made.names.size())).first->second;
            if (lastIndex == made.names.size()) made.names.emplace_back(name);
            lastTop = top;
        }
        last->push_back(static_cast<uint32_t>(place));
        made.topDeckOf.push_back(lastIndex);
        made.askable.push_back(DueQueries::isAskableText(cards[place]));
    }
    return made;
}

} // namespace vellorin
