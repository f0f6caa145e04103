#include "core/store/CardScope.hpp"

#include "core/collection/BundleRead.hpp"
#include "core/collection/StoreError.hpp"
#include "core/content/ContentStore.hpp"
#include "core/log/DeviceLogs.hpp"
#include "core/store/Corrections.hpp"
#include "core/store/Replay.hpp"
#include "core/store/StoreLoader.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace vellorin::CardScope {

namespace {

struct Answered {
    fsrs::FSRSCard state;
    int64_t reviews = 0;
    int64_t lapses = 0;
    // An answer balanced its interval against the due load.
    bool askedForLoad = false;
};

// The card's answers as the load's replay gives them, with a due load that
// notes being asked: what the replay does for the card alone, the due load
// aside (it is the only part of an answer that other cards change).
Answered answerAlone(const Store& store, const BundleCard& card, const MergedReviews& merged) {
    const std::vector<CompactReview>& list = merged.reviews;
    struct Chosen {
        double at;
        double ts;
        int64_t grade;
    };
    std::vector<Chosen> chosen;
    const BasicCorrections<CompactReview> corrections(list);
    for (size_t i = 0; i < list.size(); ++i) {
        const CompactReview& entry = list[i];
        if (entry.card_id != card.cid || !corrections.stands(entry)) continue;
        const double at = list[corrections.root(i)].ts;
        if (!Replay::isUsableTime(at) || !Replay::isUsableTime(entry.ts)) continue;
        chosen.push_back({at, entry.ts, entry.final_grade});
    }
    std::stable_sort(chosen.begin(), chosen.end(), [](const Chosen& left, const Chosen& right) {
        return left.at < right.at || (left.at == right.at && left.ts < right.ts);
    });

    Answered answered{store.states.at(card.cid)};
    bool asked = false;
    const auto load = [&asked](int64_t) {
        asked = true;
        return int64_t{0};
    };
    const fsrs::FSRSScheduler& fsrs = store.schedulerFor(card);
    const fsrs::AnkiScheduler& anki = store.ankiSchedulerFor(card);
    for (const Chosen& pick : chosen) {
        const std::optional<fsrs::FSRSRating> rating = fsrs::ratingFromRaw(pick.grade);
        if (!rating) continue;
        const fsrs::FSRSCard before = answered.state;
        if (pick.at >= Store::schedulerSwitchAt) {
            fsrs::AnkiScheduler::Moment moment =
                Replay::moment(card, Replay::reps(card, answered.reviews), pick.at, store.crt, {});
            moment.load = load;
            answered.state = anki.answer(Replay::engineInput(before), *rating, moment);
        } else {
            answered.state = fsrs.review(Replay::engineInput(before), *rating, pick.at);
        }
        answered.reviews += 1;
        if (pick.grade == 1) answered.lapses += 1;
    }
    answered.askedForLoad = asked;
    return answered;
}

// The Store of `bundle` and every device's content edits, with no review.
Store withoutReviews(ReviewBundle bundle, const std::filesystem::path& located, DeviceLogs& logs) {
    const ContentStore content = ContentStore::load(logs);
    StoreLoader::Inputs inputs;
    inputs.bundleURL = located;
    inputs.logURL = logs.config.localLogURL;
    inputs.logs = &logs;
    inputs.now = StoreLoader::systemNow();
    return StoreLoader::build(std::move(bundle), content, {}, inputs);
}

// The bundle with the cards of `cardID`'s note alone, the first card of that
// id giving the note, and no imported history (nothing of a card depends on
// it); none when no card has that id.
std::optional<ReviewBundle> noteOf(ReviewBundle& whole, int64_t cardID) {
    const auto first = std::find_if(whole.cards.begin(), whole.cards.end(),
                                    [cardID](const BundleCard& card) { return card.cid == cardID; });
    if (first == whole.cards.end()) return std::nullopt;
    const int64_t nid = first->nid;
    // The rest of the bundle is copied with the cards and the history set aside.
    struct SetAside {
        ReviewBundle& whole;
        std::vector<BundleCard> cards;
        std::optional<std::vector<AnkiHistoryRow>> history;
        explicit SetAside(ReviewBundle& whole)
            : whole(whole), cards(std::move(whole.cards)), history(std::move(whole.anki_history)) {
            whole.cards.clear();
            whole.anki_history.reset();
        }
        ~SetAside() {
            whole.cards = std::move(cards);
            whole.anki_history = std::move(history);
        }
    };
    std::optional<ReviewBundle> note;
    {
        const SetAside aside(whole);
        note.emplace(whole);
        for (const BundleCard& card : aside.cards)
            if (card.nid == nid) note->cards.push_back(card);
    }
    return note;
}

// The card's note as withoutReviews gives it, with the card's answers over
// every review, where those do not depend on the other cards: none when an
// answer balanced its interval against the due load, or the note alone does
// not give the card as the whole bundle does (a content edit creates a card
// in it only when no card of the whole bundle has its id, and with the preset
// most cards of its deck have; a fault is the whole load's to report).
std::optional<Store> answeredInNote(StoreLoader::Files& files, int64_t cardID) {
    std::optional<ReviewBundle> bundle = noteOf(files.bundle, cardID);
    if (!bundle) return std::nullopt;
    const size_t fromBundle = bundle->cards.size();
    std::optional<Store> store;
    try {
        store.emplace(StoreLoader::build(std::move(*bundle), files.content, {}, files.inputs));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const BundleCard* card = store->card(cardID);
    if (!card) return std::nullopt;
    for (size_t i = fromBundle; i < store->cards.size(); ++i)
        if (store->cards[i].nid == card->nid || store->cards[i].cid == cardID) return std::nullopt;
    const Answered answered = answerAlone(*store, *card, files.reviews);
    if (answered.askedForLoad) return std::nullopt;
    store->states.at(cardID) = answered.state;
    if (answered.reviews > 0) store->appReviews[cardID] = answered.reviews;
    if (answered.lapses > 0) store->appLapses[cardID] = answered.lapses;
    store->notePlace(cardID);
    return store;
}

} // namespace

Store withoutReviews(DeviceLogs& logs) {
    const auto located = Store::locateBundle();
    if (!located) throw StoreError::bundleNotFound();
    return withoutReviews(readBundle(*located), *located, logs);
}

Store forCard(DeviceLogs& logs, int64_t cardID) {
    // Everything a load reads, read as it reads it: the answers of most cards
    // balance their intervals against the due load, which every card of their
    // preset makes, and then the load itself answers from what was read.
    StoreLoader::Files files = StoreLoader::read(logs);
    if (std::optional<Store> note = answeredInNote(files, cardID)) return std::move(*note);
    return StoreLoader::build(std::move(files));
}

} // namespace vellorin::CardScope
