// The conversation address and token of the client, used over a real
// WebSocket to the loopback stand-in as the conversation link opens it.
#include "ClientFixture.hpp"

#include <QNetworkRequest>
#include <QWebSocket>
#include <nlohmann/json.hpp>

namespace vellorin::test {
namespace {

// The learner's side of one conversation: what arrived, and how it ended.
struct LearnerSide {
    explicit LearnerSide(const VeruduvaClient::DiveEndpoint& endpoint, const char* language = "en") {
        QObject::connect(&socket, &QWebSocket::connected, [this] { connected = true; });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            events.push_back(nlohmann::json::parse(text.toStdString()));
        });
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray& frame) {
            audio.push_back(frame);
        });
        QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), [this](QAbstractSocket::SocketError) {
            failure = socket.errorString().toStdString();
        });
        QNetworkRequest upgrade(endpoint.url);
        upgrade.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + endpoint.token));
        upgrade.setRawHeader("x-veruduva-language", language);
        socket.open(upgrade);
    }
    void send(const nlohmann::json& message) { socket.sendTextMessage(QString::fromStdString(message.dump())); }
    bool heard(const std::string& type) const {
        return std::any_of(events.begin(), events.end(), [&](const nlohmann::json& event) { return event["type"] == type; });
    }
    const nlohmann::json& last() const { return events.back(); }

    QWebSocket socket;
    bool connected = false;
    std::vector<nlohmann::json> events;
    std::vector<QByteArray> audio;
    std::optional<std::string> failure;
};

nlohmann::json start(const char* language = "en") {
    return {{"type", "dive.start"},
            {"language", language},
            {"card", {{"deck", "Zoo"}, {"notetype", "Basic"}, {"question", "Which animal spits?"},
                      {"answer", "the llama"}, {"fields", nlohmann::json::array()}, {"lapses", 0},
                      {"priorReviews", 0}, {"isNew", true}, {"mistakes", nlohmann::json::array()},
                      {"earlier", nlohmann::json::array()}}}};
}

TEST_F(ClientTest, ConversationOverTheWebSocketUnderTheBasePath) {
    keychain = Keychain::Read::found("stand-in-token");
    auto made = std::make_shared<VeruduvaClient>(service->base().resolved(QUrl("api/")), true,
                                                 ServiceTransport::shared(), std::nullopt, [this] { return keychain; });
    LearnerSide learner(await(made->diveEndpoint()));
    ASSERT_TRUE(waitUntil([&] { return learner.connected || learner.failure; })) << "no handshake";
    ASSERT_TRUE(learner.connected) << *learner.failure;
    ASSERT_EQ(service->dive.upgrades.size(), 1u);
    EXPECT_EQ(service->dive.upgrades[0].path, "/api/v1/tutor/dive");
    EXPECT_EQ(service->dive.upgrades[0].language, "en");

    learner.send(start());
    ASSERT_TRUE(waitUntil([&] { return !learner.audio.empty(); }));
    ASSERT_GE(learner.events.size(), 2u);
    EXPECT_EQ(learner.events[0], (nlohmann::json{{"type", "dive.ready"}}));
    EXPECT_EQ(learner.events[1]["delta"], "Let's talk about: Which animal spits?");
    EXPECT_EQ(learner.audio[0].size(), 4800); // 100 ms of 16-bit mono at 24 kHz

    const QByteArray chunk(4800, '\0');
    for (int i = 0; i < 3; ++i) learner.socket.sendBinaryMessage(chunk);
    learner.send({{"type", "something.new"}}); // unknown: ignored, the conversation goes on
    learner.send({{"type", "dive.end"}});
    ASSERT_TRUE(waitUntil([&] { return learner.heard("dive.ended"); }));
    EXPECT_EQ(learner.last()["reason"], "learner");
    EXPECT_TRUE(learner.last()["seconds"].is_number_integer());
    EXPECT_EQ(service->dive.audioFrames, 3);
    EXPECT_EQ(service->dive.audioBytes, 3 * 4800);
    learner.socket.close(QWebSocketProtocol::CloseCodeNormal);
}

TEST_F(ClientTest, ConversationRefusalsAndServiceFailures) {
    // Refused upgrades: the stand-in answers with the HTTP status, and no conversation opens.
    struct Refusal {
        const char* name;
        std::string token;
        std::deque<int> scripted;
        const char* status;
    };
    for (const Refusal& c : std::vector<Refusal>{{"staleToken", "stale-token", {}, "401"},
                                                 {"unavailable", "stand-in-token", {503}, "503"}}) {
        service->dive.refusals = c.scripted;
        LearnerSide learner(await(client(c.token)->diveEndpoint()));
        ASSERT_TRUE(waitUntil([&] { return learner.connected || learner.failure; })) << c.name;
        EXPECT_FALSE(learner.connected) << c.name;
        EXPECT_NE(learner.failure.value_or("").find(c.status), std::string::npos) << c.name << ": " << *learner.failure;
    }
    EXPECT_EQ(service->served(), 2);

    // A conversation that does not open with dive.start, and one the service cannot hold.
    struct Failure {
        const char* name;
        nlohmann::json first;
        std::optional<std::string> scripted;
        nlohmann::json expected;
    };
    for (const Failure& c : std::vector<Failure>{
             {"notStart", {{"type", "dive.end"}}, std::nullopt,
              {{"type", "dive.error"}, {"message", "The conversation must open with dive.start."}, {"code", "bad_start"}}},
             {"scripted", start("fr"), "Le professeur est occupé.",
              {{"type", "dive.error"}, {"message", "Le professeur est occupé."}, {"code", "scripted"}}},
         }) {
        service->dive.failAfterStart = c.scripted;
        LearnerSide learner(await(client()->diveEndpoint()), "fr");
        ASSERT_TRUE(waitUntil([&] { return learner.connected; })) << c.name;
        learner.send(c.first);
        ASSERT_TRUE(waitUntil([&] { return !learner.events.empty(); })) << c.name;
        EXPECT_EQ(learner.events, std::vector<nlohmann::json>{c.expected}) << c.name;
        EXPECT_TRUE(learner.audio.empty()) << c.name;
        learner.socket.close(QWebSocketProtocol::CloseCodeNormal);
    }
}

} // namespace
} // namespace vellorin::test
