#include "core/history/HistorySearch.hpp"

#include "core/base/ModelText.hpp"
#include "core/base/Parallel.hpp"
#include "core/base/Pieces.hpp"
#include "core/base/Text.hpp"
#include "core/content/CardText.hpp"
#include "core/history/ReviewHistory.hpp"

#include <algorithm>
#include <array>
#include <cstring>


namespace vellorin {

namespace {

// "{{c12::" and the like become a space: the cloze number is never a word.
std::string withoutClozeOpeners(std::string_view value) {
    if (value.find("{{") == std::string_view::npos) return std::string(value);
    std::string out;
    out.reserve(value.size());
    size_t i = 0;
    while (i < value.size()) {
        if (value.compare(i, 3, "{{c") == 0) {
            size_t j = i + 3;
            while (j < value.size() && value[j] >= '0' && value[j] <= '9') ++j;
            if (j > i + 3 && value.compare(j, 2, "::") == 0) {
                out += ' ';
                i = j + 2;
                continue;
            }
        }
        out += value[i++];
    }
    return out;
}

} // namespace

namespace {

// One scalar of a text's Unicode folding as the search keeps it: a space where
// it is no letter, mark or digit.
void appendPiece(std::string& piece, char32_t scalar) {
    const char* ligature = scalar == U'\u0153' ? "oe" : scalar == U'\u00E6' ? "ae" : scalar == U'\u00DF' ? "ss" : nullptr;
    if (ligature)
        piece += ligature;
    else if (text::isLetterOrNumber(scalar) || text::isMark(scalar))
        text::appendUtf8(piece, scalar);
    else
        piece += ' ';
}

// The pieces, each run of spaces one gap between words, none at either end.
void appendWords(std::string& out, bool& gap, std::string_view piece) {
    for (char byte : piece) {
        if (byte == ' ') {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out += byte;
    }
}

// Below U+0250 (ASCII and the Latin accents) no scalar combines with its
// neighbours when case-folded and decomposed, so each folds alone, once.
constexpr char32_t latinEnd = 0x250;

const std::array<std::string, latinEnd>& latinPieces() {
    static const auto pieces = [] {
        std::array<std::string, latinEnd> out;
        out[0] += ' ';
        for (char32_t scalar = 1; scalar < latinEnd; ++scalar) {
            std::string one;
            text::appendUtf8(one, scalar);
            for (char32_t folded : text::toScalars(text::folded(one))) appendPiece(out[scalar], folded);
        }
        return out;
    }();
    return pieces;
}

} // namespace

std::string HistorySearch::fold(std::string_view text) {
    std::string out;
    bool gap = false;
    // Plain ASCII, most of what is said and asked, folds without the Unicode tables.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out.reserve(text.size());
        for (char c : text) {
            const bool upper = c >= 'A' && c <= 'Z';
            if (upper || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
                if (gap && !out.empty()) out += ' ';
                gap = false;
                out += upper ? static_cast<char>(c - 'A' + 'a') : c;
            } else {
                gap = true;
            }
        }
        return out;
    }
    // Texts of the Latin accents alone: their scalars' foldings one after another.
    const auto& pieces = latinPieces();
    out.reserve(text.size());
    bool latin = true;
    for (size_t i = 0; i < text.size() && latin; ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        char32_t scalar = lead;
        if (lead >= 0x80) {
            // Two bytes, well formed, below latinEnd; anything else takes the Unicode route.
            const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
            scalar = (char32_t(lead & 0x1F) << 6) | (next & 0x3F);
            latin = lead >= 0xC2 && lead < 0xE0 && (next & 0xC0) == 0x80 && scalar < latinEnd;
            ++i;
        }
        if (latin) appendWords(out, gap, pieces[scalar]);
    }
    if (latin) return out;
    out.clear();
    gap = false;
    std::string piece;
    for (char32_t scalar : text::toScalars(text::folded(text))) appendPiece(piece, scalar);
    appendWords(out, gap, piece);
    return out;
}

namespace {

// The card's fields (an image-occlusion mask left out), each made text by
// `textOf`, a space between; or its question and answer.
template <typename TextOf> std::string joinedFields(const BundleCard& card, const TextOf& textOf) {
    const bool occlusion = card.notetype == "Image Occlusion";
    if (card.fields.empty()) return occlusion ? std::string() : card.spoken_question + " " + card.expected_answer;
    std::string joined;
    bool first = true;
    for (const auto& [name, value] : card.fields) {
        if (occlusion && name == "Occlusion") continue;
        if (!first) joined += ' ';
        first = false;
        joined += textOf(withoutClozeOpeners(value));
    }
    return joined;
}

} // namespace

std::string HistorySearch::words(const BundleCard& card) {
    return joinedFields(card, [](const std::string& field) { return CardText::plain(field); });
}

std::string HistorySearch::foldedWords(const BundleCard& card) {
    // A field with no tag, reference or sound (most) is not made plain: its
    // plain text differs from it only in white space, which folds to a gap anyway.
    return fold(joinedFields(card, [](std::string field) {
        const bool bare = field.find('<') == std::string::npos && field.find('&') == std::string::npos &&
                          field.find("[sound:") == std::string::npos;
        return bare ? field : CardText::plain(field);
    }));
}

std::vector<std::string> HistorySearch::terms(std::string_view query) {
    return text::nonEmptyPieces(fold(query));
}

namespace {

// The bit of a folded letter or digit of ASCII, 0 for any other byte.
constexpr uint64_t bitOf(unsigned char byte) {
    if (byte >= 'a' && byte <= 'z') return uint64_t(1) << (byte - 'a');
    if (byte >= '0' && byte <= '9') return uint64_t(1) << (26 + byte - '0');
    return 0;
}

} // namespace

namespace {

// Folded texts one after another, and where each ends.
struct FoldedTexts {
    std::string folded;
    std::vector<uint32_t> ends;
    void add(std::string_view text) {
        folded += text;
        ends.push_back(static_cast<uint32_t>(folded.size()));
    }
};

} // namespace

template <typename CardOf, typename TimeOf, typename SaidOf>
void HistorySearch::build(const std::vector<uint32_t>& order, const CardOf& cardOf, const TimeOf& timeOf,
                          const SaidOf& saidOf, const std::vector<BundleCard>& cardList,
                          const std::unordered_map<int64_t, size_t>& cardsByID, std::vector<uint32_t>* cardNumbers) {
    cardPlaces = CardIndex(cardsByID);
    numberAt.assign(cardList.size(), Places::none);
    // Decoding each row's line and folding what it asked and heard are most of the
    // build: they are done side by side over runs of the rows, and the texts then
    // laid out in the rows' order, so the index is the same whatever the cores.
    struct Run {
        std::vector<size_t> places; // each row's card place, or CardIndex::noCard
        std::vector<std::pair<double, uint32_t>> said; // time and row of each text
        FoldedTexts texts;
    };
    const size_t workers = Parallel::workersFor(order.size(), 50'000);
    std::vector<Run> runs(workers);
    const auto runOf = [&](size_t worker) {
        return std::make_pair(order.size() * worker / workers, order.size() * (worker + 1) / workers);
    };
    Parallel::forEach(workers, [&](size_t worker) {
        Run& run = runs[worker];
        const auto [from, to] = runOf(worker);
        // The card lookups in a loop of their own, which waits for many at once.
        run.places.resize(to - from);
        for (size_t i = from; i < to; ++i) run.places[i - from] = cardPlaces.find(cardOf(order[i]));
        for (size_t i = from; i < to; ++i) {
            const uint32_t row = order[i];
            const ReviewHistory::Said said = saidOf(row);
            if (!said.question && !said.transcript) continue;
            std::string text;
            if (said.question) text = ModelText::words(*said.question);
            if (said.transcript) text += (said.question ? " " : "") + *said.transcript;
            run.texts.add(fold(text));
            run.said.emplace_back(timeOf(row), row);
        }
    });
    // Cards are numbered as their first review comes, and their texts folded side by side
    // in the order of the card list, which is read forward.
    uint32_t numbers = 0;
    for (const Run& run : runs)
        for (size_t place : run.places)
            if (place < cardList.size() && numberAt[place] == Places::none) numberAt[place] = numbers++;
    std::vector<size_t> numbered;
    numbered.reserve(numbers);
    for (size_t place = 0; place < numberAt.size(); ++place)
        if (numberAt[place] != Places::none) numbered.push_back(place);
    if (cardNumbers) cardNumbers->assign(order.size(), Places::none);
    const size_t cardWorkers = Parallel::workersFor(numbered.size(), 10'000);
    std::vector<FoldedTexts> cardWords(cardWorkers);
    Parallel::forEach(std::max(cardWorkers, workers), [&](size_t worker) {
        if (cardNumbers && worker < workers) {
            const auto [from, to] = runOf(worker);
            for (size_t i = from; i < to; ++i) {
                const size_t place = runs[worker].places[i - from];
                (*cardNumbers)[order[i]] = place < numberAt.size() ? numberAt[place] : Places::none;
            }
        }
        if (worker < cardWorkers)
            for (size_t n = numbered.size() * worker / cardWorkers; n < numbered.size() * (worker + 1) / cardWorkers;
                 ++n)
                cardWords[worker].add(foldedWords(cardList[numbered[n]]));
    });
    // The texts laid out side by side: the cards' first, then the rows'.
    std::vector<const FoldedTexts*> pieces;
    for (const FoldedTexts& words : cardWords) pieces.push_back(&words);
    for (const Run& run : runs) pieces.push_back(&run.texts);
    std::vector<size_t> firstText(pieces.size() + 1, 0), firstByte(pieces.size() + 1, 0);
    for (size_t k = 0; k < pieces.size(); ++k) {
        firstText[k + 1] = firstText[k] + pieces[k]->ends.size();
        firstByte[k + 1] = firstByte[k] + pieces[k]->folded.size() + pieces[k]->ends.size();
    }
    texts.resize(firstByte.back());
    starts.assign(firstText.back() + 1, 0);
    letters.resize(firstText.back());
    Parallel::forEach(pieces.size(), [&](size_t k) {
        const FoldedTexts& piece = *pieces[k];
        size_t byte = firstByte[k];
        uint32_t begin = 0;
        for (size_t j = 0; j < piece.ends.size(); ++j) {
            const std::string_view one(piece.folded.data() + begin, piece.ends[j] - begin);
            uint64_t held = 0;
            for (char c : one) held |= bitOf(static_cast<unsigned char>(c));
            letters[firstText[k] + j] = held;
            std::memcpy(texts.data() + byte, one.data(), one.size());
            byte += one.size();
            texts[byte++] = '\0';
            starts[firstText[k] + j + 1] = static_cast<uint32_t>(byte);
            begin = piece.ends[j];
        }
    });
    cardTexts.resize(numbered.size());
    for (uint32_t text = 0; text < numbered.size(); ++text) cardTexts[numberAt[numbered[text]]] = text;
    struct Said {
        double ts;
        uint32_t row;
        uint32_t text;
    };
    std::vector<Said> said;
    said.reserve(firstText.back() - numbered.size());
    for (size_t r = 0; r < runs.size(); ++r)
        for (size_t j = 0; j < runs[r].said.size(); ++j)
            said.push_back({runs[r].said[j].first, runs[r].said[j].second,
                            static_cast<uint32_t>(firstText[cardWords.size() + r] + j)});
    // Rows read in line order mostly come in time order already.
    const auto before = [](const Said& left, const Said& right) {
        return left.ts < right.ts || (left.ts == right.ts && left.row < right.row);
    };
    if (!std::is_sorted(said.begin(), said.end(), before)) std::sort(said.begin(), said.end(), before);
    heard.reserve(said.size());
    for (const Said& one : said) {
        if (!heard.empty() && heard.back().first == one.ts)
            heard.back().second = one.text;
        else
            heard.emplace_back(one.ts, one.text);
    }
}

HistorySearch::HistorySearch(const std::vector<Store::HistoryItem>& items, const std::vector<BundleCard>& cardList,
                             const std::unordered_map<int64_t, size_t>& cardsByID) {
    std::vector<uint32_t> order(items.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    build(
        order, [&](uint32_t i) { return items[i].root.card_id.value; },
        [&](uint32_t i) { return items[i].root.ts; },
        [&](uint32_t i) {
            return ReviewHistory::Said{items[i].root.question, items[i].root.transcript};
        },
        cardList, cardsByID, nullptr);
}

HistorySearch::HistorySearch(const ReviewHistory& history, const std::vector<BundleCard>& cardList,
                             const std::unordered_map<int64_t, size_t>& cardsByID,
                             std::vector<uint32_t>* cardNumbers) {
    build(
        history.readingOrder(), [&](uint32_t row) { return history.cardID(row); },
        [&](uint32_t row) { return history.ts(row); }, [&](uint32_t row) { return history.said(row); }, cardList,
        cardsByID, cardNumbers);
}

std::pair<HistorySearch, HistorySearch::Places>
HistorySearch::withPlaces(const ReviewHistory& history, const std::vector<BundleCard>& cardList,
                          const std::unordered_map<int64_t, size_t>& cardsByID) {
    std::vector<uint32_t> numbers;
    HistorySearch index(history, cardList, cardsByID, &numbers);
    Places placed = index.placed(history, std::move(numbers));
    return {std::move(index), std::move(placed)};
}

uint32_t HistorySearch::heardOf(double ts) const {
    auto at = std::lower_bound(heard.begin(), heard.end(), ts,
                               [](const std::pair<double, uint32_t>& entry, double time) { return entry.first < time; });
    return at != heard.end() && at->first == ts ? at->second : Places::none;
}

HistorySearch::Places HistorySearch::places(const ReviewHistory& history) const { return placed(history, {}); }

HistorySearch::Places HistorySearch::placed(const ReviewHistory& history, std::vector<uint32_t> cardNumbers) const {
    Places out;
    out.indexedCards = static_cast<uint32_t>(cardTexts.size());
    out.cards = out.indexedCards;
    const size_t rows = history.size();
    const bool numbered = cardNumbers.size() == rows;
    out.card = numbered ? std::move(cardNumbers) : std::vector<uint32_t>(rows);
    out.heard.resize(rows);
    // How many texts lie at or before a time.
    const auto upToTime = [&](double time) {
        const auto later = [](double t, const std::pair<double, uint32_t>& entry) { return t < entry.first; };
        return static_cast<size_t>(std::upper_bound(heard.begin(), heard.end(), time, later) - heard.begin());
    };
    const size_t workers = Parallel::workersFor(rows, 100'000);
    Parallel::forEach(workers, [&](size_t worker) {
        const size_t from = rows * worker / workers, to = rows * (worker + 1) / workers;
        // Rows come newest first and the texts oldest first: a cursor walks back
        // through the texts, placed again only where a row is newer than the last.
        size_t upTo = from < to ? upToTime(history.ts(from)) : 0; // the texts at or before the row's time
        for (size_t row = from; row < to; ++row) {
            if (!numbered) out.card[row] = numberOf(history.cardID(row));
            const double ts = history.ts(row);
            if (upTo < heard.size() && heard[upTo].first <= ts) upTo = upToTime(ts);
            while (upTo > 0 && heard[upTo - 1].first > ts) --upTo;
            out.heard[row] = upTo > 0 && heard[upTo - 1].first == ts ? heard[upTo - 1].second : Places::none;
        }
    });
    // The other cards numbered as their first row comes.
    std::unordered_map<int64_t, uint32_t> others;
    for (size_t row = 0; row < rows; ++row) {
        if (out.card[row] != Places::none) continue;
        const auto [other, fresh] = others.try_emplace(history.cardID(row), out.cards);
        if (fresh) ++out.cards;
        out.card[row] = other->second;
    }
    return out;
}

std::vector<uint8_t> HistorySearch::holding(std::string_view term) const {
    std::vector<uint8_t> holds(textCount(), 0);
    // A term of one letter or digit, which nearly every text holds: each text says whether it does.
    if (const uint64_t bit = term.size() == 1 ? bitOf(static_cast<unsigned char>(term[0])) : 0) {
        for (size_t text = 0; text < holds.size(); ++text) holds[text] = (letters[text] & bit) != 0;
        return holds;
    }
    const std::string_view all(texts);
    // The next place of the term from `from`, or npos.
    const auto next = [&](size_t from) -> size_t {
        if (from >= all.size()) return std::string_view::npos;
        const void* at = memmem(all.data() + from, all.size() - from, term.data(), term.size());
        return at ? static_cast<size_t>(static_cast<const char*>(at) - all.data()) : std::string_view::npos;
    };
    size_t text = 0;
    for (size_t at = next(0); at != std::string_view::npos; at = next(starts[text + 1])) {
        // The text holding `at`: matches come in order, so gallop forward from the last one.
        size_t step = 1;
        while (text + step < textCount() && starts[text + step] <= at) step *= 2;
        const auto from = starts.begin() + static_cast<std::ptrdiff_t>(text + step / 2);
        const auto to = starts.begin() + static_cast<std::ptrdiff_t>(std::min(text + step, textCount()) + 1);
        text = static_cast<size_t>(std::upper_bound(from, to, static_cast<uint32_t>(at)) - starts.begin()) - 1;
        holds[text] = 1;
    }
    return holds;
}

std::vector<Store::HistoryItem> HistorySearch::filter(const std::vector<Store::HistoryItem>& items,
                                                      std::string_view query) const {
    const std::vector<std::string> wanted = terms(query);
    if (wanted.empty()) return items;
    std::vector<std::vector<uint8_t>> holds;
    for (const std::string& term : wanted) holds.push_back(holding(term));
    std::vector<Store::HistoryItem> kept;
    for (const Store::HistoryItem& item : items) {
        const uint32_t card = numberOf(item.root.card_id.value);
        const uint32_t cardText = card == Places::none ? Places::none : cardTexts[card];
        const uint32_t said = heardOf(item.root.ts);
        bool all = true;
        for (size_t t = 0; t < wanted.size() && all; ++t)
            all = (cardText != Places::none && holds[t][cardText]) || (said != Places::none && holds[t][said]);
        if (all) kept.push_back(item);
    }
    return kept;
}

std::vector<uint32_t> HistorySearch::matching(const Places& places, std::string_view query) const {
    const std::vector<std::string> wanted = terms(query);
    const size_t rows = places.card.size();
    std::vector<uint32_t> kept;
    if (wanted.empty()) {
        kept.resize(rows);
        for (uint32_t i = 0; i < kept.size(); ++i) kept[i] = i;
        return kept;
    }
    // Per term, by card number and by text, whether it is there; a card without text holds nothing.
    std::vector<std::vector<uint8_t>> inCard, inText;
    for (const std::string& term : wanted) {
        inText.push_back(holding(term));
        std::vector<uint8_t>& cards = inCard.emplace_back(places.cards, 0);
        for (uint32_t number = 0; number < places.indexedCards; ++number) cards[number] = inText.back()[cardTexts[number]];
    }
    for (uint32_t row = 0; row < rows; ++row) {
        const uint32_t card = places.card[row], said = places.heard[row];
        bool all = true;
        for (size_t t = 0; t < wanted.size() && all; ++t)
            all = inCard[t][card] || (said != Places::none && inText[t][said]);
        if (all) kept.push_back(row);
    }
    return kept;
}

} // namespace vellorin
