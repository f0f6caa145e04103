// JSON trees of the review export records.
#include "core/store/ReviewExport.hpp"

#include "core/base/Json.hpp"
#include "core/base/ModelText.hpp"
#include "core/collection/BundleRead.hpp"
#include "core/collection/ISO.hpp"
#include "core/log/DeviceLogs.hpp"
#include "core/store/Store.hpp"

namespace vellorin {

// Writes reviews out as JSON or CSV, together with details of their cards from the Store. The JSON
// way first fills an `Export` with the reviews, the bundle's Anki history and every card of the
// Store, then turns it into a tree and that into text. The CSV way builds its text directly, one
// row per review, and takes no history. The overloads on `DeviceLogs` fetch the merged entries and
// pass them to the same functions, so both routes give the same format.
nlohmann::json toJson(const CardExport& card) {
    nlohmann::json object = {
        {"card_id", card.card_id},          {"deck", card.deck},     {"notetype", card.notetype},
        {"question", card.question},        {"answer", card.answer}, {"due_iso", card.due_iso},
        {"anki_reviews", card.anki_reviews}};
    // A missing memory value leaves its key out instead of writing null, so readers must expect
    // cards without these keys.
    if (card.stability) object["stability"] = *card.stability;
    if (card.difficulty) object["difficulty"] = *card.difficulty;
    return object;
}

nlohmann::json toJson(const Export& document) {
    // Started as an array because a default json value is null: with nothing to add, the document
    // then still holds [] here. The same goes for the two lists below.
    nlohmann::json reviews = nlohmann::json::array();
    for (const auto& entry : document.reviews)
        reviews.push_back(toJson(entry));
    nlohmann::json history = nlohmann::json::array();
    for (const auto& row : document.anki_history)
        history.push_back(nlohmann::json(row));
    nlohmann::json cards = nlohmann::json::array();
    for (const auto& card : document.cards)
        cards.push_back(toJson(card));
    return {{"exported_at", document.exported_at},
            {"app", document.app},
            {"format", document.format},
            {"device", document.device},
            {"reviews", std::move(reviews)},
            {"anki_history", std::move(history)},
            {"cards", std::move(cards)}};
}

} // namespace vellorin

namespace vellorin::ReviewExport {

namespace {

// Doubles inner quotes and wraps the whole, so commas and line breaks may stay in the text: a "b"
// becomes "a ""b""".
std::string csvQuoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace

std::string json(const std::vector<ReviewLogEntry>& reviews, const Store& store,
                 const std::optional<std::filesystem::path>& bundle, const std::string& deviceName, double now) {
    const ISO::Formatter& iso = ISO::plain();
    Export document;
    document.exported_at = iso.format(now);
    document.app = "veruduva";
    document.format = "v1";
    document.device = deviceName;
    document.reviews = reviews;
    // Without a bundle, or with one that has no history, `anki_history` stays an empty list and
    // the export still goes through.
    if (bundle) {
        const ReviewBundle decoded = readBundle(*bundle);
        for (const auto& row : decoded.anki_history.value_or(std::vector<AnkiHistoryRow>{}))
            document.anki_history.emplace_back(row.begin(), row.end());
    }
    document.cards.reserve(store.cards.size());
    for (const BundleCard& card : store.cards) {
        CardExport out;
        out.card_id = card.cid;
        out.deck = card.home_deck;
        out.notetype = card.notetype;
        out.question = card.spoken_question;
        out.answer = card.expected_answer;
        out.anki_reviews = card.reviews;
        // A card without a state keeps this time 0 as its due date, so the field is always filled;
        // a state found below overwrites it.
        out.due_iso = iso.format(0);
        if (auto state = store.states.find(card.cid); state != store.states.end()) {
            out.stability = state->second.stability;
            out.difficulty = state->second.difficulty;
            out.due_iso = iso.format(state->second.due);
        }
        document.cards.push_back(std::move(out));
    }
    return writeJson(toJson(document), SlashEscaping::unescaped, JsonLayout::pretty);
}

std::string csv(const std::vector<ReviewLogEntry>& reviews, const Store& store) {
    std::string out =
        "iso,timestamp,card_id,deck,mode,grade_source,grade,verdict,confidence,onset_ms,total_ms,question,expected,"
        "transcript\n";
    for (const ReviewLogEntry& entry : reviews) {
        // May be null for a review whose card the Store does not find. The row is still written,
        // with deck and expected answer empty.
        const BundleCard* card = store.card(entry.card_id.value);
        std::string question;
        // The question stored with the review wins over the card's present one. It is quoted here,
        // so it goes into the fields as it is; quoting it again would double its quotes.
        if (entry.question)
            question = csvQuoted(ModelText::words(*entry.question));
        else if (card)
            question = csvQuoted(card->spoken_question);
        // The order must match the header's 14 columns. An absent value gives an empty field,
        // whereas a text that is present but empty gives a pair of quotes.
        const std::string fields[] = {
            csvQuoted(entry.iso),
            formatDouble(entry.ts),
            std::to_string(entry.card_id.value),
            card ? csvQuoted(card->home_deck) : "",
            csvQuoted(entry.mode),
            csvQuoted(entry.grade_source),
            std::to_string(entry.final_grade),
            entry.verdict ? csvQuoted(*entry.verdict) : "",
            entry.confidence ? formatDouble(*entry.confidence) : "",
            entry.onset_ms ? std::to_string(*entry.onset_ms) : "",
            entry.total_ms ? std::to_string(*entry.total_ms) : "",
            question,
            card ? csvQuoted(card->expected_answer) : "",
            entry.transcript ? csvQuoted(*entry.transcript) : "",
        };
        for (size_t i = 0; i < std::size(fields); ++i) {
            if (i) out += ',';
            out += fields[i];
        }
        out += '\n';
    }
    return out;
}

// The bundle is located at the time of the export, and the clock's present time becomes
// `exported_at`.
std::string json(const DeviceLogs& logs, const Store& store) {
    const DeviceLogs::MergedEntries merged = logs.mergedEntries(0);
    return json(merged.entries, store, logs.servicesInUse().locateBundle(), logs.config.deviceName,
                logs.clock().now());
}

std::string csv(const DeviceLogs& logs, const Store& store) {
    // The temporary merged entries live until the call returns, and the result is a string of its
    // own, so nothing refers to them afterwards.
    return csv(logs.mergedEntries(0).entries, store);
}

} // namespace vellorin::ReviewExport
