/*
 * Turns unheard answers into JSON lines and back. Writing goes from append through encoded to the
 * review log's raw append. Reading goes from read through parse to decoded, which throws on a bad
 * line, and parse reports the number of such lines. No state is held between calls.
 */
#include "core/log/UnheardLog.hpp"

#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/log/ReviewLog.hpp"

#include <cmath>

namespace vellorin {

std::string UnheardTurn::encoded() const {
    nlohmann::json out;
    out["card_id"] = card_id;
    out["deck"] = deck;
    out["device"] = device;
    // An absent optional leaves its key out altogether, and decoded reads a missing key back as an
    // empty optional.
    if (heard) out["heard"] = *heard;
    out["iso"] = iso;
    if (question) out["question"] = *question;
    out["said"] = said;
    out["ts"] = ts;
    return writeJson(out);
}

UnheardTurn UnheardTurn::decoded(std::string_view line) {
    simdjson::dom::parser parser;
    json::Object object = json::asObject(json::parse(parser, line), "turn");
    UnheardTurn turn;
    turn.ts = json::requiredDouble(object, "ts");
    if (!std::isfinite(turn.ts)) throw JsonReadError(JsonReadError::Kind::wrongType, "ts is not a finite number");
    // Strings are copied because simdjson keeps the parsed text in the parser, which is gone when
    // this returns.
    turn.iso = std::string(json::requiredString(object, "iso"));
    turn.card_id = json::requiredInt64(object, "card_id");
    turn.deck = std::string(json::requiredString(object, "deck"));
    turn.device = std::string(json::requiredString(object, "device"));
    turn.said = std::string(json::requiredString(object, "said"));
    if (auto heard = json::optionalString(object, "heard")) turn.heard = std::string(*heard);
    if (auto question = json::optionalString(object, "question")) turn.question = std::string(*question);
    return turn;
}

namespace UnheardLog {

void append(const UnheardTurn& turn, const std::filesystem::path& file) {
    // encoded() ends without a line feed, so the one that separates records is added here.
    ReviewLog::appendRaw(turn.encoded() + "\n", file);
}

std::vector<UnheardTurn> parse(std::string_view bytes, int64_t* skipped) {
    int64_t bad = 0;
    std::vector<UnheardTurn> turns = json::decodedLines(bytes, UnheardTurn::decoded, bad);
    if (skipped) *skipped = bad;
    return turns;
}

std::vector<UnheardTurn> read(const std::filesystem::path& file, int64_t* skipped) {
    // Set before the file is touched, so the count is defined on the early return too.
    if (skipped) *skipped = 0;
    std::optional<std::string> bytes;
    try {
        bytes = readFileIfExists(file);
    } catch (const std::exception&) {
        return {};
    }
    return bytes ? parse(*bytes, skipped) : std::vector<UnheardTurn>{};
}

} // namespace UnheardLog

} // namespace vellorin
