// The conversation link over a real WebSocket to the loopback stand-in.
#include "live/dive/DiveLink.hpp"

#include "tests/live/client/ClientFixture.hpp"

#include "core/base/Diag.hpp"

#include <QTcpServer>
#include <fstream>

namespace vellorin::test {
namespace {

using Kind = DiveEvent::Kind;

DiveCard llama() {
    DiveCard card;
    card.deck = "Zoo";
    card.notetype = "Basic";
    card.question = "Which animal spits?";
    card.answer = "the llama";
    return card;
}

// Every event of a stream up to its end.
std::vector<DiveEvent> drain(DiveEventStream& stream) {
    std::vector<DiveEvent> events;
    while (auto event = await(stream.next())) events.push_back(std::move(*event));
    return events;
}

std::vector<Kind> kinds(const std::vector<DiveEvent>& events) {
    std::vector<Kind> out;
    for (const DiveEvent& event : events) out.push_back(event.kind);
    return out;
}

class DiveLinkTest : public ClientTest {
protected:
    std::shared_ptr<ProxyDiveLink> link(std::optional<std::string> token = "stand-in-token") {
        return std::make_shared<ProxyDiveLink>(client(std::move(token)));
    }
};

TEST_F(DiveLinkTest, ConversationFromReadyToTheLearnersEnd) {
    auto made = link();
    made->send(QByteArray(4800, '\0')); // before the socket: dropped
    auto stream = made->open(llama(), std::nullopt, TeacherLanguage::en, DiveWalk{"a camel", "wrong", ""});
    DiveEvent first = *await(stream->next());
    EXPECT_EQ(first.kind, Kind::ready);
    EXPECT_EQ(await(stream->next())->text, "Let's talk about: Which animal spits?");
    EXPECT_EQ(await(stream->next())->audio.size(), 4800);
    for (int i = 0; i < 3; ++i) made->send(QByteArray(4800, '\x01'));
    made->end();
    std::vector<DiveEvent> rest = drain(*stream);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].kind, Kind::ended);
    EXPECT_EQ(rest[0].text, "learner");
    EXPECT_TRUE(rest[0].seconds.has_value());
    made->send(QByteArray(4800, '\0')); // after the end: dropped
    ASSERT_TRUE(waitUntil([&] { return !service->dive.closeCodes.empty(); }));
    EXPECT_EQ(service->dive.closeCodes[0], QWebSocketProtocol::CloseCodeNormal);
    EXPECT_EQ(service->dive.audioFrames, 3);
    ASSERT_EQ(service->dive.upgrades.size(), 1u);
    EXPECT_EQ(service->dive.upgrades[0].authorization, "Bearer stand-in-token");
    EXPECT_EQ(service->dive.upgrades[0].language, "en");
    ASSERT_EQ(service->dive.received.size(), 2u);
    EXPECT_EQ(service->dive.received[0]["type"], "dive.start");
    EXPECT_EQ(service->dive.received[0]["walk"]["verdict"], "wrong");
    EXPECT_EQ(service->dive.received[1], nlohmann::json::parse(R"({"type":"dive.end"})"));
}

TEST_F(DiveLinkTest, EndBeforeTheSocketStartsNothing) {
    auto made = link();
    auto stream = made->open(llama(), std::nullopt, TeacherLanguage::fr, std::nullopt);
    made->end();
    EXPECT_EQ(drain(*stream), std::vector<DiveEvent>{DiveEvent::ended("learner", std::nullopt)});
    EXPECT_TRUE(service->dive.upgrades.empty());
}

// The learner ends the conversation while its upgrade waits on a service that never answers: that
// is the learner's end, not a connection failure, and nothing says the service could not be reached.
TEST_F(DiveLinkTest, EndedWhileTheUpgradeWaitsIsTheLearnersEnd) {
    Diag::setDirectoryOverride(folder.path());
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QUrl base(QStringLiteral("http://127.0.0.1/"));
    base.setPort(silent.serverPort());
    keychain = Keychain::Read::found("stand-in-token");
    auto made = std::make_shared<ProxyDiveLink>(std::make_shared<VeruduvaClient>(
        base, true, ServiceTransport::shared(), std::nullopt, [this] { return keychain; }));
    auto stream = made->open(llama(), std::nullopt, TeacherLanguage::en, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }));
    made->end();
    made->cancel();
    EXPECT_EQ(drain(*stream), std::vector<DiveEvent>{DiveEvent::ended("learner", std::nullopt)});
    std::ifstream file(folder.path() / "diagnostics.log");
    const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Diag::setDirectoryOverride(std::nullopt);
    EXPECT_EQ(log.find("couldn't connect"), std::string::npos) << log;
}

TEST_F(DiveLinkTest, RefusalsAndUnreachableService) {
    Diag::setDirectoryOverride(folder.path()); // this test's own log
    struct Case {
        const char* name;
        std::deque<int> refusals;
        std::vector<Kind> events;
        std::string failure;
        size_t upgrades;
    };
    for (const Case& c : std::vector<Case>{
             {"401 once", {401}, {Kind::ready, Kind::teacherText, Kind::teacherAudio}, "", 2},
             {"401 twice", {401, 401}, {Kind::failed}, "Veruduva refused the conversation (HTTP 401).", 2},
             {"503", {503}, {Kind::failed}, "Veruduva refused the conversation (HTTP 503).", 1},
         }) {
        service->dive.upgrades.clear();
        service->dive.refusals = c.refusals;
        auto made = link();
        auto stream = made->open(llama(), std::nullopt, TeacherLanguage::en, std::nullopt);
        std::vector<DiveEvent> events;
        while (events.size() < c.events.size()) events.push_back(*await(stream->next()));
        EXPECT_EQ(kinds(events), c.events) << c.name;
        if (!c.failure.empty()) {
            EXPECT_EQ(events.back().text, c.failure) << c.name;
        }
        EXPECT_EQ(service->dive.upgrades.size(), c.upgrades) << c.name;
        made->cancel();
        drain(*stream);
    }
    // No service at all on that port any more.
    auto made = link();
    service.reset();
    auto stream = made->open(llama(), std::nullopt, TeacherLanguage::en, std::nullopt);
    EXPECT_EQ(drain(*stream), std::vector<DiveEvent>{DiveEvent::failed(
                                  "Couldn't reach Veruduva. Check the connection and try again.", std::nullopt)});

    // The refusals are logged; the bearer token never is.
    std::ifstream file(folder.path() / "diagnostics.log");
    const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Diag::setDirectoryOverride(std::nullopt);
    EXPECT_NE(log.find("dive: couldn't connect (HTTP 401)"), std::string::npos);
    EXPECT_EQ(log.find("stand-in-token"), std::string::npos);
}

TEST_F(DiveLinkTest, TheOneFinalEventWhateverEndsTheSocket) {
    struct Case {
        const char* name;
        std::function<void(LoopbackDive::Script&)> script;
        bool cancel;
        DiveEvent last;
    };
    for (const Case& c : std::vector<Case>{
             {"the service ends it", [](auto& s) { s.endsWith = "limit"; }, false, DiveEvent::ended("limit", 42)},
             {"closed mid-turn", [](auto& s) { s.closeMidTurn = true; }, false, DiveEvent::ended("connection", {})},
             {"oversized message", [](auto& s) { s.oversized = true; }, false, DiveEvent::ended("connection", {})},
             {"cancelled", [](auto&) {}, true, DiveEvent::ended("connection", {})},
         }) {
        service->dive.script = {};
        c.script(service->dive.script);
        auto made = link();
        auto stream = made->open(llama(), std::nullopt, TeacherLanguage::en, std::nullopt);
        EXPECT_EQ(await(stream->next())->kind, Kind::ready) << c.name;
        if (c.cancel) made->cancel();
        std::vector<DiveEvent> events = drain(*stream);
        ASSERT_FALSE(events.empty()) << c.name;
        EXPECT_EQ(events.back(), c.last) << c.name;
        EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const DiveEvent& e) { return e.isFinal(); }), 1)
            << c.name;
        made->end(); // after the end: nothing is sent
    }
}

} // namespace
} // namespace vellorin::test
