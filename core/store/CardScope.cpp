#include "core/store/CardScope.hpp"

#include "core/collection/StoreError.hpp"
#include "core/content/ContentStore.hpp"
#include "core/store/Corrections.hpp"
#include "core/store/Replay.hpp"
#include "core/store/StoreLoader.hpp"
#include "core/sync/ReviewUnion.hpp"
#include "core/sync/SyncManager.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vellorin::CardScope {

namespace {

// A text to find in log lines. Each key starts with a quote, of which a line
// holds dozens: a search that skips by the text's last bytes, rather than one
// that stops at each of its first byte, keeps the look at a log cheap.
class Key {
public:
    explicit Key(std::string_view text) : text(text), searcher(text.begin(), text.end()) {}

    // The first place of the text in `bytes` from `from` on, or npos.
    size_t in(std::string_view bytes, size_t from = 0) const {
        if (from >= bytes.size()) return std::string_view::npos;
        const auto found = searcher(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end()).first;
        return found == bytes.end() ? std::string_view::npos : static_cast<size_t>(found - bytes.begin());
    }
    size_t size() const { return text.size(); }

private:
    std::string_view text;
    std::boyer_moore_horspool_searcher<std::string_view::const_iterator> searcher;
};

const Key& cardKey() {
    static const Key key("\"card_id\"");
    return key;
}
const Key& timeKey() {
    static const Key key("\"ts\"");
    return key;
}
const Key& correctionKey() {
    static const Key key("\"overrides_ts\"");
    return key;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isNumberCharacter(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether `matches` holds for the number text after some occurrence of `key`
// and a colon (empty when what follows cannot start a number). In a line
// without escapes every key of the object shows as itself, so a key the
// decoder reads is among these occurrences.
template <typename Matches> bool anyValueOf(std::string_view line, const Key& key, Matches&& matches) {
    for (size_t at = key.in(line); at != std::string_view::npos; at = key.in(line, at + 1)) {
        size_t i = at + key.size();
        while (i < line.size() && isSpace(line[i]))
            ++i;
        if (i == line.size() || line[i] != ':') continue;
        ++i;
        while (i < line.size() && isSpace(line[i]))
            ++i;
        size_t end = i;
        while (end < line.size() && isNumberCharacter(line[end]))
            ++end;
        if (matches(line.substr(i, end - i))) return true;
    }
    return false;
}

double oneZero(double time) { return time == 0 ? 0.0 : time; }

// Whether a line without escapes may decode to a review of the card: some
// "card_id" key holds the id, or a number that is not a plain integer (a
// fraction, an exponent, too many digits), which the decoder may still read as it.
bool mayBeCard(std::string_view line, int64_t cardID) {
    return anyValueOf(line, cardKey(), [cardID](std::string_view number) {
        if (number.empty()) return false;
        int64_t value = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (error != std::errc() || end != number.data() + number.size()) return true;
        return value == cardID;
    });
}

// Whether a line without escapes may decode to a review at one of `times`
// (0.0 standing for both zeros): some "ts" key holds one, or a number
// from_chars does not read whole.
bool mayBeAt(std::string_view line, const std::unordered_set<double>& times) {
    return anyValueOf(line, timeKey(), [&times](std::string_view number) {
        if (number.empty()) return false;
        double value = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (error != std::errc() || end != number.data() + number.size()) return true;
        return times.contains(oneZero(value));
    });
}

// Where a text next lies in a log, searched once for all the lines before it.
class NextPlace {
public:
    NextPlace(std::string_view bytes, const Key& key) : bytes(bytes), key(key) {}

    // Whether the text lies within the bytes from `begin` to `end`.
    bool within(size_t begin, size_t end) {
        if (!searched || (place != std::string_view::npos && place < begin)) {
            place = key.in(bytes, begin);
            searched = true;
        }
        return place != std::string_view::npos && place >= begin && place + key.size() <= end;
    }

private:
    std::string_view bytes;
    const Key& key;
    size_t place = 0;
    bool searched = false;
};

struct Line {
    size_t begin;
    size_t end;
    bool operator==(const Line&) const = default;
};

// The lines of each log that a look at their text keeps, in file order.
struct Kept {
    std::vector<std::vector<Line>> lines;
    bool leftOut = false;

    // The kept lines merged as a load merges its logs: each log's lines each
    // after a line feed, so that none is read as the file's first line (whose
    // byte-order mark the reader drops).
    MergedReviews merged(const std::vector<std::string_view>& logs) const {
        auto held = std::make_shared<std::vector<std::string>>(logs.size());
        std::vector<std::string_view> views;
        for (size_t log = 0; log < logs.size(); ++log) {
            std::string& out = (*held)[log];
            for (const Line& line : lines[log]) {
                out += '\n';
                out.append(logs[log].substr(line.begin, line.end - line.begin));
            }
            views.push_back(out);
        }
        return ReviewUnion::compactOfLogs(views, held);
    }
};

// Every line that may decode to a review of the card or to a correction.
Kept linesOfCard(const std::vector<std::string_view>& logs, int64_t cardID) {
    Kept kept;
    for (std::string_view bytes : logs) {
        std::vector<Line>& lines = kept.lines.emplace_back();
        NextPlace correction(bytes, correctionKey());
        // Escapes are rare: where the next one is, is found once for the lines before it.
        size_t escape = bytes.find('\\');
        ReviewUnion::eachLine(bytes, [&](size_t begin, size_t end) {
            const std::string_view line = bytes.substr(begin, end - begin);
            if (escape != std::string_view::npos && escape < begin) escape = bytes.find('\\', begin);
            const bool escaped = escape != std::string_view::npos && escape < end;
            if (escaped || correction.within(begin, end) || mayBeCard(line, cardID)) {
                lines.push_back({begin, end});
            } else {
                kept.leftOut = true;
            }
        });
    }
    return kept;
}

// `kept` and every other line that may decode to a review at one of `times`.
Kept withLinesAt(const std::vector<std::string_view>& logs, const Kept& kept,
                 const std::unordered_set<double>& times) {
    Kept more;
    for (size_t log = 0; log < logs.size(); ++log) {
        const std::string_view bytes = logs[log];
        const std::vector<Line>& before = kept.lines[log];
        std::vector<Line>& lines = more.lines.emplace_back();
        size_t next = 0;
        ReviewUnion::eachLine(bytes, [&](size_t begin, size_t end) {
            if (next < before.size() && before[next].begin == begin) {
                lines.push_back(before[next++]);
            } else if (mayBeAt(bytes.substr(begin, end - begin), times)) {
                lines.push_back({begin, end});
            }
        });
    }
    return more;
}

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

} // namespace

Store withoutReviews(SyncManager& sync) {
    const auto located = Store::locateBundle();
    if (!located) throw StoreError::bundleNotFound();
    ReviewBundle bundle = ReviewBundle::read(*located);
    const ContentStore content = ContentStore::load(sync);
    StoreLoader::Inputs inputs;
    inputs.bundleURL = *located;
    inputs.logURL = sync.config.localLogURL;
    inputs.sync = &sync;
    inputs.now = StoreLoader::systemNow();
    return StoreLoader::build(std::move(bundle), content, {}, inputs);
}

Store forCard(SyncManager& sync, int64_t cardID) {
    Store store = withoutReviews(sync);
    const BundleCard* card = store.card(cardID);
    if (!card) return store;
    const SyncManager::ReviewLogBytes bytes = sync.reviewLogBytes(0);

    const Kept first = linesOfCard(bytes.logs, cardID);
    MergedReviews merged = first.merged(bytes.logs);
    if (first.leftOut) {
        const Kept second = withLinesAt(bytes.logs, first, timesOfConcern(merged.reviews, cardID));
        if (second.lines != first.lines) merged = second.merged(bytes.logs);
    }

    const Answered answered = answerAlone(store, *card, merged);
    if (answered.askedForLoad) {
        // Every review then, replayed as a load replays them over this Store
        // (its replay so far answered nothing) from the logs already read.
        store.replay = ReplayTrace();
        Replay::run(store, ReviewUnion::compactOfLogs(bytes.logs, bytes.owner), {});
        return store;
    }
    store.states.at(cardID) = answered.state;
    if (answered.reviews > 0) store.appReviews[cardID] = answered.reviews;
    if (answered.lapses > 0) store.appLapses[cardID] = answered.lapses;
    return store;
}

} // namespace vellorin::CardScope
