// The service voice over the loopback stand-in: its voice, the kinds it asks
// for, and the guard against near-empty replies.
#include "ClientFixture.hpp"
#include "core/base/Diag.hpp"
#include "live/client/ProxyTTS.hpp"
#include "live/speech/AudioCache.hpp"

#include <nlohmann/json.hpp>

namespace vellorin::test {
namespace {

using Failure = VeruduvaClient::Failure;
using Scripted = TutorStandIn::Scripted;

// Adds a private diagnostics log to the client fixture, so that the lines a test reads are its
// own. The override is process-wide and has to be lifted before the base class takes down its
// part.
class ProxyTTSTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        Diag::setDirectoryOverride(folder.path());
    }
    void TearDown() override {
        Diag::setDirectoryOverride(std::nullopt);
        ClientTest::TearDown();
    }
    // Collects the log text from each "tts: " to the end of its line, dropping whatever stands
    // before it. A missing log gives no lines. If the last line has no line break, end is npos:
    // the rest is taken and the next search stops the loop.
    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        std::filesystem::path log = folder.path() / "diagnostics.log";
        std::string text = std::filesystem::exists(log) ? readFile(log) : "";
        for (size_t at = 0; (at = text.find("tts: ", at)) != std::string::npos;) {
            size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end;
        }
        return lines;
    }
    // Leaves out requests to other paths, such as the one for the voice configuration, so the
    // counts are of speech alone.
    std::vector<ServiceRequest> speakRequests() {
        std::vector<ServiceRequest> found;
        for (const ServiceRequest& request : service->standIn.received())
            if (request.url.path() == "/v1/tutor/speak") found.push_back(request);
        return found;
    }
    // A reply of `bytes` bytes that begins as an MP3 file.
    void scriptSpeech(qsizetype bytes) {
        // The total is exact for small sizes too: 500 gives the 3-byte mark and 497 letters, while
        // 0 gives an empty body, with max keeping the filler from going negative.
        QByteArray audio = QByteArray("ID3").left(bytes) + QByteArray(std::max<qsizetype>(bytes - 3, 0), 'a');
        service->standIn.script("/v1/tutor/speak", Scripted{200, audio, {{"Content-Type", "audio/mpeg"}}, {}, false});
    }
};

// The provider takes its fingerprint from the configuration reply before it speaks. The two
// synthesis methods differ in the kind they send, and a provider made without a walk leaves the
// header out altogether.
TEST_F(ProxyTTSTest, theVoiceIsTheServiceConfigurationsAndEveryRequestCarriesTheWalk) {
    auto provider = await(ProxyTTS::speechProvider(client(), std::string("walk:1")));
    EXPECT_EQ(provider->voiceFingerprint(), "stand-in-voice-en");
    EXPECT_EQ(provider->walkSession(), std::optional<std::string>("walk:1"));

    await(provider->synthesize("Bonjour"));
    await(provider->synthesizeQuestion("Bonjour"));
    auto requests = speakRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(requests[0].body.toStdString())["kind"], "feedback");
    EXPECT_EQ(nlohmann::json::parse(requests[1].body.toStdString())["kind"], "question");
    for (const ServiceRequest& request : requests)
        EXPECT_EQ(request.header("x-veruduva-walk-session"), std::optional<QByteArray>("walk:1"));

    auto outside = await(ProxyTTS::speechProvider(client(), std::nullopt));
    await(outside->synthesize("x"));
    EXPECT_FALSE(speakRequests().back().header("x-veruduva-walk-session"));
}

// The guard lies at 1000 bytes: a reply of 500 is logged and asked for again, while one of exactly
// 1000 is accepted at once. That makes three requests, two for the first line and one for the
// second.
TEST_F(ProxyTTSTest, aShortReplyIsAskedForOnceMore) {
    ProxyTTS provider(client(), "v", std::nullopt);
    scriptSpeech(500);
    scriptSpeech(20000);
    EXPECT_EQ(await(provider.synthesize("x")).size(), 20000);
    EXPECT_EQ(logLines(), std::vector<std::string>{"tts: the service sent only 500 bytes (attempt 1/2); not kept"});

    scriptSpeech(1000);
    EXPECT_EQ(await(provider.synthesizeQuestion("x")).size(), 1000);
    EXPECT_EQ(speakRequests().size(), 3u);
}

// Covers both ends of the refused range, 999 bytes and none. The second short reply ends the
// attempts with a failure, so two replies are scripted per round.
TEST_F(ProxyTTSTest, twoShortRepliesAreAMalformedResponse) {
    ProxyTTS provider(client(), "v", std::nullopt);
    for (qsizetype bytes : {999, 0}) {
        SCOPED_TRACE(bytes);
        scriptSpeech(bytes);
        scriptSpeech(bytes);
        try {
            await(provider.synthesize("x"));
            ADD_FAILURE() << "a short reply was passed on";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind, Failure::Kind::malformedResponse);
        }
    }
    auto lines = logLines();
    // The log is not cleared between rounds: two rounds of two attempts leave four lines, the
    // 999-byte ones first.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "tts: the service sent only 999 bytes (attempt 1/2); not kept");
    EXPECT_EQ(lines[1], "tts: the service sent only 999 bytes (attempt 2/2); not kept");
}

// The second attempt is for short replies only. An error status goes straight to the caller after
// one request, and the length guard logs nothing.
TEST_F(ProxyTTSTest, aServiceErrorIsNotRetried) {
    ProxyTTS provider(client(), "v", std::nullopt);
    service->standIn.script("/v1/tutor/speak", Scripted{500, "{}", {}, {}, false});
    EXPECT_THROW(await(provider.synthesize("x")), Failure);
    EXPECT_EQ(speakRequests().size(), 1u);
    EXPECT_TRUE(logLines().empty());
}

// Sends replies that are long enough for the length guard but are not speech, told apart by
// declared type or, where the type says nothing, by their first bytes. A refused reply must leave
// no cache file, or the line would stay broken on later requests.
TEST_F(ProxyTTSTest, aReplyThatIsNotAudioIsNeverCached) {
    auto provider = await(ProxyTTS::speechProvider(client(), std::nullopt));
    AudioCache cache(folder.path() / "tts-cache");
    struct Case {
        const char* name;
        Scripted reply;
    };
    // Padded with 1200 spaces to pass the 1000-byte guard, so it has to be refused for being JSON
    // and not for being short.
    const std::string error = R"({"error":{"code":"quota","message":"Out of voice"}})" + std::string(1200, ' ');
    const Case cases[] = {
        {"jsonWithStatus200", {200, QByteArray::fromStdString(error), {{"Content-Type", "application/json"}}, {}, false}},
        {"textTyped", {200, QByteArray(4000, 'a'), {{"Content-Type", "text/html; charset=utf-8"}}, {}, false}},
        {"untypedButNotAudio", {200, QByteArray(4000, '<'), {{"Content-Type", "application/octet-stream"}}, {}, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->standIn.script("/v1/tutor/speak", c.reply);
        const std::string line = std::string("A line for ") + c.name;
        try {
            await(cache.audio(line, *provider));
            ADD_FAILURE() << "a reply that is not audio was passed on";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind, Failure::Kind::malformedResponse);
        }
        EXPECT_FALSE(std::filesystem::exists(cache.cachedURL(line, *provider)));
        // The next time the line is asked for, the service is asked again.
        EXPECT_FALSE(await(cache.audio(line, *provider)).cacheHit);
    }
    // Just the untyped reply leaves this line; the two refused for their declared type log nothing
    // under "tts: ".
    EXPECT_EQ(logLines(), std::vector<std::string>{"tts: the service sent 4000 bytes that are not audio; not kept"});

    // A damaged file in the cache is fetched again, not a silent hit for ever.
    const std::string line = "A line whose cached file was damaged.";
    // Long enough to look like a complete file by size, so the cache has to examine the content to
    // notice the damage.
    writeFileAtomically(cache.cachedURL(line, *provider), std::string(5000, '\0'));
    AudioCache::Audio again = await(cache.audio(line, *provider));
    EXPECT_FALSE(again.cacheHit);
    EXPECT_TRUE(readFile(again.url).starts_with("RIFF"));
    // The fresh audio was written over the damaged file, so this call is a hit.
    EXPECT_TRUE(await(cache.audio(line, *provider)).cacheHit);
}

// A question is fetched once and then served from its file. When the service fails, the cache
// passes the failure to the caller and creates no file for the line.
TEST_F(ProxyTTSTest, theCacheKeepsTheServicesQuestionAndPassesItsFailureOn) {
    auto provider = await(ProxyTTS::speechProvider(client(), std::string("walk:0f8fad5b-d9cb-469f-a165-70867728950e")));
    AudioCache cache(folder.path() / "tts-cache");
    const std::string question = "Which river runs through the capital of the country in the north?";
    AudioCache::Audio first = await(cache.questionAudio(question, *provider));
    EXPECT_FALSE(first.cacheHit);
    EXPECT_GT(std::filesystem::file_size(first.url), 999u);
    EXPECT_TRUE(await(cache.questionAudio(question, *provider)).cacheHit);

    service->standIn.script("/v1/tutor/speak", Scripted{503, "{}", {}, {}, false});
    const std::string line = "A line long enough to live on the heap, never spoken by the service.";
    EXPECT_THROW(await(cache.audio(line, *provider)), Failure);
    EXPECT_FALSE(std::filesystem::exists(cache.cachedURL(line, *provider)));
    // One request for the question and one for the failed line: the cache hit sent nothing, and
    // the 503 was not tried again.
    EXPECT_EQ(speakRequests().size(), 2u);
}

} // namespace
} // namespace vellorin::test
