// The JSON batch of `cards import` as read: its cards as objects, nothing yet
// checked against the collection. The parse counts depth itself and drops what
// lies past the limit, so a batch nested a hundred thousand levels deep costs no
// stack. It stands alone, so that the batch fuzzer can take it without the
// rest of the command line.
#include "cli/CardsCLI.hpp"

#include "core/base/Json.hpp"

#include <limits>

namespace vellorin::CardsCLI {

using json = nlohmann::json;

ParsedBatch parseBatch(std::string_view bytes) {
    ParsedBatch batch;
    bool topArray = false, deepOutsideItems = false;
    size_t item = 0;
    const auto bounded = [&](int depth, json::parse_event_t event, json&) {
        const bool opens =
            event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        if (depth == 0 && event == json::parse_event_t::array_start) topArray = true;
        if (opens && depth >= int(jsonDepthLimit)) {
            if (topArray)
                batch.tooDeep.insert(item);
            else
                deepOutsideItems = true;
            return false;
        }
        if (depth == 1 && (event == json::parse_event_t::object_end ||
                           event == json::parse_event_t::array_end || event == json::parse_event_t::value))
            ++item;
        return true;
    };
    json parsed;
    try {
        parsed = json::parse(bytes, bounded);
    } catch (const json::exception&) { // a syntax error, or a number too large for a double
        throw CardsError("that is not JSON. Expected an array of card objects — see help.");
    }
    if (deepOutsideItems) throw CardsError(vellorin::json::tooDeepText());
    if (parsed.is_array()) {
        batch.items = std::move(parsed);
    } else if (auto cards = parsed.is_object() ? parsed.find("cards") : parsed.end();
               parsed.is_object() && cards != parsed.end() && cards->is_array()) {
        batch.items = std::move(*cards);
    } else if (parsed.is_object()) {
        // A lone object is not a batch; taking it as one card hides a malformed batch.
        throw CardsError("expected an array of card objects — see help.");
    } else {
        throw CardsError("that is not JSON. Expected an array of card objects — see help.");
    }
    return batch;
}

} // namespace vellorin::CardsCLI
