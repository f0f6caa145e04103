/*
 * Pins the JSON exchanged with the conversation service in both directions. Outgoing messages are
 * parsed back with their key order kept, so members, order and omissions are all compared.
 * Incoming text goes through one table that maps each message to the event it must produce, or to
 * nothing when it is to be ignored. Some events carry fallback wording in the teacher's language,
 * so the language override has to be set before parsing and cleared afterwards.
 */
#include "live/dive/DiveProtocol.hpp"

#include "core/base/TeacherLanguage.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vellorin {
namespace {

// Relies on ordered_json keeping insertion order; a plain nlohmann::json object sorts its keys,
// which would hide a change in the order sent.
std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST(DiveProtocol, StartMembersAndTheirOrder) {
    DiveCard card{"Art::Greek", "Basic", "Who made the Discobolus?", "Myron", {{"Era", "5th c. BC"}}, 2, 3, false,
                  {"Phidias"}, {}, std::nullopt, std::nullopt};
    // Absent optional values leave their key out altogether instead of sending null, while an
    // empty list such as "earlier" is still sent as an array.
    auto bare = nlohmann::ordered_json::parse(DiveProtocol::start(card, std::nullopt, "en", std::nullopt));
    EXPECT_EQ(keysOf(bare), (std::vector<std::string>{"type", "language", "card"}));
    EXPECT_EQ(keysOf(bare["card"]), (std::vector<std::string>{"deck", "notetype", "question", "answer", "fields",
                                                              "lapses", "priorReviews", "isNew", "mistakes",
                                                              "earlier"}));
    EXPECT_EQ(bare["card"]["fields"], nlohmann::json::parse(R"([{"name":"Era","value":"5th c. BC"}])"));
    EXPECT_TRUE(bare["card"]["earlier"].is_array());

    card.language = "en";
    card.answerLanguage = "el";
    auto full = nlohmann::ordered_json::parse(
        DiveProtocol::start(card, QByteArray("\xff\xd8\xff", 3), "fr", DiveWalk{"Phidias", "wrong", "why"}));
    EXPECT_EQ(keysOf(full), (std::vector<std::string>{"type", "language", "card", "image", "walk"}));
    EXPECT_EQ(keysOf(full["card"]).back(), "answerLanguage");
    // The image travels as base64: the bytes FF D8 FF split into the six-bit values 63, 61, 35 and
    // 63, which are written "/", "9", "j" and "/".
    EXPECT_EQ(full["image"], "/9j/");
    EXPECT_EQ(full["walk"].dump(), R"({"said":"Phidias","verdict":"wrong","asked":"why"})");
    EXPECT_EQ(DiveProtocol::end(), R"({"type":"dive.end"})");
}

TEST(DiveProtocol, ServiceMessages) {
    TeacherLanguage::setOverride(TeacherLanguage::en);
    using E = DiveEvent;
    struct Case {
        const char* text;
        // Empty means the message must be ignored without raising an event.
        std::optional<DiveEvent> event;
    };
    // The 5000 letters must come out as 300 characters: 299 of them and an ellipsis.
    const std::string longMessage = R"({"type":"dive.error","message":")" + std::string(5000, 'w') + R"("})";
    // Badly typed members count as missing: a length of 12.0 is taken as 12 but 1.5 is dropped,
    // and a numeric code gives no code. A run of control characters becomes one space, while
    // direction marks vanish without leaving one. Type names must match exactly, including case.
    for (const Case& c : std::vector<Case>{
             {R"({"type":"dive.ready","session":"x"})", E::ready()},
             {R"({"type":"teacher.text","delta":"Bon"})", E::teacherText("Bon")},
             {R"({"type":"learner.text","delta":" oui"})", E::learnerText(" oui")},
             {R"({"type":"teacher.researching"})", E::of(E::Kind::researching)},
             {R"({"type":"teacher.researched"})", E::of(E::Kind::researched)},
             {R"({"type":"dive.wrapping"})", E::of(E::Kind::wrapping)},
             {R"({"type":"dive.ended","reason":"limit","seconds":1800})", E::ended("limit", 1800)},
             {R"({"type":"dive.ended","reason":"idle","seconds":12.0})", E::ended("idle", 12)},
             {R"({"type":"dive.ended","seconds":1.5})", E::ended("connection", std::nullopt)},
             {R"({"type":"dive.ended"})", E::ended("connection", std::nullopt)},
             {R"({"type":"dive.error","message":"No.","code":"busy"})", E::failed("No.", "busy")},
             {R"({"type":"dive.error","code":"busy"})", E::failed("The conversation couldn't start.", "busy")},
             {R"({"type":"dive.error","code":3})", E::failed("The conversation couldn't start.", std::nullopt)},
             // What the service says of an end is one bounded line, nothing in it reordering what follows.
             {R"({"type":"dive.error","message":"Try\n\u001b[2Jagain\u202e.gpj","code":"bu\u0000sy"})",
              E::failed("Try [2Jagain.gpj", "bu sy")},
             {R"({"type":"dive.error","message":"\u2067\r\n"})", E::failed("The conversation couldn't start.", std::nullopt)},
             {longMessage.c_str(), E::failed(std::string(299, 'w') + "\u2026", std::nullopt)},
             {R"({"type":"dive.ended","reason":"lim\u202eit"})", E::ended("limit", std::nullopt)},
             {R"({"type":"teacher.text","delta":7})", std::nullopt},
             {R"({"type":"something.new"})", std::nullopt},
             {R"({"type":"Dive.Ready"})", std::nullopt},
             {R"([{"type":"dive.ready"}])", std::nullopt},
             {"not json", std::nullopt},
             {R"({"delta":"x"})", std::nullopt},
         })
        EXPECT_EQ(DiveProtocol::parse(c.text), c.event) << c.text;
    // The same empty error now yields French wording, so the fallback is chosen from the language
    // in force when the message is parsed.
    TeacherLanguage::setOverride(TeacherLanguage::fr);
    EXPECT_EQ(DiveProtocol::parse(R"({"type":"dive.error"})"),
              E::failed("La conversation n\u2019a pas pu d\u00e9marrer.", std::nullopt));
    // The override is set through a static call and outlives this test, so leaving it would make
    // later tests read French.
    TeacherLanguage::setOverride(std::nullopt);
}

} // namespace
} // namespace vellorin
