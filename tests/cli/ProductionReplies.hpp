// What the production tutor service answers to what accounttest asks, as
// replies scripted into the loopback stand-in.
#pragma once

#include "core/base/Json.hpp"
#include "live/client/TutorStandIn.hpp"
#include "tests/live/client/LoopbackDive.hpp"

#include <nlohmann/json.hpp>
#include <optional>

namespace vellorin::test {

inline TutorStandIn::Scripted jsonReply(const nlohmann::json& body, int status = 200) {
    return {status,
            QByteArray::fromStdString(writeJson(body)),
            {{"Content-Type", "application/json"}},
            {},
            false};
}

using Scripted = TutorStandIn::Scripted;

inline Scripted audio(QByteArray head, int size) {
    head.append(QByteArray(size - head.size(), '\x55'));
    return {200, head, {{"Content-Type", "audio/mpeg"}}, {}, false};
}

// What the production service answers, one field per reply the test asks for.
struct Replies {
    nlohmann::json readiness = {{"ready", true},
                                {"service", "veruduva-tutor"},
                                {"environment", "production"},
                                {"problems", nlohmann::json::array()}};
    nlohmann::json voice = {{"voiceFingerprint", "tutor-en-7"}, {"language", "en"}};
    nlohmann::json meaning = {{"contentVerdict", "partial"},
                              {"spokenFeedback", "Almost: Picasso, and it was 1937."},
                              {"confidence", 0.62},
                              {"enrichment", nullptr}};
    nlohmann::json spanish = {
        {"contentVerdict", "wrong"},
        {"spokenFeedback", "No, no es Velázquez: el Guernica lo pintó Pablo Picasso en 1937."},
        {"confidence", 0.9}};
    nlohmann::json cross = {{"contentVerdict", "partial"},
                            {"spokenFeedback", "Close: the adjective agrees with a feminine noun, נכונה."},
                            {"confidence", 0.7}};
    nlohmann::json variants = {
        {"variants", {"Quel peintre espagnol a signé Guernica ?", "Guernica est l'œuvre de qui ?"}}};
    nlohmann::json wholeCardHook = {{"mnemonic", "A bull and a horse cry out in grey oil, in Madrid."}};
    nlohmann::json pictureHook = {{"mnemonic", "Blue as the sky over the sea."}};
    Scripted speech = audio("ID3", 2048);
    std::optional<Scripted> probe; // none: the stand-in's own refusal

    void script(TutorStandIn& standIn) const {
        standIn.script("/v1/readiness", jsonReply(readiness));
        standIn.script("/v1/tutor/config", jsonReply(voice));
        if (probe) standIn.script("/v1/tutor/config", *probe);
        for (const auto* graded : {&meaning, &spanish, &cross})
            standIn.script("/v1/tutor/grade", jsonReply(*graded));
        standIn.script("/v1/tutor/variants", jsonReply(variants));
        standIn.script("/v1/tutor/mnemonic", jsonReply(wholeCardHook));
        standIn.script("/v1/tutor/mnemonic", jsonReply(pictureHook));
        standIn.script("/v1/tutor/speak", speech);
    }
};

// A conversation as the production service holds it about divetest's card:
// she opens aloud on the card and on the walk's question, hears the learner's
// spoken question and answers it with the painting's museum.
inline void answerConversationsAsTheService(LoopbackDive& dive) {
    auto& script = dive.script;
    script.spokenVoice = true;
    script.opening = "Guernica, Picasso l'a peint en 1937 après le bombardement, pendant la guerre d'Espagne.";
    script.replyAfterFrames = 150;
    script.countFromSpeech = true;
    script.heardLearner = "Et il est où Aujourd'hui, ce tableau ?";
    script.reply = "Il est au musée Reina Sofía, à Madrid, depuis 1992 ; avant, il était au Prado.";
}

} // namespace vellorin::test
