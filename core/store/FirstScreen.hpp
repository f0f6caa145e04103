// The deck list a start shows first, kept in the support folder (this
// device's alone, never shared) so that the next start draws it while the
// collection loads, seconds before the load's own counts exist.
//
// It holds what the list's rows and counts are made of (each top deck's
// tally and the day's limits, so a learning card falling due later the same
// day still counts), with the proof of the state they come from: the
// collection's files as the load found them (LoadStamp), the collection day
// (its rollover comes from the collection's crt), the study scope and the
// program's version. A start shows it only when every part of the proof holds
// against the disk, the clock and the settings as they are then; a file that
// is damaged or of another version is no proof. The load's counts replace it
// once they exist.
#pragma once

#include "core/store/LoadStamp.hpp"
#include "core/store/StudyScope.hpp"
#include "core/store/TopDeckCounts.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

struct FirstScreen {
    struct Deck {
        std::string name; // canonical, as TopDeckCounts keys it
        TopDeckCounts::Tally tally;
        fsrs::AnkiQueue::Limits limits{0, 0, 0, 0};
    };

    std::vector<std::string> topDecks; // the list's deck rows, in order
    std::vector<Deck> decks;
    bool collectionMadeHere = false;
    LoadStamp stamp;
    int64_t day = 0;
    double crt = 0;
    StudyScope scope = StudyScope::all;
    std::string version;

    // The first screen of `store` counted by `counts` (made from that very
    // store), whose files `stamp` shows as the load found them.
    static FirstScreen of(const Store& store, const TopDeckCounts& counts, LoadStamp stamp,
                          bool collectionMadeHere);

    // By canonical top-deck name at `now`, as TopDeckCounts::counts gives them.
    std::map<std::string, Store::StudyCounts> counts(double now) const;
    // Every part of the proof holds for the files `onDisk` shows, at `now`, under `currentScope`.
    bool holds(const LoadStamp& onDisk, double now, StudyScope currentScope) const;

    // Past these, a kept list would cost the start more than it saves: it is neither kept nor read.
    static constexpr size_t deckLimit = 1000;
    static constexpr std::uintmax_t fileLimit = std::uintmax_t{8} << 20;
    bool keepable() const { return topDecks.size() <= deckLimit && decks.size() <= deckLimit; }

    std::string encoded() const;
    // Throws JsonReadError for a text encoded() does not write, or one of more decks than deckLimit.
    static FirstScreen decoded(std::string_view text);

    static std::filesystem::path fileIn(const std::filesystem::path& support);
    // Replaces `file` with an encoded first screen atomically, unsynced: one
    // lost to a power cut only costs the next start its head start. Throws FileError.
    static void keep(const std::filesystem::path& file, std::string_view encoded);
    // The kept first screen when the file exists, reads whole and holds; none
    // otherwise. A damaged file, or one past the limits, is logged and never shown.
    static std::optional<FirstScreen> readIfHolding(const std::filesystem::path& file,
                                                    const LoadStamp& onDisk, double now,
                                                    StudyScope currentScope);
};

} // namespace vellorin
