/*
 * Builds the JSON texts that open and close a conversation, and turns one received text frame into
 * a DiveEvent. No state is kept between calls. On the way out, start() nests the encoded card and
 * adds the image and the walk moment only when given. On the way in, parse() picks the event by
 * the "type" member and reads the rest through two helpers that answer nothing for a missing or
 * mistyped member. A transcript frame without its delta is dropped, while an ending or failure
 * still becomes an event with fallback words.
 */
#include "live/dive/DiveProtocol.hpp"

#include "core/base/Json.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"

#include <cmath>

namespace vellorin {

namespace {

// ordered_json keeps the keys in the order written here. Fields go out as an array of name/value
// pairs, so their order and any repeated names survive.
nlohmann::ordered_json encodedCard(const DiveCard& card) {
    nlohmann::ordered_json fields = nlohmann::ordered_json::array();
    for (const DiveCard::Field& field : card.fields) {
        nlohmann::ordered_json one;
        one["name"] = field.name;
        one["value"] = field.value;
        fields.push_back(std::move(one));
    }
    nlohmann::ordered_json out;
    out["deck"] = card.deck;
    out["notetype"] = card.notetype;
    out["question"] = card.question;
    out["answer"] = card.answer;
    out["fields"] = std::move(fields);
    out["lapses"] = card.lapses;
    out["priorReviews"] = card.priorReviews;
    out["isNew"] = card.isNew;
    out["mistakes"] = card.mistakes;
    out["earlier"] = card.earlier;
    if (card.language) out["language"] = *card.language;
    if (card.answerLanguage) out["answerLanguage"] = *card.answerLanguage;
    return out;
}

// Copies the text out, because the view points into the parser that parse() holds on its stack.
std::optional<std::string> stringMember(json::Object object, std::string_view key) {
    auto value = object[key];
    if (value.error()) return std::nullopt;
    std::string_view text;
    if (value.get(text)) return std::nullopt;
    return std::string(text);
}

std::optional<int64_t> wholeNumberMember(json::Object object, std::string_view key) {
    auto value = object[key];
    if (value.error()) return std::nullopt;
    int64_t whole = 0;
    if (!value.get(whole)) return whole;
    double number = 0;
    // Takes a whole number written as a float: 12.0 gives 12, 12.5 gives nothing. The bound keeps
    // the cast inside int64_t, whose largest value is about 9.22e18.
    if (!value.get(number) && std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9.0e18)
        return static_cast<int64_t>(number);
    return std::nullopt;
}

} // namespace

std::string DiveProtocol::start(const DiveCard& card, const std::optional<QByteArray>& image, std::string_view language,
                                const std::optional<DiveWalk>& walk) {
    nlohmann::ordered_json message;
    message["type"] = "dive.start";
    message["language"] = std::string(language);
    message["card"] = encodedCard(card);
    // JSON text can't hold raw bytes, hence base64, which adds about a third to their size.
    if (image) message["image"] = image->toBase64().toStdString();
    if (walk) {
        nlohmann::ordered_json moment;
        moment["said"] = walk->said;
        moment["verdict"] = walk->verdict;
        moment["asked"] = walk->asked;
        message["walk"] = std::move(moment);
    }
    return writeJson(message);
}

std::string DiveProtocol::end() { return R"({"type":"dive.end"})"; }

std::optional<DiveEvent> DiveProtocol::parse(std::string_view text) {
    simdjson::dom::parser parser;
    json::Object object;
    try {
        auto root = json::parse(parser, text);
        // The type is checked first because value_unsafe() below skips the error check.
        if (root.type() != simdjson::dom::element_type::OBJECT) return std::nullopt;
        object = root.get_object().value_unsafe();
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
    std::optional<std::string> type = stringMember(object, "type");
    if (!type) return std::nullopt;
    using Kind = DiveEvent::Kind;
    if (*type == "teacher.text" || *type == "learner.text") {
        std::optional<std::string> delta = stringMember(object, "delta");
        if (!delta) return std::nullopt;
        return *type == "teacher.text" ? DiveEvent::teacherText(std::move(*delta))
                                       : DiveEvent::learnerText(std::move(*delta));
    }
    if (*type == "teacher.researching") return DiveEvent::of(Kind::researching);
    if (*type == "teacher.researched") return DiveEvent::of(Kind::researched);
    if (*type == "dive.wrapping") return DiveEvent::of(Kind::wrapping);
    if (*type == "dive.ready") return DiveEvent::ready();
    // What the service says of the end may be shown or logged: one bounded line, nothing that reorders it.
    auto shown = [](std::optional<std::string> said, int64_t longest) -> std::optional<std::string> {
        if (!said) return std::nullopt;
        // An empty result counts as absent, so a blank reason or message gets its fallback below.
        std::string line = text::shownLine(*said, longest);
        if (line.empty()) return std::nullopt;
        return line;
    };
    // A missing reason becomes "connection", one of the ending texts DiveSession knows. Missing
    // seconds stay empty, and the session then uses its own count.
    if (*type == "dive.ended")
        return DiveEvent::ended(shown(stringMember(object, "reason"), 40).value_or("connection"),
                                wholeNumberMember(object, "seconds"));
    if (*type == "dive.error") {
        std::optional<std::string> message = shown(stringMember(object, "message"), 300);
        if (!message)
            message = inEnglish() ? "The conversation couldn't start."
                                                                        : "La conversation n\u2019a pas pu d\u00e9marrer.";
        return DiveEvent::failed(std::move(*message), shown(stringMember(object, "code"), 64));
    }
    return std::nullopt;
}

} // namespace vellorin
