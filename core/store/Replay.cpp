// The replay of the merged review logs and the per-review update it shares
// with recording.
#include "core/store/Replay.hpp"

#include "core/store/CardIndex.hpp"
#include "core/collection/DeckName.hpp"

#include "core/base/Parallel.hpp"
#include "core/collection/CollectionDay.hpp"
#include "core/store/Corrections.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <type_traits>
#include <unordered_map>

namespace vellorin {

namespace {

constexpr double usableTimeLimit = 1e11;
constexpr int64_t loadWindowDays = 99;

const std::string noPreset;

const std::string& presetKey(const BundleCard& card) {
    return card.preset ? *card.preset : noPreset;
}

// A memory the model can compute with: both values present and finite, a
// positive stability and a difficulty from 1 to 10.
bool isUsableMemory(const fsrs::FSRSCard& state) {
    if (!state.stability || !state.difficulty) return false;
    const double stability = *state.stability;
    const double difficulty = *state.difficulty;
    return std::isfinite(stability) && stability > 0 && std::isfinite(difficulty) && difficulty >= 1 &&
           difficulty <= 10;
}

} // namespace

bool Replay::isUsableTime(double unixSeconds) {
    return std::fabs(unixSeconds) <= usableTimeLimit;
}

fsrs::FSRSCard Replay::engineInput(const fsrs::FSRSCard& state) {
    const bool noMemory = !state.stability && !state.difficulty;
    if (isUsableMemory(state) || (noMemory && state.state == fsrs::FSRSState::learning)) return state;
    // A card without a usable memory state is a new card: learning at step 0.
    fsrs::FSRSCard usable = state;
    usable.stability.reset();
    usable.difficulty.reset();
    if (usable.state != fsrs::FSRSState::learning) {
        usable.state = fsrs::FSRSState::learning;
        usable.step = 0;
    }
    return usable;
}

namespace {

int64_t saturatedReps(int64_t imported, int64_t appReviews) {
    int64_t sum = 0;
    if (__builtin_add_overflow(imported, appReviews, &sum))
        return imported > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

} // namespace

int64_t Replay::reps(const BundleCard& card, int64_t appReviews) {
    return saturatedReps(card.reviews, appReviews);
}

bool Replay::isInterdayLearning(const fsrs::FSRSCard& state, double crt) {
    if (state.state == fsrs::FSRSState::review || !state.lastReview) return false;
    return collectionDay(*state.lastReview, crt) < collectionDay(state.due, crt);
}

bool Replay::countsInDueLoad(const fsrs::FSRSCard& state, double crt) {
    return state.stability && (state.state == fsrs::FSRSState::review || isInterdayLearning(state, crt));
}

namespace {

using LoadWindow = std::array<int64_t, loadWindowDays>;

// The moment of an Anki-compatible answer, without the due load.
fsrs::AnkiScheduler::Moment momentAt(int64_t cardID, int64_t reps, double at, double crt) {
    fsrs::AnkiScheduler::Moment moment;
    moment.now = at;
    moment.today = collectionDay(at, crt);
    moment.nextDayAt = nextDayStart(at, crt);
    moment.seed = static_cast<uint64_t>(cardID) + static_cast<uint64_t>(std::max<int64_t>(reps, 0));
    return moment;
}

// The days of the window an answer reads, noted as it reads them.
class LoadNote {
public:
    void met(int64_t day, int64_t count) {
        first_ = std::min(first_, day);
        last_ = std::max(last_, day);
        due_ = due_ || count > 0;
    }
    // The window held no due card, so an interval the answer balanced had no load to read.
    void unread() { unread_ = true; }
    // Notes, on the moment, each interval balanced without a load.
    void watchUnread(fsrs::AnkiScheduler::Moment& moment) {
        moment.unbalanced = [this] { unread(); };
    }
    ReplayTrace::LoadRead read() const {
        // Without a load, or reading only free days, the answer went by the
        // window holding no due card: a count on any day of it may change it.
        if (unread_ || (last_ >= first_ && !due_)) return {0, static_cast<uint8_t>(loadWindowDays - 1)};
        if (last_ < first_) return ReplayTrace::noLoadDay;
        return {static_cast<uint8_t>(first_), static_cast<uint8_t>(last_)};
    }

private:
    int64_t first_ = loadWindowDays;
    int64_t last_ = -1;
    bool due_ = false;
    bool unread_ = false;
};

// The due counts of the days from today on, as the moment's load: the window
// is held by `Window` (a copy, or a pointer to one that outlives the answer).
// `note`, when given, notes the days the answer reads.
template <typename Window>
void loadOver(fsrs::AnkiScheduler::Moment& moment, const LoadWindow& counts, Window window, LoadNote* note) {
    // Counts below 0 only come from a damaged load; like 0, they leave a day free.
    if (!std::any_of(counts.begin(), counts.end(), [](int64_t count) { return count > 0; })) {
        if (note) note->watchUnread(moment);
        return;
    }
    if (note) {
        moment.load = [window = std::move(window), note](int64_t day) {
            if (day < 0 || day >= loadWindowDays) return int64_t{0};
            const int64_t count = (*window)[static_cast<size_t>(day)];
            note->met(day, count);
            return count;
        };
        return;
    }
    moment.load = [window = std::move(window)](int64_t day) {
        return day >= 0 && day < loadWindowDays ? (*window)[static_cast<size_t>(day)] : int64_t{0};
    };
}

void loadFrom(fsrs::AnkiScheduler::Moment& moment, const LoadWindow& counts, LoadNote* note = nullptr) {
    loadOver(moment, counts, std::make_shared<const LoadWindow>(counts), note);
}

// The same without a copy, for an answer given while `counts` stays as it is.
void loadViewing(fsrs::AnkiScheduler::Moment& moment, const LoadWindow& counts, LoadNote* note) {
    loadOver(moment, counts, &counts, note);
}

// The counts of the window that starts on `today`, 0 for a day the load does not hold.
void readWindow(const std::map<int64_t, int64_t>& days, int64_t today, LoadWindow& counts) {
    counts.fill(0);
    for (auto it = days.lower_bound(today); it != days.end() && it->first - today < loadWindowDays; ++it)
        counts[static_cast<size_t>(it->first - today)] = it->second;
}

fsrs::AnkiScheduler::Moment momentWith(const BundleCard& card, int64_t reps, double at, double crt,
                                       const Store::DueLoad& load, LoadNote* note) {
    fsrs::AnkiScheduler::Moment moment = momentAt(card.cid, reps, at, crt);
    if (auto preset = load.find(presetKey(card)); preset != load.end()) {
        LoadWindow counts;
        readWindow(preset->second, moment.today, counts);
        loadFrom(moment, counts, note);
    } else if (note) {
        note->watchUnread(moment);
    }
    return moment;
}


// Which counter of today an answer of `before` adds to; `earlier` is the
// card's app reviews before this one.
enum class Today : uint8_t { none, new_, review };
Today todayOf(const Store& store, const BundleCard& card, int64_t earlier, const fsrs::FSRSCard& before,
              double at) {
    if (at < store.dayStart) return Today::none;
    if (card.reviews == 0 && earlier == 0) return Today::new_;
    if (before.state == fsrs::FSRSState::review || Replay::isInterdayLearning(before, store.crt))
        return Today::review;
    return Today::none;
}

void countToday(Store& store, const BundleCard& card, Today today) {
    if (today == Today::none) return;
    const std::string top = canonicalDeckName(card.topDeck());
    (today == Today::new_ ? store.newDoneToday : store.reviewsDoneToday)[top] += 1;
}

// The counters of today once `before` was answered.
void countToday(Store& store, const BundleCard& card, int64_t earlier, const fsrs::FSRSCard& before,
                double at) {
    countToday(store, card, todayOf(store, card, earlier, before, at));
}

} // namespace

fsrs::AnkiScheduler::Moment Replay::moment(const BundleCard& card, int64_t reps, double at, double crt,
                                           const Store::DueLoad& load) {
    return momentWith(card, reps, at, crt, load, nullptr);
}

void Replay::move(const BundleCard& card, const std::optional<fsrs::FSRSCard>& from, const fsrs::FSRSCard& to,
                  Store::DueLoad& load, double crt) {
    if (card.deleted) return;
    if (from && countsInDueLoad(*from, crt)) load[presetKey(card)][collectionDay(from->due, crt)] -= 1;
    if (countsInDueLoad(to, crt)) load[presetKey(card)][collectionDay(to.due, crt)] += 1;
}

fsrs::FSRSCard Replay::ankiAnswer(const Store& store, const BundleCard& card, const fsrs::FSRSCard& before,
                                  fsrs::FSRSRating rating, double at, ReplayTrace::LoadRead* read) {
    auto earlier = store.appReviews.find(card.cid);
    const int64_t earlierReviews = earlier == store.appReviews.end() ? 0 : earlier->second;
    if (!read)
        return ankiAnswer(store.ankiSchedulerFor(card), store, card, before, rating, at, earlierReviews);
    LoadNote note;
    const fsrs::FSRSCard after = store.ankiSchedulerFor(card).answer(
        engineInput(before), rating,
        momentWith(card, reps(card, earlierReviews), at, store.crt, store.dueLoad, &note));
    *read = note.read();
    return after;
}

fsrs::FSRSCard Replay::ankiAnswer(const fsrs::AnkiScheduler& scheduler, const Store& store,
                                  const BundleCard& card, const fsrs::FSRSCard& before,
                                  fsrs::FSRSRating rating, double at, int64_t earlierReviews) {
    return scheduler.answer(engineInput(before), rating,
                            moment(card, reps(card, earlierReviews), at, store.crt, store.dueLoad));
}

void Replay::count(Store& store, const BundleCard* card, int64_t cardID, const fsrs::FSRSCard& before,
                   const fsrs::FSRSCard& after, int64_t grade, double at) {
    count(store, card, store.appReviews[cardID], cardID, before, after, grade, at);
}

void Replay::count(Store& store, const BundleCard* card, int64_t& appReviews, int64_t cardID,
                   const fsrs::FSRSCard& before, const fsrs::FSRSCard& after, int64_t grade, double at) {
    const int64_t earlier = appReviews;
    appReviews = earlier + 1;
    if (grade == 1) store.appLapses[cardID] += 1;
    if (!card) return;
    move(*card, before, after, store.dueLoad, store.crt);
    countToday(store, *card, earlier, before, at);
}

namespace {

constexpr size_t noCard = CardIndex::noCard;

// The answers of an imported Anki history, by card and millisecond (the id an
// export from here gives an answer, or the next id free when another row
// holds that one). Kept only when some answer of the logs is not later than
// the history's last: in the usual collection, answered here after its
// import, none is.
class HistoryAnswers {
public:
    HistoryAnswers(const std::vector<AnkiHistoryRow>* rows, double firstAnswer) {
        if (!rows) return;
        // The usual load looks at the rows once and keeps nothing.
        std::optional<int64_t> latest;
        for (const AnkiHistoryRow& row : *rows)
            if (const auto key = keyOf(row)) latest = std::max(latest.value_or(key->second), key->second);
        if (!latest || firstAnswer * 1000.0 >= static_cast<double>(*latest) + 1.0) return;
        std::vector<std::pair<int64_t, int64_t>> keys;
        keys.reserve(rows->size());
        for (const AnkiHistoryRow& row : *rows)
            if (const auto key = keyOf(row)) keys.push_back(*key);
        ids_.reserve(keys.size());
        for (const auto& key : keys)
            ids_.push_back(key.second);
        std::sort(ids_.begin(), ids_.end());
        std::sort(keys.begin(), keys.end());
        keys_ = std::move(keys);
    }
    bool holds(int64_t card, double at) const {
        if (keys_.empty()) return false;
        // The export's id is the first free one from the millisecond on: it is
        // among the ids held one after another from there.
        int64_t id = millisecondOf(at);
        for (int tries = 0; tries < maxMovedIDs && std::binary_search(ids_.begin(), ids_.end(), id); ++tries, ++id)
            if (std::binary_search(keys_.begin(), keys_.end(), std::pair(card, id))) return true;
        return false;
    }

private:
    // A row's card and id; none without either.
    static std::optional<std::pair<int64_t, int64_t>> keyOf(const AnkiHistoryRow& row) {
        std::optional<int64_t> id, card;
        for (const auto& [name, value] : row) {
            if (name == "id")
                id = value;
            else if (name == "cid")
                card = value;
        }
        if (!id || !card) return std::nullopt;
        return std::pair(*card, *id);
    }
    // Far more answers than one millisecond ever holds; bounds a history of ids in a row.
    static constexpr int maxMovedIDs = 64;
    static int64_t millisecondOf(double at) { return static_cast<int64_t>(std::floor(at * 1000.0)); }
    std::vector<std::pair<int64_t, int64_t>> keys_;
    std::vector<int64_t> ids_;
};

// The due load of one preset as the replay changes it: every change goes to
// the load itself, through a small cache of its days (a day's place in the
// map never moves), and the window of the day answered last is kept up to
// date, so that the next answer that day reads it without a walk of the map.
class PresetLoad {
public:
    PresetLoad(Store::DueLoad& load, const std::string& preset, uint32_t place)
        : place(place), load(load), preset(preset) {}

    // Its place among the replay's presets.
    const uint32_t place;

    using Day = std::map<int64_t, int64_t>::iterator;

    // The preset's map, made if the load does not hold it; while presets are
    // answered side by side, made apart and handed to the load by `settle`.
    void hold() {
        if (days) return;
        if (apart) {
            days = &own.emplace();
        } else {
            days = &load[preset];
        }
    }
    bool holds() const { return days != nullptr; }

    // From now on this preset's answers may run beside other presets': the
    // load itself is not read or changed until `settle`.
    void setApart() {
        if (!days)
            if (auto held = load.find(preset); held != load.end()) days = &held->second;
        apart = true;
    }
    // The map made apart joins the load (its days, and the places cached of them, stay where they are).
    void settle() {
        apart = false;
        if (!own) return;
        days = &load.try_emplace(preset, std::move(*own)).first->second;
        own.reset();
    }

    // The day's entry, made (at 0) if the load does not hold it.
    Day day(int64_t day) {
        hold();
        Cached& cached = cache[static_cast<uint64_t>(day) % cache.size()];
        if (!cached.valid || cached.day != day) cached = {true, day, days->try_emplace(day, 0).first};
        return cached.entry;
    }

    void add(Day entry, int64_t change) {
        entry->second += change;
        if (windowToday && entry->first >= *windowToday && entry->first - *windowToday < loadWindowDays)
            window[static_cast<size_t>(entry->first - *windowToday)] = entry->second;
    }

    // The counts from `today` on.
    const LoadWindow& windowFrom(int64_t today) {
        if (windowToday != today) {
            if (!days && !apart)
                if (auto held = load.find(preset); held != load.end()) days = &held->second;
            if (days) {
                readWindow(*days, today, window);
            } else {
                window.fill(0);
            }
            windowToday = today;
        }
        return window;
    }

private:
    struct Cached {
        bool valid = false;
        int64_t day = 0;
        Day entry;
    };
    Store::DueLoad& load;
    const std::string& preset;
    // The preset's map, once the load holds one (made by the first change).
    std::map<int64_t, int64_t>* days = nullptr;
    bool apart = false;
    std::optional<std::map<int64_t, int64_t>> own;
    std::array<Cached, 1024> cache{};
    std::optional<int64_t> windowToday;
    LoadWindow window{};
};

// What the replay keeps of one card: its state, its counters and its
// schedulers, found once rather than once per review, and the day of the due
// load its state counts on, so that the next answer moves it without a search.
struct CardSlot {
    bool deleted = false;
    bool isCounted = false;
    // Of the answers before the others (see answerApart): whether the
    // state they started from counted in the due load, and on which day.
    bool startCounted = false;
    uint32_t preset = 0; // its PresetLoad's place among the replay's presets
    int64_t startDay = 0;
    // The answers and lapses of those answers, and the day their last state counts on.
    uint32_t apartAnswers = 0;
    uint32_t apartLapses = 0;
    int64_t endDay = 0;
    int64_t reviews = 0;
    int64_t cardID = 0;
    fsrs::FSRSCard* state = nullptr;
    int64_t* appReviews = nullptr;
    int64_t* appLapses = nullptr;
    const fsrs::FSRSScheduler* fsrs = nullptr;
    const fsrs::AnkiScheduler* anki = nullptr;
    PresetLoad* load = nullptr;
    PresetLoad::Day counted;
    // The card's last step in the trace.
    uint32_t lastStep = ReplayTrace::none;
};

// Replay::move for a card met before: the same counts, through the slot.
void moveCounted(const Store& store, CardSlot& slot, const fsrs::FSRSCard& before,
                 const fsrs::FSRSCard& after) {
    if (slot.deleted) return;
    // A counted slot's day is the one `before` was counted on when it was the answer.
    if (Replay::countsInDueLoad(before, store.crt))
        slot.load->add(slot.isCounted ? slot.counted : slot.load->day(collectionDay(before.due, store.crt)),
                       -1);
    slot.isCounted = Replay::countsInDueLoad(after, store.crt);
    if (slot.isCounted) {
        slot.counted = slot.load->day(collectionDay(after.due, store.crt));
        slot.load->add(slot.counted, 1);
    }
}

// What the answers need of each line, read in one walk over the lines. One
// per review (a million on a large collection), so kept small.
struct Chosen {
    double at;
    size_t index;
    uint32_t card; // its place in store.cards
    int32_t grade; // final_grade, one of the four ratings
};
static_assert(std::is_trivially_default_constructible_v<Chosen>);

using Picks = std::vector<Chosen, UntouchedAllocator<Chosen>>;
using Slots = std::vector<CardSlot, LargeAllocator<CardSlot>>;

constexpr size_t noPick = std::numeric_limits<size_t>::max();

// One worker's record of a preset's due load in answerApart: its first answer
// that changed the load, and the days its states counted on (each once, save
// the rare day that a small cache of those met lets through again).
struct ApartDays {
    size_t first = noPick;
    std::vector<int64_t> days;
    std::array<int64_t, 256> recent;

    ApartDays() {
        // No day is found in a place it does not fall in.
        for (size_t i = 0; i < recent.size(); ++i)
            recent[i] = static_cast<int64_t>(i) + 1;
    }
    void met(int64_t day) {
        int64_t& seen = recent[static_cast<uint64_t>(day) % recent.size()];
        if (seen == day) return;
        seen = day;
        days.push_back(day);
    }
};

// The first `count` picks, all FSRS answers before today: each reads nothing
// but its own card, so the cards are split into ranges of places of about as
// many answers, several a worker, and each range's picks are answered in time
// order by the worker that takes it, each into its own place in the trace. The
// due load is left alone meanwhile and changed afterwards as the answers one
// by one would have changed it: the same preset maps made in the same order,
// the same days (those that went back to 0 included), the same counts.
void answerApart(Store& store, const Picks& chosen, size_t count, Slots& slots,
                 const std::vector<PresetLoad*>& presets, size_t workers) {
    ReplayTrace& trace = store.replay;
    const size_t base = trace.makeRoom(count);
    uint64_t total = 0;
    for (const CardSlot& slot : slots)
        total += slot.apartAnswers;
    const size_t ranges = Parallel::piecesFor(slots.size(), workers);
    std::vector<size_t> bounds(ranges + 1, slots.size());
    bounds[0] = 0;
    uint64_t sum = 0;
    for (size_t place = 0, range = 1; place < slots.size() && range < ranges; ++place) {
        sum += slots[place].apartAnswers;
        while (range < ranges && sum * ranges >= total * range)
            bounds[range++] = place + 1;
    }
    // Each range's picks in time order, sorted out in one walk over the picks.
    std::vector<uint32_t> rangeOf(slots.size());
    for (size_t range = 0; range < ranges; ++range)
        std::fill(rangeOf.begin() + static_cast<std::ptrdiff_t>(bounds[range]),
                  rangeOf.begin() + static_cast<std::ptrdiff_t>(bounds[range + 1]), static_cast<uint32_t>(range));
    std::vector<size_t> firstOf(ranges + 1);
    for (size_t k = 0; k < count; ++k)
        ++firstOf[rangeOf[chosen[k].card] + 1];
    for (size_t range = 0; range < ranges; ++range)
        firstOf[range + 1] += firstOf[range];
    std::vector<uint32_t> picksOf(count);
    {
        std::vector<size_t> put(firstOf.begin(), firstOf.end() - 1);
        for (size_t k = 0; k < count; ++k)
            picksOf[put[rangeOf[chosen[k].card]]++] = static_cast<uint32_t>(k);
    }

    const double crt = store.crt;
    std::vector<std::vector<ApartDays>> met(ranges);
    Parallel::forPieces(ranges, workers, [&](size_t range) {
        const size_t low = bounds[range];
        const size_t high = bounds[range + 1];
        const std::span<const uint32_t> mine(picksOf.data() + firstOf[range], firstOf[range + 1] - firstOf[range]);
        std::vector<ApartDays> days(presets.size());
        constexpr size_t ahead = 8;
        for (size_t i = 0; i < mine.size(); ++i) {
            if (i + ahead < mine.size()) {
                const CardSlot& next = slots[chosen[mine[i + ahead]].card];
                __builtin_prefetch(next.state);
            }
            const size_t k = mine[i];
            const Chosen& pick = chosen[k];
            CardSlot& slot = slots[pick.card];
            const fsrs::FSRSCard before = *slot.state;
            const fsrs::FSRSCard after =
                slot.fsrs->review(Replay::engineInput(before), *fsrs::ratingFromRaw(pick.grade), pick.at);
            trace.answeredAt(base + k, pick.index, pick.at, slot.lastStep, after, ReplayTrace::noLoadDay);
            slot.lastStep = static_cast<uint32_t>(base + k);
            *slot.state = after;
            if (slot.deleted) continue;
            ApartDays& load = days[slot.preset];
            const bool counts = Replay::countsInDueLoad(after, crt);
            // A later answer's state before was counted as an earlier one's after.
            if (load.first == noPick && (counts || slot.startCounted)) load.first = k;
            if (counts) load.met(collectionDay(after.due, crt));
        }
        // The range's counters, and where its last states count.
        for (size_t place = low; place < high; ++place) {
            CardSlot& slot = slots[place];
            if (slot.apartAnswers == 0) continue;
            *slot.appReviews += slot.apartAnswers;
            if (slot.apartLapses > 0) *slot.appLapses += slot.apartLapses;
            slot.isCounted = !slot.deleted && Replay::countsInDueLoad(*slot.state, crt);
            if (slot.isCounted) slot.endDay = collectionDay(slot.state->due, crt);
        }
        met[range] = std::move(days);
    });

    std::vector<std::pair<size_t, size_t>> firsts; // the first answer of each preset's changes, the preset
    for (size_t preset = 0; preset < presets.size(); ++preset) {
        size_t first = noPick;
        for (const std::vector<ApartDays>& days : met)
            first = std::min(first, days[preset].first);
        if (first != noPick) firsts.emplace_back(first, preset);
    }
    std::sort(firsts.begin(), firsts.end());
    // Each range met its own days, many of them met by the other ranges too:
    // the load looks each day up once, where the days lie close enough
    // together to be marked off in a table.
    constexpr int64_t widestSpanSeen = int64_t{1} << 22;
    std::vector<bool> seen;
    for (const auto& [first, preset] : firsts) {
        PresetLoad& load = *presets[preset];
        load.hold();
        int64_t low = std::numeric_limits<int64_t>::max(), high = std::numeric_limits<int64_t>::min();
        for (const std::vector<ApartDays>& days : met)
            for (int64_t day : days[preset].days) {
                low = std::min(low, day);
                high = std::max(high, day);
            }
        const bool spanned =
            low <= high && static_cast<uint64_t>(high) - static_cast<uint64_t>(low) < uint64_t{widestSpanSeen};
        if (spanned) seen.assign(static_cast<size_t>(high - low + 1), false);
        for (const std::vector<ApartDays>& days : met)
            for (int64_t day : days[preset].days) {
                if (spanned) {
                    const auto at = static_cast<size_t>(day - low);
                    if (seen[at]) continue;
                    seen[at] = true;
                }
                load.day(day);
            }
    }
    for (CardSlot& slot : slots) {
        if (slot.apartAnswers == 0 || slot.deleted) continue;
        if (slot.startCounted) slot.load->add(slot.load->day(slot.startDay), -1);
        if (slot.isCounted) {
            slot.counted = slot.load->day(slot.endDay);
            slot.load->add(slot.counted, 1);
        }
    }
}

// Steps of the trace a fold of a retirement reads per worker, at the least.
constexpr size_t stepsPerFinder = 16384;

// Answers after those apart per worker, at the least.
constexpr size_t laterPerWorker = 4096;

// The group of each preset (by its place) for the answers from `first` on:
// presets split over as many groups as workers, of about as many answers,
// the largest first; empty when one thread should answer them all.
std::vector<uint32_t> presetGroups(const Picks& chosen, size_t first, const Slots& slots,
                                   size_t presetCount) {
    std::vector<size_t> answers(presetCount);
    for (size_t k = first; k < chosen.size(); ++k)
        if (const CardSlot& slot = slots[chosen[k].card]; slot.state) ++answers[slot.preset];
    std::vector<uint32_t> order;
    for (uint32_t preset = 0; preset < presetCount; ++preset)
        if (answers[preset] > 0) order.push_back(preset);
    const size_t groups = std::min(order.size(), Parallel::workersFor(chosen.size() - first, laterPerWorker));
    if (groups <= 1) return {};
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return answers[a] > answers[b]; });
    std::vector<uint32_t> groupOf(presetCount, 0);
    std::vector<size_t> load(groups);
    for (uint32_t preset : order) {
        const size_t lightest =
            static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        groupOf[preset] = static_cast<uint32_t>(lightest);
        load[lightest] += answers[preset];
    }
    return groupOf;
}

// Whether answers draw fuzz, whose order the answers one by one fix.
bool fuzzes(const Store& store) {
    if (store.scheduler.enableFuzzing) return true;
    return std::any_of(store.schedulers.begin(), store.schedulers.end(),
                       [](const auto& preset) { return preset.second.enableFuzzing; });
}

// Answers before the switch per worker, and lines read per worker, at the
// least: fewer are not worth a thread.
constexpr size_t apartPerWorker = 4096;
constexpr size_t linesPerPicker = 16384;
constexpr size_t cardsPerFinder = 8192;

} // namespace

void Replay::run(Store& store, std::vector<ReviewLogEntry> entries, const Store::ReplayObserver& observing) {
    run(store, MergedReviews(std::move(entries)), observing);
}

void Replay::run(Store& store, MergedReviews merged, const Store::ReplayObserver& observing,
                 const std::vector<AnkiHistoryRow>* importedHistory) {
    const std::vector<CompactReview>& list = merged.reviews;
    // A collection exported from here and imported where the logs it was made
    // from are read again (a shared folder) holds their answers twice. With no
    // answer to replay (a fresh import, its check) nothing asks.
    const HistoryAnswers imported(list.empty() ? nullptr : importedHistory, list.empty() ? 0 : list.front().ts);

    // Lines of unknown cards or grades are never answered and are left out
    // here; the order of the others does not depend on them.
    Picks chosen;
    {
        const BasicCorrections<CompactReview> corrections(list);
        // A flat table, where one probe finds most cards.
        const CardIndex cards(store.cardsByID);
        // The lines are read in ranges side by side, each range's picks put
        // at its start, and the ranges' picks then moved together.
        chosen.resize(list.size());
        const size_t pickers = Parallel::workersFor(list.size(), linesPerPicker);
        const size_t ranges = Parallel::piecesFor(list.size(), pickers);
        std::vector<size_t> picked(ranges);
        const auto start = [&](size_t range) { return list.size() * range / ranges; };
        Parallel::forPieces(ranges, pickers, [&](size_t range) {
            size_t put = start(range);
            for (size_t i = put, end = start(range + 1); i < end; ++i) {
                const CompactReview& entry = list[i];
                if (!corrections.stands(entry)) continue;
                const double at = list[corrections.root(i)].ts;
                // Times the engine cannot take are never answered, and keep the sort's order strict.
                if (!isUsableTime(at) || !isUsableTime(entry.ts)) continue;
                const size_t card = cards.find(entry.card_id);
                if (card == noCard || !fsrs::ratingFromRaw(entry.final_grade)) continue;
                if (imported.holds(entry.card_id, at)) continue;
                chosen[put++] = {at, i, static_cast<uint32_t>(card), static_cast<int32_t>(entry.final_grade)};
            }
            picked[range] = put - start(range);
        });
        size_t count = picked.empty() ? 0 : picked[0];
        for (size_t range = 1; range < ranges; ++range) {
            const auto from = chosen.begin() + static_cast<std::ptrdiff_t>(start(range));
            if (count != start(range))
                std::copy(from, from + static_cast<std::ptrdiff_t>(picked[range]),
                          chosen.begin() + static_cast<std::ptrdiff_t>(count));
            count += picked[range];
        }
        chosen.resize(count);
    }
    const auto earlier = [&](const Chosen& left, const Chosen& right) {
        return left.at < right.at || (left.at == right.at && list[left.index].ts < list[right.index].ts);
    };
    if (!std::is_sorted(chosen.begin(), chosen.end(), earlier)) {
        // Only corrections answered at an earlier review's time are out of
        // place: they are sorted apart and merged back. A line set aside is
        // earlier than a line kept before it, so among equal times the kept
        // lines came first in the log, as the merge puts them.
        std::vector<Chosen> aside;
        size_t kept = 0;
        for (size_t i = 0; i < chosen.size(); ++i) {
            if (kept > 0 && earlier(chosen[i], chosen[kept - 1])) {
                aside.push_back(chosen[i]);
            } else {
                chosen[kept++] = chosen[i];
            }
        }
        std::stable_sort(aside.begin(), aside.end(), earlier);
        // Merged from the back, in place: the last of equal times is the one set aside.
        size_t from = kept, put = chosen.size(), taken = aside.size();
        while (taken > 0) {
            if (from > 0 && earlier(aside[taken - 1], chosen[from - 1])) {
                chosen[--put] = chosen[--from];
            } else {
                chosen[--put] = aside[--taken];
            }
        }
    }
    // The leading answers before the switch and before today read nothing
    // but their own card; on their own, unobserved, they are split over the cores.
    const double apartBefore = std::min(Store::schedulerSwitchAt, store.dayStart);
    const auto isApart = [apartBefore](const Chosen& pick) { return pick.at < apartBefore; };
    ReplayTrace& trace = store.replay;
    // A trace that answers from other reviews already keeps these steps whole.
    const bool compact = !trace.hasMergedReviews();
    const auto leading =
        static_cast<size_t>(std::partition_point(chosen.begin(), chosen.end(), isApart) - chosen.begin());
    const size_t workers =
        !observing && compact && !fuzzes(store) ? Parallel::workersFor(leading, apartPerWorker) : 1;
    const bool apart = workers > 1;

    // Each card's state, schedulers and preset are found before the answers:
    // first the cards in the order of their first answer, with the answers
    // and lapses of each among those split over the cores, in small arrays;
    // then what each card's slot holds, searched for side by side; then, in
    // that order, what the one-by-one replay made at a card's first answer
    // (its first state in the trace, its counters, its preset's load).
    const size_t apartCount = apart ? leading : 0;
    Slots slots(store.cards.size());
    std::unordered_map<std::string, PresetLoad> presetLoads;
    std::vector<PresetLoad*> presets;
    bool stateless = false;
    // The arrays that find the slots go once they are filled.
    {
        std::vector<uint32_t> order;   // places of cards, by first answer
        std::vector<uint32_t> lapsing; // the same, by first lapse among the answers apart
        std::vector<uint32_t> apartAnswers(apart ? store.cards.size() : 0);
        std::vector<uint32_t> apartLapses(apart ? store.cards.size() : 0);
        {
            std::vector<uint8_t> seen(store.cards.size());
            order.reserve(std::min(chosen.size(), store.cards.size()));
            for (size_t k = 0; k < chosen.size(); ++k) {
                const Chosen& pick = chosen[k];
                if (!seen[pick.card]) {
                    seen[pick.card] = 1;
                    order.push_back(pick.card);
                }
                if (k < apartCount) {
                    ++apartAnswers[pick.card];
                    if (pick.grade == 1 && apartLapses[pick.card]++ == 0) lapsing.push_back(pick.card);
                }
            }
        }
        const size_t finders = Parallel::workersFor(order.size(), cardsPerFinder);
        Parallel::forRanges(order.size(), finders, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                const uint32_t place = order[i];
                const BundleCard& card = store.cards[place];
                auto state = store.states.find(card.cid);
                if (state == store.states.end()) continue;
                CardSlot& slot = slots[place];
                // Elements of the hash maps keep their place as the maps grow.
                slot.state = &state->second;
                slot.cardID = card.cid;
                slot.fsrs = &store.schedulerFor(card);
                slot.anki = &store.ankiSchedulerFor(card);
                slot.deleted = card.deleted;
                slot.reviews = card.reviews;
                if (apart && apartAnswers[place] > 0) {
                    slot.apartAnswers = apartAnswers[place];
                    slot.apartLapses = apartLapses[place];
                    if (!slot.deleted && countsInDueLoad(*slot.state, store.crt)) {
                        slot.startCounted = true;
                        slot.startDay = collectionDay(slot.state->due, store.crt);
                    }
                }
            }
        });
        store.appReviews.reserve(order.size());
        if (compact) trace.reserveStarts(order.size());
        // Cards of one preset mostly follow one another.
        const std::string* lastPreset = nullptr;
        PresetLoad* lastLoad = nullptr;
        // The cards come in no order: what a few cards ahead need is fetched early.
        constexpr size_t cardAhead = 16;
        constexpr size_t stateAhead = 8;
        for (size_t i = 0; i < order.size(); ++i) {
            if (i + cardAhead < order.size()) {
                __builtin_prefetch(&slots[order[i + cardAhead]]);
                __builtin_prefetch(&store.cards[order[i + cardAhead]].preset);
            }
            if (i + stateAhead < order.size())
                if (const fsrs::FSRSCard* ahead = slots[order[i + stateAhead]].state) __builtin_prefetch(ahead);
            const uint32_t place = order[i];
            CardSlot& slot = slots[place];
            if (!slot.state) {
                stateless = true;
                continue;
            }
            const std::string& preset = presetKey(store.cards[place]);
            if (!lastPreset || *lastPreset != preset) {
                auto [load, made] =
                    presetLoads.try_emplace(preset, store.dueLoad, preset, static_cast<uint32_t>(presets.size()));
                if (made) presets.push_back(&load->second);
                lastPreset = &preset;
                lastLoad = &load->second;
            }
            slot.load = lastLoad;
            slot.preset = lastLoad->place;
            // The card's first step starts from this state, and its counter of
            // app reviews is made at its first answer, as now.
            if (compact) slot.lastStep = trace.startedAt(*slot.state);
            slot.appReviews = &store.appReviews[slot.cardID];
        }
        // Made in one go: the map is not grown again and again as they come.
        store.appLapses.reserve(store.appLapses.size() + lapsing.size());
        for (size_t i = 0; i < lapsing.size(); ++i) {
            if (i + cardAhead < lapsing.size()) __builtin_prefetch(&slots[lapsing[i + cardAhead]]);
            if (CardSlot& slot = slots[lapsing[i]]; slot.state) slot.appLapses = &store.appLapses[slot.cardID];
        }
    }
    // Picks of cards without a state are never answered.
    if (stateless) std::erase_if(chosen, [&slots](const Chosen& pick) { return !slots[pick.card].state; });

    trace.reserve(trace.size() + chosen.size());
    size_t first = 0;
    if (apart) {
        first = static_cast<size_t>(std::partition_point(chosen.begin(), chosen.end(), isApart) - chosen.begin());
        answerApart(store, chosen, first, slots, presets, workers);
    }
    // One answer after those apart: the card's state, counters and trace step
    // (written at `step` when given, else appended) and its preset's due load.
    // Returns the counter of today it adds to.
    const auto answerOne = [&](size_t k, std::optional<size_t> step) -> Today {
        const Chosen& pick = chosen[k];
        const fsrs::FSRSRating rating = *fsrs::ratingFromRaw(pick.grade);
        const BundleCard& card = store.cards[pick.card];
        CardSlot& slot = slots[pick.card];
        if (!slot.state) return Today::none;
        const fsrs::FSRSCard before = *slot.state;
        fsrs::FSRSCard after;
        LoadNote note;
        if (pick.at >= Store::schedulerSwitchAt) {
            const int64_t reps = saturatedReps(slot.reviews, *slot.appReviews);
            fsrs::AnkiScheduler::Moment moment = momentAt(slot.cardID, reps, pick.at, store.crt);
            loadViewing(moment, slot.load->windowFrom(moment.today), &note);
            after = slot.anki->answer(engineInput(before), rating, moment);
        } else {
            after = slot.fsrs->review(engineInput(before), rating, pick.at);
        }
        if (observing || !compact) {
            const Store::ReplayStep step{std::make_shared<const ReviewLogEntry>(merged.entry(pick.index)), pick.at,
                                         before, after};
            if (observing) observing(step);
            if (!compact) trace.push_back(step);
        }
        if (step) {
            trace.answeredAt(*step, pick.index, pick.at, slot.lastStep, after, note.read());
            slot.lastStep = static_cast<uint32_t>(*step);
        } else if (compact) {
            slot.lastStep = trace.answered(pick.index, pick.at, slot.lastStep, before, after, note.read());
        }
        *slot.state = after;

        // What Replay::count does, through the slot.
        const int64_t earlierReviews = *slot.appReviews;
        *slot.appReviews = earlierReviews + 1;
        if (pick.grade == 1) {
            if (!slot.appLapses) slot.appLapses = &store.appLapses[slot.cardID];
            *slot.appLapses += 1;
        }
        moveCounted(store, slot, before, after);
        return todayOf(store, card, earlierReviews, before, pick.at);
    };
    // Cards come in no order: what the answers a few steps ahead need is fetched early.
    constexpr size_t slotAhead = 16;
    constexpr size_t stateAhead = 8;
    const auto fetchAhead = [&](size_t nextSlot, size_t nextState) {
        if (nextSlot < chosen.size()) {
            const char* ahead = reinterpret_cast<const char*>(&slots[chosen[nextSlot].card]);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + sizeof(CardSlot) - 1);
        }
        if (nextState < chosen.size()) {
            const CardSlot& ahead = slots[chosen[nextState].card];
            if (ahead.state) __builtin_prefetch(ahead.state);
            if (ahead.appReviews) __builtin_prefetch(ahead.appReviews);
        }
    };

    // These answers read no card but their own and the due load of its preset:
    // unobserved, with the compact trace and no fuzz whose order counts, the
    // presets are answered side by side, each one's answers in time order.
    const std::vector<uint32_t> groupOf = !observing && compact && !fuzzes(store)
                                              ? presetGroups(chosen, first, slots, presets.size())
                                              : std::vector<uint32_t>{};
    const size_t groups = groupOf.empty() ? 1 : *std::max_element(groupOf.begin(), groupOf.end()) + 1;
    if (groups <= 1) {
        for (size_t k = first; k < chosen.size(); ++k) {
            fetchAhead(k + slotAhead, k + stateAhead);
            countToday(store, store.cards[chosen[k].card], answerOne(k, std::nullopt));
        }
    } else {
        // The counters of lapses made in the order the answers one by one make them.
        for (size_t k = first; k < chosen.size(); ++k)
            if (CardSlot& slot = slots[chosen[k].card]; chosen[k].grade == 1 && slot.state && !slot.appLapses)
                slot.appLapses = &store.appLapses[slot.cardID];
        for (PresetLoad* load : presets)
            load->setApart();
        const size_t base = trace.makeRoom(chosen.size() - first);
        // Per group: the answers that first made their preset's map, and those that count today.
        std::vector<std::vector<std::pair<size_t, uint32_t>>> made(groups);
        std::vector<std::vector<std::pair<size_t, Today>>> today(groups);
        Parallel::forEach(groups, [&](size_t group) {
            std::vector<uint32_t> mine;
            for (size_t k = first; k < chosen.size(); ++k)
                if (groupOf[slots[chosen[k].card].preset] == group) mine.push_back(static_cast<uint32_t>(k));
            for (size_t i = 0; i < mine.size(); ++i) {
                fetchAhead(i + slotAhead < mine.size() ? mine[i + slotAhead] : chosen.size(),
                           i + stateAhead < mine.size() ? mine[i + stateAhead] : chosen.size());
                const size_t k = mine[i];
                const CardSlot& slot = slots[chosen[k].card];
                const bool held = !slot.load || slot.load->holds();
                const Today counted = answerOne(k, base + (k - first));
                if (!held && slot.load->holds()) made[group].emplace_back(k, slot.preset);
                if (counted != Today::none) today[group].emplace_back(k, counted);
            }
        });
        // Into the load and today's counters as the answers one by one put them there.
        const auto inOrder = [](auto& perGroup) {
            auto all = std::move(perGroup[0]);
            for (size_t group = 1; group < perGroup.size(); ++group)
                all.insert(all.end(), perGroup[group].begin(), perGroup[group].end());
            std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            return all;
        };
        for (const auto& [k, preset] : inOrder(made))
            presets[preset]->settle();
        for (PresetLoad* load : presets)
            load->settle();
        for (const auto& [k, counted] : inOrder(today))
            countToday(store, store.cards[chosen[k].card], counted);
    }
    if (compact) trace.answerFrom(std::move(merged));
}

namespace {

// The first card of an id, which the replay answers, or none.
const BundleCard* answeredCard(const Store& store, int64_t cardID) {
    const auto place = store.cardsByID.find(cardID);
    return place == store.cardsByID.end() ? nullptr : &store.cards[place->second];
}

void addToDay(std::map<int64_t, int64_t>& days, const fsrs::FSRSCard& state, double crt, int64_t by) {
    if (Replay::countsInDueLoad(state, crt)) days[collectionDay(state.due, crt)] += by;
}

// Takes one answer out of today's counter of `top`; a counter that reaches
// nothing goes, as a replay without the answer never makes it.
void uncountToday(Store& store, Today today, const std::string& top) {
    if (today == Today::none) return;
    auto& counts = today == Today::new_ ? store.newDoneToday : store.reviewsDoneToday;
    const auto found = counts.find(top);
    if (found == counts.end()) return;
    if (--found->second == 0) counts.erase(found);
}

} // namespace

namespace {

// A preset's due load over the days its answers can read, in a flat array
// (a re-answer reads a window of it and moves two counts per answer), with
// the days outside that span kept as the load keeps them.
// The day of the due load a state counts on, or none.
constexpr int64_t uncounted = std::numeric_limits<int64_t>::min();
int64_t countedDay(const fsrs::FSRSCard& state, double crt) {
    return Replay::countsInDueLoad(state, crt) ? collectionDay(state.due, crt) : uncounted;
}

class SpanLoad {
public:
    // The widest span held flat (thousands of years); the fold refuses a wider one.
    static constexpr int64_t widest = int64_t{1} << 20;

    SpanLoad(const std::map<int64_t, int64_t>& days, int64_t from, int64_t to, double crt)
        : from_(from), flat_(static_cast<size_t>(to - from), 0), crt_(crt) {
        for (const auto& [day, count] : days) {
            if (day >= from && day < to) {
                flat_[static_cast<size_t>(day - from)] = count;
            } else {
                rest_.emplace(day, count);
            }
        }
    }
    void add(const fsrs::FSRSCard& state, int64_t by) { addOn(countedDay(state, crt_), by); }
    void addOn(int64_t day, int64_t by) {
        if (day == uncounted) return;
        if (day >= from_ && day - from_ < static_cast<int64_t>(flat_.size())) {
            flat_[static_cast<size_t>(day - from_)] += by;
        } else {
            rest_[day] += by;
        }
    }
    // The window that starts on `today`, which lies in the span with its whole window.
    void window(int64_t today, LoadWindow& counts) const {
        std::copy_n(flat_.begin() + (today - from_), loadWindowDays, counts.begin());
    }
    // As the load holds it; a day at 0 in the span is left out, as queries read it alike.
    std::map<int64_t, int64_t> days() && {
        for (size_t i = 0; i < flat_.size(); ++i)
            if (flat_[i] != 0) rest_.emplace_hint(rest_.end(), from_ + static_cast<int64_t>(i), flat_[i]);
        return std::move(rest_);
    }

private:
    int64_t from_;
    std::vector<int64_t> flat_;
    std::map<int64_t, int64_t> rest_;
    double crt_;
};

// How the load a re-answer reads differs from the one the replay read, by
// day: an answer from the state the replay answered whose noted days show
// no difference answers as it did.
class LoadChange {
public:
    explicit LoadChange(double crt) : crt_(crt) {}
    void add(const fsrs::FSRSCard& state, int64_t by) { addOn(countedDay(state, crt_), by); }
    void addOn(int64_t day, int64_t by) {
        if (day == uncounted) return;
        const auto [held, made] = days_.try_emplace(day, by);
        if (!made && (held->second += by) == 0) days_.erase(held);
    }
    // The change a card's answer makes in the load (on the days its states count on), taken out
    // of it (as the replay made it) or into it.
    void move(int64_t before, int64_t after, int64_t by) {
        addOn(before, -by);
        addOn(after, by);
    }
    void move(const fsrs::FSRSCard& before, const fsrs::FSRSCard& after, int64_t by) {
        move(countedDay(before, crt_), countedDay(after, crt_), by);
    }
    bool seenBy(int64_t today, ReplayTrace::LoadRead read) const {
        if (days_.empty() || read.first > read.last) return false;
        const auto day = days_.lower_bound(today + read.first);
        return day != days_.end() && day->first <= today + std::min<int64_t>(read.last, loadWindowDays - 1);
    }

private:
    std::map<int64_t, int64_t> days_;
    double crt_;
};

} // namespace

bool Replay::reanswer(Store& store, const std::vector<Flip>& flips) {
    // Only the first card of an id is answered and counted.
    std::unordered_map<int64_t, bool> wasDeleted;
    std::set<std::string> presets;
    for (const Flip& flip : flips) {
        const BundleCard* card = answeredCard(store, flip.cardID);
        if (!card || card->deleted == flip.wasDeleted) continue;
        const auto state = store.states.find(flip.cardID);
        if (state == store.states.end()) continue;
        // Never answered and counted on no day, it changes no load any answer read: a new card's
        // retirement is not a pass over the preset's answers.
        const auto reviews = store.appReviews.find(flip.cardID);
        if ((reviews == store.appReviews.end() || reviews->second == 0) && !countsInDueLoad(state->second, store.crt))
            continue;
        wasDeleted.emplace(flip.cardID, flip.wasDeleted);
        presets.insert(presetKey(*card));
    }
    if (wasDeleted.empty()) return true;
    const ReplayTrace& trace = store.replay;
    // The answers that balanced against those presets' loads: the engine's own
    // before the switch reads none. They are in answer order in the trace.
    // Each card's preset among those, by place, looked up once: a million steps are passed.
    std::vector<std::string> presetNames(presets.begin(), presets.end());
    constexpr uint8_t otherPreset = 0xff;
    if (presetNames.size() >= otherPreset) return false;
    std::vector<uint8_t> presetOf(store.cards.size(), otherPreset);
    for (size_t place = 0; place < store.cards.size(); ++place) {
        const auto named = std::find(presetNames.begin(), presetNames.end(), presetKey(store.cards[place]));
        if (named != presetNames.end()) presetOf[place] = static_cast<uint8_t>(named - presetNames.begin());
    }
    const CardIndex places(store.cardsByID);
    // A step of the trace and its card's place.
    struct Step {
        uint32_t k;
        uint32_t place;
    };
    // The replay's own steps are in answer order, and the steps given whole
    // (answers recorded since) follow them: those after the switch are the
    // last ones. A trace otherwise is left to a whole replay.
    size_t firstAfterSwitch = 0;
    for (size_t count = trace.size(); count > 0;) {
        const size_t half = count / 2;
        if (trace.at(firstAfterSwitch + half) < Store::schedulerSwitchAt) {
            firstAfterSwitch += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    const size_t after = trace.size() - firstAfterSwitch;
    const size_t finders = Parallel::workersFor(after, stepsPerFinder);
    struct Found {
        std::vector<std::vector<Step>> byPreset;
        size_t given = 0;
        bool refused = false;
    };
    std::vector<Found> found(finders);
    Parallel::forEach(finders, [&](size_t finder) {
        Found& mine = found[finder];
        mine.byPreset.resize(presetNames.size());
        const size_t end = firstAfterSwitch + after * (finder + 1) / finders;
        for (size_t k = firstAfterSwitch + after * finder / finders; k < end; ++k) {
            const size_t place = places.find(trace.cardID(k));
            if (place == noCard || trace.at(k) < Store::schedulerSwitchAt) {
                mine.refused = true;
                return;
            }
            if (trace.isGiven(k)) ++mine.given;
            if (presetOf[place] != otherPreset)
                mine.byPreset[presetOf[place]].push_back({static_cast<uint32_t>(k), static_cast<uint32_t>(place)});
        }
    });
    std::vector<std::vector<Step>> byPreset(presetNames.size());
    size_t givenAfter = 0;
    for (Found& mine : found) {
        if (mine.refused) return false;
        givenAfter += mine.given;
        for (size_t named = 0; named < presetNames.size(); ++named)
            byPreset[named].insert(byPreset[named].end(), mine.byPreset[named].begin(), mine.byPreset[named].end());
    }
    // A step given whole before the switch: the engine's answers were not the replay's.
    if (givenAfter != trace.givenEntries().size()) return false;
    // The cards a preset's answers name, numbered from 0 in the order they first come.
    constexpr uint32_t unnumbered = std::numeric_limits<uint32_t>::max();
    std::vector<uint32_t> numberOf(store.cards.size(), unnumbered);
    for (size_t named = 0; named < presetNames.size(); ++named) {
        const std::string& preset = presetNames[named];
        const std::vector<Step>& mine = byPreset[named];
        for (size_t i = 1; i < mine.size(); ++i)
            if (trace.at(mine[i].k) < trace.at(mine[i - 1].k)) return false;
        std::vector<uint32_t> number(mine.size());
        std::vector<uint32_t> placeOf;
        for (size_t i = 0; i < mine.size(); ++i) {
            uint32_t& n = numberOf[mine[i].place];
            if (n == unnumbered) {
                n = static_cast<uint32_t>(placeOf.size());
                placeOf.push_back(mine[i].place);
            }
            number[i] = n;
        }
        // Let go of the numbers for the next preset, whatever this one returns.
        const auto unnumber = [&] {
            for (const uint32_t place : placeOf)
                numberOf[place] = unnumbered;
        };
        const size_t cards = placeOf.size();
        // Whether each card counted in the load before the flip, and whether it counts now: read once
        // here, as most answers below read nothing else of their card.
        std::vector<uint8_t> countedBefore(cards);
        std::vector<uint8_t> countedNow(cards);
        for (size_t n = 0; n < cards; ++n) {
            const BundleCard& card = store.cards[placeOf[n]];
            const auto flipped = wasDeleted.find(card.cid);
            countedBefore[n] = !(flipped == wasDeleted.end() ? card.deleted : flipped->second);
            countedNow[n] = !card.deleted;
        }
        // The load spans the days its answers read: from the first one's day to the last one's window.
        std::map<int64_t, int64_t>& load = store.dueLoad[preset];
        const int64_t from = mine.empty() ? 0 : collectionDay(trace.at(mine.front().k), store.crt);
        const int64_t to = mine.empty() ? 0 : collectionDay(trace.at(mine.back().k), store.crt) + loadWindowDays;
        if (to - from > SpanLoad::widest) {
            unnumber();
            return false;
        }
        // What the replay made of each answer, read side by side.
        struct Answered {
            int64_t today;
            int64_t before; // the days its states counted on
            int64_t after;
            ReplayTrace::LoadRead read;
        };
        std::vector<Answered> answered(mine.size());
        const size_t readers = Parallel::workersFor(mine.size(), stepsPerFinder);
        Parallel::forEach(readers, [&](size_t reader) {
            const size_t end = mine.size() * (reader + 1) / readers;
            for (size_t i = mine.size() * reader / readers; i < end; ++i) {
                const size_t k = mine[i].k;
                answered[i] = {collectionDay(trace.at(k), store.crt), countedDay(trace.before(k), store.crt),
                               countedDay(trace.after(k), store.crt), trace.loadRead(k)};
            }
        });
        // The preset's load as it stood before the first of them: the last
        // load taken back over them, as the replay counted it.
        SpanLoad days(load, from, to, store.crt);
        for (size_t i = mine.size(); i-- > 0;) {
            if (!countedBefore[number[i]]) continue;
            days.addOn(answered[i].after, -1);
            days.addOn(answered[i].before, +1);
        }
        LoadChange change(store.crt);
        // The flipped cards' states at that point leave the load or join it.
        for (const auto& [cardID, was] : wasDeleted) {
            const BundleCard& card = *answeredCard(store, cardID);
            if (presetKey(card) != preset) continue;
            std::optional<fsrs::FSRSCard> then;
            const uint32_t n = numberOf[store.cardsByID.at(cardID)];
            if (n != unnumbered)
                for (size_t i = 0; i < mine.size(); ++i)
                    if (number[i] == n) {
                        then = trace.before(mine[i].k);
                        break;
                    }
            const fsrs::FSRSCard state = then ? *then : store.states.at(cardID);
            const int64_t by = (card.deleted ? 0 : 1) - (was ? 0 : 1);
            days.add(state, by);
            change.add(state, by);
        }
        unnumber();
        // Each card's answers here before the first of them.
        std::vector<int64_t> earlier(cards, 0);
        for (size_t i = 0; i < mine.size(); ++i)
            --earlier[number[i]];
        for (size_t n = 0; n < cards; ++n) {
            const auto reviews = store.appReviews.find(store.cards[placeOf[n]].cid);
            if (reviews != store.appReviews.end()) earlier[n] += reviews->second;
        }
        // A card's state where it differs from the replay's, and the replay's.
        std::vector<std::optional<fsrs::FSRSCard>> now(cards);
        std::vector<fsrs::FSRSCard> replayed(cards);
        std::vector<const fsrs::AnkiScheduler*> schedulerOf(cards, nullptr);
        LoadWindow counts;
        for (size_t i = 0; i < mine.size(); ++i) {
            const size_t k = mine[i].k;
            const size_t n = number[i];
            const bool countsNow = countedNow[n];
            const bool countedThen = countedBefore[n];
            int64_t& reviewsBefore = earlier[n];
            const Answered& was = answered[i];
            if (!now[n] && !change.seenBy(was.today, was.read)) {
                // Answered as the replay answered it: only the loads follow it.
                if (countsNow) {
                    days.addOn(was.before, -1);
                    days.addOn(was.after, +1);
                }
                if (countsNow != countedThen) change.move(was.before, was.after, countsNow ? 1 : -1);
                ++reviewsBefore;
                continue;
            }
            const BundleCard& card = store.cards[mine[i].place];
            const double at = trace.at(k);
            // A step reads its card's previous one's state after, which may be answered again already.
            const fsrs::FSRSCard wasBefore = now[n] ? replayed[n] : trace.before(k);
            const fsrs::FSRSCard wasAfter = trace.after(k);
            const fsrs::FSRSCard before = now[n] ? *now[n] : wasBefore;
            const std::optional<fsrs::FSRSRating> rating = fsrs::ratingFromRaw(trace.grade(k));
            if (!rating) return false;
            fsrs::AnkiScheduler::Moment moment =
                momentAt(card.cid, saturatedReps(card.reviews, reviewsBefore), at, store.crt);
            days.window(moment.today, counts);
            LoadNote note;
            loadViewing(moment, counts, &note);
            if (!schedulerOf[n]) schedulerOf[n] = &store.ankiSchedulerFor(card);
            const fsrs::FSRSCard after = schedulerOf[n]->answer(engineInput(before), *rating, moment);
            if (countsNow) {
                days.add(before, -1);
                days.add(after, +1);
                change.move(before, after, 1);
            }
            if (countedThen) change.move(wasBefore, wasAfter, -1);
            const ReplayTrace::LoadRead read = note.read();
            if (!(after == wasAfter) || !(before == wasBefore) || !(read == was.read))
                store.replay.answerAgain(k, before, after, read);
            if (!(before == wasBefore) && at >= store.dayStart) {
                const std::string top = canonicalDeckName(card.topDeck());
                uncountToday(store, todayOf(store, card, reviewsBefore, wasBefore, at), top);
                countToday(store, card, todayOf(store, card, reviewsBefore, before, at));
            }
            ++reviewsBefore;
            if (after == wasAfter) {
                now[n].reset();
            } else {
                now[n] = after;
                replayed[n] = wasAfter;
            }
        }
        for (size_t n = 0; n < cards; ++n) {
            if (!now[n]) continue;
            const int64_t cardID = store.cards[placeOf[n]].cid;
            fsrs::FSRSCard& state = store.states[cardID];
            if (state == *now[n]) continue;
            state = *now[n];
            store.notePlace(cardID);
        }
        load = std::move(days).days();
    }
    return true;
}

void Replay::moveToday(Store& store, int64_t cardID, const std::string& formerTop) {
    const BundleCard* card = answeredCard(store, cardID);
    if (!card) return;
    const std::string top = canonicalDeckName(card->topDeck());
    if (top == formerTop) return;
    const ReplayTrace& trace = store.replay;
    // The kind of each of today's answers depends on the card's earlier answers, not on its deck.
    std::vector<size_t> mine;
    for (size_t k = 0; k < trace.size(); ++k)
        if (trace.cardID(k) == cardID) mine.push_back(k);
    const auto reviews = store.appReviews.find(cardID);
    int64_t earlier =
        (reviews == store.appReviews.end() ? 0 : reviews->second) - static_cast<int64_t>(mine.size());
    for (const size_t k : mine) {
        const double at = trace.at(k);
        const Today today = todayOf(store, *card, earlier, trace.before(k), at);
        ++earlier;
        if (today == Today::none) continue;
        uncountToday(store, today, formerTop);
        countToday(store, *card, today);
    }
}

bool Replay::takeBack(Store& store, const ReviewLogEntry& cancel) {
    ReplayTrace& trace = store.replay;
    if (trace.empty() || cancel.final_grade > 0 || !cancel.overrides_ts) return false;
    const size_t last = trace.size() - 1;
    const ReplayStep step = trace[last];
    const ReviewLogEntry& answer = *step.entry;
    // Only a plain answer that came after every other one leaves the rest of the replay as it was.
    if (answer.overrides_ts || answer.ts != *cancel.overrides_ts || answer.card_id != cancel.card_id ||
        step.at != answer.ts || (last > 0 && trace.at(last - 1) > step.at))
        return false;
    const BundleCard* card = answeredCard(store, answer.card_id.value);
    const auto state = store.states.find(answer.card_id.value);
    const auto reviews = store.appReviews.find(answer.card_id.value);
    if (!card || state == store.states.end() || !(state->second == step.after) ||
        reviews == store.appReviews.end())
        return false;
    state->second = step.before;
    if (!card->deleted) {
        std::map<int64_t, int64_t>& days = store.dueLoad[presetKey(*card)];
        addToDay(days, step.after, store.crt, -1);
        addToDay(days, step.before, store.crt, +1);
    }
    const int64_t earlier = reviews->second - 1;
    if (earlier == 0)
        store.appReviews.erase(reviews);
    else
        reviews->second = earlier;
    if (answer.final_grade == 1)
        if (const auto lapses = store.appLapses.find(answer.card_id.value); lapses != store.appLapses.end())
            if (--lapses->second == 0) store.appLapses.erase(lapses);
    uncountToday(store, todayOf(store, *card, earlier, step.before, step.at),
                 canonicalDeckName(card->topDeck()));
    trace.pop_back();
    store.notePlace(answer.card_id.value);
    return true;
}

// --- The Store's doors to the replay ---------------------------------------

fsrs::AnkiScheduler::Moment Store::moment(const BundleCard& card, int64_t reps, double at, double crt,
                                          const DueLoad& load) {
    return Replay::moment(card, reps, at, crt, load);
}
void Store::move(const BundleCard& card, const std::optional<fsrs::FSRSCard>& from, const fsrs::FSRSCard& to,
                 DueLoad& load, double crt) {
    Replay::move(card, from, to, load, crt);
}
bool Store::isInterdayLearning(const fsrs::FSRSCard& state, double crt) {
    return Replay::isInterdayLearning(state, crt);
}

} // namespace vellorin
