#include "core/store/CardScope.hpp"

#include "core/base/Parallel.hpp"
#include "core/collection/BundleNote.hpp"
#include "core/collection/QuoteMarks.hpp"
#include "core/collection/StoreError.hpp"
#include "core/content/ContentStore.hpp"
#include "core/store/Corrections.hpp"
#include "core/store/Replay.hpp"
#include "core/store/StoreLoader.hpp"
#include "core/sync/ReviewUnion.hpp"
#include "core/sync/SyncManager.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellorin::CardScope {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNumberCharacter(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

double oneZero(double time) {
    return time == 0 ? 0.0 : time;
}

// The keys a look at a line looks for, quotes included.
enum class LineKey { card, correction, time };
constexpr std::string_view cardKey = "\"card_id\"", correctionKey = "\"overrides_ts\"", timeKey = "\"ts\"";

// Whether a line holds an escape (its keys may not show as themselves), or
// decided(key, number) returns true for some occurrence in it of one of the
// keys above followed by a colon (spaces around it allowed; "overrides_ts"
// counts without one), `number` being the number text after the colon (empty
// when what follows cannot start one). In a line without escapes every key of
// the object shows as itself, so a key the decoder reads is among these
// occurrences. Each begins with a quote, of which a line holds a few dozen:
// going from quote to quote, eight bytes at a time, finds all three keys and
// any escape in one pass.
template <typename Decided> bool escapedOrAnyKey(std::string_view line, Decided&& decided) {
    const auto atQuote = [&](size_t at) {
        const std::string_view rest = line.substr(at);
        // Most quotes close a text: the byte after one tells the keys apart.
        LineKey key;
        size_t i = 0;
        const char next = rest.size() > 1 ? rest[1] : '\0';
        if (next == 'c' && rest.starts_with(cardKey)) {
            key = LineKey::card;
            i = cardKey.size();
        } else if (next == 't' && rest.starts_with(timeKey)) {
            key = LineKey::time;
            i = timeKey.size();
        } else if (next == 'o' && rest.starts_with(correctionKey)) {
            return decided(LineKey::correction, std::string_view());
        } else {
            return false;
        }
        while (i < rest.size() && isSpace(rest[i]))
            ++i;
        if (i == rest.size() || rest[i] != ':') return false;
        ++i;
        while (i < rest.size() && isSpace(rest[i]))
            ++i;
        size_t last = i;
        while (last < rest.size() && isNumberCharacter(rest[last]))
            ++last;
        return decided(key, rest.substr(i, last - i));
    };
    const auto at = [&](size_t i) { return line[i] == '\\' || (line[i] == '"' && atQuote(i)); };
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time, only the quotes before the first letter of a key.
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    const __m128i c = _mm_set1_epi8('c'), t = _mm_set1_epi8('t'), o = _mm_set1_epi8('o');
    for (; i + 17 <= line.size(); i += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i + 1));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(here, backslash)) != 0) return true;
        const __m128i keyLetter = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(next, c), _mm_cmpeq_epi8(next, t)),
                                               _mm_cmpeq_epi8(next, o));
        for (auto marks = static_cast<unsigned>(
                 _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, quote), keyLetter)));
             marks != 0; marks &= marks - 1)
            if (atQuote(i + static_cast<size_t>(std::countr_zero(marks)))) return true;
    }
#endif
    for (; i + 8 <= line.size(); i += 8)
        for (uint64_t marks = quoteOrBackslashMarks(wordAt(line.data() + i)); marks != 0; marks &= marks - 1)
            if (at(i + static_cast<size_t>(std::countr_zero(marks)) / 8)) return true;
    for (; i < line.size(); ++i)
        if (at(i)) return true;
    return false;
}

// Whether a number after "card_id" may decode to the card's id: it is the id,
// or not a plain integer (a fraction, an exponent, too many digits), which the
// decoder may still read as it.
bool mayBeCard(std::string_view number, int64_t cardID) {
    if (number.empty()) return false;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    return error != std::errc() || end != number.data() + number.size() || value == cardID;
}

// Times whose lines are wanted (0.0 standing for both zeros), and the whole
// seconds each lies in, for a quick look at a number's text.
struct Times {
    explicit Times(std::unordered_set<double> exact) : exact(std::move(exact)) {
        for (const double time : this->exact)
            if (std::fabs(time) < wholeLimit) seconds.push_back(static_cast<int64_t>(std::floor(time)));
        std::sort(seconds.begin(), seconds.end());
    }
    // Whether `time` (finite) is one of them.
    bool holds(double time) const {
        if (std::fabs(time) < wholeLimit &&
            !std::binary_search(seconds.begin(), seconds.end(), static_cast<int64_t>(std::floor(time))))
            return false;
        return exact.contains(oneZero(time));
    }

    // Times below this in size have their whole seconds among `seconds`.
    static constexpr double wholeLimit = 1e15;

    std::unordered_set<double> exact;
    std::vector<int64_t> seconds;
};

// Whether a number after "ts" may decode to one of `times`: it is one, or a
// number from_chars does not read whole. A plain decimal of at most 15 digits
// before its point reads as a double within its whole part and the next
// second, which most lines' times show to be none of them.
bool mayBeAt(std::string_view number, const Times& times) {
    if (number.empty()) return false;
    size_t digits = 0;
    int64_t whole = 0;
    while (digits < number.size() && digits < 15 && number[digits] >= '0' && number[digits] <= '9')
        whole = whole * 10 + (number[digits++] - '0');
    size_t rest = digits;
    if (rest < number.size() && number[rest] == '.')
        for (++rest; rest < number.size() && number[rest] >= '0' && number[rest] <= '9';)
            ++rest;
    if (digits > 0 && digits < 15 && rest == number.size() &&
        !std::binary_search(times.seconds.begin(), times.seconds.end(), whole) &&
        !std::binary_search(times.seconds.begin(), times.seconds.end(), whole + 1))
        return false;
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    return error != std::errc() || end != number.data() + number.size() ||
           times.exact.contains(oneZero(value));
}

// Whether a line may decode to a review of the card or to a correction: it
// holds an escape (its keys may not show as themselves), an "overrides_ts"
// key, or the card's id under some "card_id" key; with `times`, also whether
// it may decode to a review at one of them.
bool mayConcern(std::string_view line, int64_t cardID, const Times* times = nullptr) {
    return escapedOrAnyKey(line, [&](LineKey key, std::string_view number) {
        switch (key) {
        case LineKey::card:
            return mayBeCard(number, cardID);
        case LineKey::time:
            return times != nullptr && mayBeAt(number, *times);
        case LineKey::correction:
            return true;
        }
        return true;
    });
}

// The times of the lines a look leaves out, in the order met, for one look
// over them all afterwards. Held in blocks of one huge page each where the
// system gives them on request: a million lines' times in fresh small pages
// would cost more than the look at the lines.
class TimesLeftOut {
public:
    void add(double time) {
        if (used == blockTimes) grow();
        blocks.back()[used++] = oneZero(time);
    }

    // Whether `holds` is true for some time added.
    template <typename Holds> bool any(Holds&& holds) const {
        for (size_t block = 0; block < blocks.size(); ++block) {
            const size_t count = block + 1 == blocks.size() ? used : blockTimes;
            for (size_t i = 0; i < count; ++i)
                if (holds(blocks[block][i])) return true;
        }
        return false;
    }

private:
    static constexpr size_t blockBytes = size_t{2} << 20;
    static constexpr size_t blockTimes = blockBytes / sizeof(double);

    void grow() {
        void* block = std::aligned_alloc(blockBytes, blockBytes);
        if (block == nullptr) throw std::bad_alloc();
        ::madvise(block, blockBytes, MADV_HUGEPAGE);
        blocks.emplace_back(static_cast<double*>(block));
        used = 0;
    }

    struct Free {
        void operator()(double* block) const { std::free(block); }
    };
    std::vector<std::unique_ptr<double[], Free>> blocks;
    size_t used = blockTimes;
};

// The times whose lines can change the card's answers: its own reviews', the
// times of the lines that correct them (a repeat of such a line shares its
// time), and every time the chains of the card's corrections pass through.
std::unordered_set<double> timesOfConcern(const std::vector<CompactReview>& reviews, int64_t cardID) {
    std::unordered_set<double> own;
    for (const CompactReview& review : reviews)
        if (review.card_id == cardID) own.insert(oneZero(review.ts));
    std::unordered_set<double> times = own;
    std::unordered_multimap<double, double> namedAt; // a correction's time to the time it names
    std::vector<double> pending;
    for (const CompactReview& review : reviews) {
        if (!review.overrides_ts || std::isnan(*review.overrides_ts)) continue;
        namedAt.emplace(oneZero(review.ts), oneZero(*review.overrides_ts));
        if (own.contains(oneZero(*review.overrides_ts))) times.insert(oneZero(review.ts));
        if (review.card_id == cardID) pending.push_back(oneZero(*review.overrides_ts));
    }
    std::unordered_set<double> walked;
    while (!pending.empty()) {
        const double time = pending.back();
        pending.pop_back();
        if (!walked.insert(time).second) continue;
        times.insert(time);
        const auto [from, to] = namedAt.equal_range(time);
        for (auto it = from; it != to; ++it)
            pending.push_back(it->second);
    }
    return times;
}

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
Store withoutReviews(ReviewBundle bundle, const std::filesystem::path& located, SyncManager& sync) {
    const ContentStore content = ContentStore::load(sync);
    StoreLoader::Inputs inputs;
    inputs.bundleURL = located;
    inputs.logURL = sync.config.localLogURL;
    inputs.sync = &sync;
    inputs.now = StoreLoader::systemNow();
    return StoreLoader::build(std::move(bundle), content, {}, inputs);
}

// withoutReviews over the cards of the card's note alone, where that gives
// the note's cards as the whole bundle does: none when the bundle must be
// decoded whole, or a content edit creates a card in the note (it is created
// only when no card of the whole bundle has its id, and takes the preset most
// cards of its deck have).
std::optional<Store> ofNote(SyncManager& sync, int64_t cardID) {
    const auto located = Store::locateBundle();
    if (!located) return std::nullopt;
    std::optional<ReviewBundle> bundle = BundleNote::read(*located, cardID);
    if (!bundle) return std::nullopt;
    const size_t fromBundle = bundle->cards.size();
    std::optional<Store> store;
    try {
        store.emplace(withoutReviews(std::move(*bundle), *located, sync));
    } catch (const std::exception&) {
        // The whole load tells what it refuses first (a date, a preset).
        return std::nullopt;
    }
    const BundleCard* card = store->card(cardID);
    if (!card) return std::nullopt;
    for (size_t i = fromBundle; i < store->cards.size(); ++i)
        if (store->cards[i].nid == card->nid || store->cards[i].cid == cardID) return std::nullopt;
    return store;
}

} // namespace

Store withoutReviews(SyncManager& sync) {
    const auto located = Store::locateBundle();
    if (!located) throw StoreError::bundleNotFound();
    return withoutReviews(ReviewBundle::read(*located), *located, sync);
}

Store forCard(SyncManager& sync, int64_t cardID) {
    // First every line that may be the card's or a correction, as the load
    // merges them; then, when lines left out may lie at a time that can change
    // its answers, those and every such line. When the answers over the first
    // lines are balanced against the due load, the whole load answers: those
    // over the second would nearly always be too.
    // The first look keeps a line whose time it cannot read, so that the
    // times of the lines it leaves out tell whether a second read would add any.
    // It needs nothing of the bundle, and reads beside the note.
    // Each log is looked at on a thread of its own, with its own list of times.
    std::deque<TimesLeftOut> leftOut;
    const auto firstLook = [&leftOut, cardID]() -> CompactMerge::LineFilter {
        return [&times = leftOut.emplace_back(), cardID](std::string_view line) {
            return escapedOrAnyKey(line, [&](LineKey key, std::string_view number) {
                switch (key) {
                case LineKey::card:
                    return mayBeCard(number, cardID);
                case LineKey::time: {
                    if (number.empty()) return false;
                    double value = 0;
                    const auto [end, error] =
                        std::from_chars(number.data(), number.data() + number.size(), value);
                    if (error != std::errc() || end != number.data() + number.size()) return true;
                    times.add(value);
                    return false;
                }
                case LineKey::correction:
                    return true;
                }
                return true;
            });
        };
    };
    std::optional<Store> note;
    MergedReviews merged;
    std::exception_ptr readFault;
    Parallel::forEach(2, [&](size_t part) {
        if (part == 0) {
            note = ofNote(sync, cardID);
            return;
        }
        try {
            merged = sync.mergedReviews(0, CompactMerge::LineFilters(firstLook)).reviews;
        } catch (...) {
            readFault = std::current_exception();
        }
    });
    Store store = note ? std::move(*note) : withoutReviews(sync);
    const BundleCard* card = store.card(cardID);
    // The reviews of a card the collection does not hold are never asked for.
    if (!card) return store;
    if (readFault) std::rethrow_exception(readFault);
    Answered answered = answerAlone(store, *card, merged);
    if (!answered.askedForLoad) {
        const Times times(timesOfConcern(merged.reviews, cardID));
        if (std::any_of(leftOut.begin(), leftOut.end(), [&](const TimesLeftOut& logTimes) {
                return logTimes.any([&](double time) { return times.holds(time); });
            })) {
            // The look at a line reads `times` only, so the logs share it.
            const auto secondLook = [&times, cardID]() -> CompactMerge::LineFilter {
                return [&times, cardID](std::string_view line) { return mayConcern(line, cardID, &times); };
            };
            merged = sync.mergedReviews(0, CompactMerge::LineFilters(secondLook)).reviews;
            answered = answerAlone(store, *card, merged);
        }
    }
    // Every review then, replayed as a load replays them over every card.
    if (answered.askedForLoad) return Store::load(sync);
    store.states.at(cardID) = answered.state;
    if (answered.reviews > 0) store.appReviews[cardID] = answered.reviews;
    if (answered.lapses > 0) store.appLapses[cardID] = answered.lapses;
    return store;
}

} // namespace vellorin::CardScope
