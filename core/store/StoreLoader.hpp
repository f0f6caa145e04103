// Building a Store: finding bundle.json, decoding it, checking its scheduler
// settings, folding the content logs over its cards, turning each imported
// state into an FSRSCard, counting the initial due load and handing the
// merged review logs to the replay.
//
// Finding the bundle searches upward from the working folder only when the
// developer setting "searchBundleUpward" is true: a desktop launch starts in
// the home folder, where any "data/bundle.json" above it would otherwise
// replace the learner's collection without a word.
#pragma once

#include "core/collection/BundleSearch.hpp"
#include "core/content/ContentStore.hpp"
#include "core/store/LoadWatch.hpp"
#include "core/store/Store.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vellorin {

class StoreLoader {
public:
    // Where the collection file lies; the search itself is the sync layer's.
    using BundleSearch = vellorin::BundleSearch;

    // Called after each stage of a load, for measurements: "files" (the
    // bundle decoded beside the content and review logs read and merged),
    // "fold" (schedulers, text repair, content fold, states) and "replay".
    // A load folds beside the review logs, once the bundle is decoded, and
    // calls "fold" right after "files", on its own thread. No behaviour
    // depends on it.
    using StageHook = std::function<void(std::string_view stage)>;

    static std::optional<std::filesystem::path> locate(const BundleSearch& search);

    // `watch`, when given, is told as the replay begins and ends.
    static Store load(DeviceLogs& logs, const Store::ReplayObserver& observing, const Store::Clock& clock,
                      const StageHook& stageEnded = {}, LoadWatch* watch = nullptr);

    // A load over values already read, from the schedulers to the replay: the
    // decoded bundle, the merged content log, and the merged reviews.
    // `now` is the load time. Throws StoreError (badDate) or StoreDataError.
    struct Inputs {
        std::filesystem::path bundleURL;
        std::filesystem::path logURL;
        double now = 0;
        DeviceLogs* logs = nullptr;
        Store::ReplayObserver observing;
        StageHook stageEnded;
    };
    static Store build(ReviewBundle bundle, const ContentStore& content, MergedReviews reviews,
                       const Inputs& inputs);

    // What a load reads before it builds: the bundle, decoded beside the
    // content logs and the merged review logs, and the load time, read after
    // the content logs and before the review logs. Throws what load throws for
    // them, a fault of the bundle first.
    struct Files {
        ReviewBundle bundle;
        ContentStore content;
        MergedReviews reviews;
        Inputs inputs;
    };
    static Files read(DeviceLogs& logs, const Store::Clock& clock = {});
    static Store build(Files files);

    // The preset's settings as the engine may take them; StoreDataError
    // (badPreset) naming the preset otherwise.
    static void checkPreset(const std::string& name, const fsrs::SchedulerConfig& config);
    // Moves every value checkPreset would refuse to the nearest it accepts
    // (a retention too low for the decay rises until the intervals fit), and
    // names what moved: "w4", "desired retention", "learning steps",
    // "relearning steps", "maximum interval".
    static std::vector<std::string> bringIntoRange(fsrs::SchedulerConfig& config);

    // The FSRSCard of an imported state; StoreError::badDate for a date no reader accepts.
    static fsrs::FSRSCard importedState(const BundleCardState& state);

    static std::unordered_map<std::string, DeckLimits>
    importedLimits(const std::vector<BundleCard>& cards,
                   const std::unordered_map<std::string, DeckLimits>& presets);

    // The system clock in Unix seconds: the default of Store::Clock.
    static double systemNow();

private:
    // read(), which also builds `before` up to the replay (the bundle's cards
    // taken) beside the review logs, when given.
    static Files read(DeviceLogs& logs, const Store::Clock& clock, std::optional<Store>* before);
};

} // namespace vellorin
