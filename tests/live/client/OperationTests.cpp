#include "ClientFixture.hpp"

#include <nlohmann/json.hpp>

namespace vellorin::test {
namespace {

using Failure = VeruduvaClient::Failure;
using Scripted = TutorStandIn::Scripted;

// Parses the body of the newest request, so it must be called before another one is sent. At least
// one request must have arrived, and its body must be JSON: parse throws on an empty one.
nlohmann::json lastBody(LoopbackService& service) {
    return nlohmann::json::parse(service.standIn.received().back().body.toStdString());
}

// Awaits a call that is expected to fail and hands back its failure. If nothing is thrown, the
// test is already marked as failed, and the returned value only serves to let the caller carry on.
template <typename T> Failure failureOf(QCoro::Task<T>&& task) {
    try {
        await(std::move(task));
    } catch (const Failure& failure) {
        return failure;
    }
    ADD_FAILURE() << "no failure thrown";
    return Failure::malformedResponse();
}

// Left unescaped, this language would reach the service as "en" plus a separate parameter x with
// value 1. As it has no body, the request carries no Content-Type. A number where the fingerprint
// should be a string counts as a malformed response.
TEST_F(ClientTest, VoiceConfigEscapesTheLanguageAndDecodesTheReply) {
    auto made = client();
    auto config = await(made->voiceConfig("en&x=1", std::nullopt));
    EXPECT_EQ(service->standIn.received().back().url.query(QUrl::FullyEncoded), "language=en%26x%3D1");
    EXPECT_EQ(config.language, "en&x=1");
    EXPECT_FALSE(service->standIn.received().back().header("Content-Type"));
    service->standIn.script("/v1/tutor/config", Scripted{200, R"({"voiceFingerprint":1,"language":"en"})", {}, {}, false});
    EXPECT_EQ(failureOf(made->voiceConfig("en", std::nullopt)).kind, Failure::Kind::malformedResponse);
}

// Enrichment is optional: a null, or a reply without the member, still gives a grade, and an
// unknown member is ignored.
TEST_F(ClientTest, GradeEnrichmentNullOrMissingGivesNone) {
    auto made = client();
    for (QByteArray body : {QByteArray(R"({"contentVerdict":"partial","spokenFeedback":"x","confidence":0.5,"enrichment":null})"),
                            QByteArray(R"({"contentVerdict":"partial","spokenFeedback":"x","confidence":0.5,"other":[1]})")}) {
        service->standIn.script("/v1/tutor/grade", Scripted{200, body, {}, {}, false});
        auto reply = await(made->grade("q", "a", "q", "a", std::nullopt, "en", std::nullopt, std::nullopt, std::nullopt));
        EXPECT_FALSE(reply.enrichment);
        EXPECT_EQ(reply.confidence, 0.5);
    }
}

// An empty list of variants is a valid answer, while a reply without the list is malformed. The
// mnemonic half checks the request's shape: fields keep their order as two-member objects, and a
// missing card language is left out instead of sent as null.
TEST_F(ClientTest, VariantsAndMnemonic) {
    auto made = client();
    auto variants = await(made->variants("Capital of France?", "Paris", "en", std::string("fr")));
    EXPECT_EQ(variants.size(), 2u);
    EXPECT_EQ(lastBody(*service)["cardLanguage"], "fr");
    service->standIn.script("/v1/tutor/variants", Scripted{200, R"({"variants":[]})", {}, {}, false});
    EXPECT_TRUE(await(made->variants("q", "a", "en", std::nullopt)).empty());
    service->standIn.script("/v1/tutor/variants", Scripted{200, R"({"other":[]})", {}, {}, false});
    EXPECT_EQ(failureOf(made->variants("q", "a", "en", std::nullopt)).kind, Failure::Kind::malformedResponse);

    auto hook = await(made->mnemonic("q", "Paris", "Basic", "Geo", {{"Front", "q"}, {"Back", "Paris"}}, 2, 7, {"old"},
                                     false, {QByteArray("\xff\xd8jpeg")}, "en", std::nullopt));
    EXPECT_EQ(hook, "Picture Paris.");
    auto body = lastBody(*service);
    EXPECT_EQ(body["fields"][1]["name"], "Back");
    EXPECT_EQ(body["fields"][1].size(), 2u);
    // Pictures travel as base64: the six bytes ff d8 j p e g become these eight characters without
    // padding.
    EXPECT_EQ(body["images"][0], "/9hqcGVn");
    EXPECT_EQ(body["lapses"], 2);
    EXPECT_EQ(body["priorReviews"], 7);
    EXPECT_EQ(body["isOcclusion"], false);
    EXPECT_FALSE(body.contains("cardLanguage"));
}

// Long members are cut to a limit before sending: 5000 characters of question to 4000, a deck name
// of 450 to 400, and 25 excluded ids to 20.
TEST_F(ClientTest, CardImageCutsItsMembers) {
    auto made = client();
    BundleCard card;
    card.spoken_question = std::string(5000, 'q');
    card.expected_answer = "e\u0301" + std::string(4100, 'a'); // one character of two code points
    card.home_deck = std::string(450, 'd');
    std::vector<int64_t> excluded(25);
    for (int i = 0; i < 25; ++i) excluded[size_t(i)] = i + 1;
    EXPECT_FALSE(await(made->cardImage(card, excluded)));
    auto body = lastBody(*service);
    EXPECT_EQ(body["front"].get<std::string>().size(), 4000u);
    // The limit counts characters as a reader sees them. The accented e is one character of 3
    // bytes, followed by 3999 letters, so 4000 characters make 4002 bytes; counting code points
    // would give 4001.
    EXPECT_EQ(body["back"].get<std::string>().size(), 3u + 3999u);
    EXPECT_EQ(body["deck"].get<std::string>().size(), 400u);
    EXPECT_EQ(body["exclude"].size(), 20u);
    EXPECT_EQ(body["language"], "en");

    WebCardImage image{42, "Eiffel", "d", "https://upload.wikimedia.org/wikipedia/commons/a/a.jpg",
                       "https://commons.wikimedia.org/wiki/File:a.jpg", "Me", "CC BY", ""};
    service->standIn.proposeImage(image);
    EXPECT_EQ(await(made->cardImage(card, {})), image);
    EXPECT_TRUE(lastBody(*service)["exclude"].empty());
    service->standIn.script("/v1/tutor/image", Scripted{200, R"({"image":{"pageId":"x"}})", {}, {}, false});
    EXPECT_EQ(failureOf(made->cardImage(card, {})).kind, Failure::Kind::malformedResponse);
}

// The card count is held between 4 and 20, so 0 becomes 4 and 50 becomes 20. The source is cut
// from 30000 to 24000 characters and the deck name from 300 to 200; a deck name of white space
// alone is left out. Without a token the request goes out with no Authorization header.
TEST_F(ClientTest, GenerateCardsClampsAndFallsBackToNoToken) {
    auto made = client(std::nullopt);
    auto deck = await(made->generateCards(std::string(30000, 'x'), std::string(" \n\t "), 0, "en"));
    EXPECT_FALSE(service->standIn.received().back().header("Authorization"));
    auto body = lastBody(*service);
    EXPECT_EQ(body["count"], 4);
    EXPECT_EQ(body["source"].get<std::string>().size(), 24000u);
    EXPECT_FALSE(body.contains("deck"));
    EXPECT_EQ(deck.deck, "Generated cards");

    made = client();
    await(made->generateCards("One. Two.", std::string(300, 'n'), 50, "en"));
    body = lastBody(*service);
    EXPECT_EQ(body["count"], 20);
    EXPECT_EQ(body["deck"].get<std::string>().size(), 200u);
    EXPECT_TRUE(service->standIn.received().back().header("Authorization"));
}

// An empty body comes back as it is and is no failure at this level; the check on short audio
// belongs to ProxyTTS.
TEST_F(ClientTest, SpeakReturnsAudioAndEmptyBodiesUnchanged) {
    auto made = client();
    QByteArray audio = await(made->speak("Hello there", VeruduvaClient::SpeechKind::feedback, "en", std::string("walk:s")));
    EXPECT_TRUE(audio.startsWith("RIFF"));
    EXPECT_EQ(lastBody(*service)["kind"], "feedback");
    service->standIn.script("/v1/tutor/speak", Scripted{200, "", {}, {}, false});
    EXPECT_TRUE(await(made->speak("x", VeruduvaClient::SpeechKind::question, "en", std::nullopt)).isEmpty());
}

// The address is derived from the base URL: http turns into ws and https into wss, and a path such
// as /api stays in front of the endpoint's own.
TEST_F(ClientTest, DiveEndpointAddress) {
    auto made = client();
    auto endpoint = await(made->diveEndpoint());
    EXPECT_EQ(endpoint.url.scheme(), "ws");
    EXPECT_EQ(endpoint.url.path(), "/v1/tutor/dive");
    EXPECT_TRUE(service->standIn.received().empty()); // nothing is sent to get the address

    auto secure = std::make_shared<VeruduvaClient>(QUrl("https://tutor.example/api"), true, ServiceTransport::shared(),
                                                   std::nullopt, [] { return Keychain::Read::found("t"); });
    auto remote = await(secure->diveEndpoint());
    EXPECT_EQ(remote.url.toString(), "wss://tutor.example/api/v1/tutor/dive");
}

} // namespace
} // namespace vellorin::test
