/*
 * Sends requests through a transport that answers from a script found by host, and checks its
 * routing, clips, planned failures and recorded bodies. The fixture makes a new scripted service
 * for each test, and that service keeps its verdict count and close bodies from one request to the
 * next. The last test puts the client on the same transport, so the planned refusal surfaces as
 * the client's own exception.
 */
#include "ClientFixture.hpp"
#include "live/client/ServiceStandIn.hpp"

#include <gtest/gtest.h>

namespace vellorin::test {
namespace {

class ServiceStandInTest : public ClientTest {
protected:
    // One request through the stand-in to `host`.
    ServiceResponse send(const QString& host, const QString& pathAndQuery, QByteArray body = {}) {
        ServiceRequest request;
        // The body picks the method: a call that has to be a POST passes at least {}.
        request.method = body.isEmpty() ? ServiceRequest::Method::get : ServiceRequest::Method::post;
        request.url = QUrl("https://" + host + pathAndQuery);
        request.body = std::move(body);
        return await(transport->send(std::move(request)));
    }
    ServiceResponse ask(const QString& pathAndQuery, QByteArray body = {}) { return send(host, pathAndQuery, body); }

    // The second verdict is refused with 503. "Bonjour." is known as a question only, so asking
    // for it as feedback, or with no kind, gives 502.
    std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>(ScriptedService::Plan{
        ScriptedService::VerdictFailure{2, 503, "busy", "Try later."}, {"Bonjour."}});
    QString host = ScriptedService::freshHost();
    // Has to stay below service and host: members are initialised in the order they are declared,
    // and this one reads both.
    std::shared_ptr<ServiceTransport> transport = ServiceStandIn::session(host, ScriptedService::script(service));
};

TEST_F(ServiceStandInTest, RoutesOnThePathAlone) {
    // The query asks for en and the reply still says fr, so the query has no influence on the
    // answer.
    auto config = ask("/v1/tutor/config?language=en");
    EXPECT_EQ(config.status, 200);
    EXPECT_EQ(config.header("content-type"), "application/json");
    EXPECT_EQ(config.body, R"({"voiceFingerprint":"scripted-voice|fr","language":"fr"})");
    EXPECT_EQ(ask("/v1/tutor/variants", "{}").body, R"({"variants":[]})");
    for (const char* path : {"/v1/tutor/mnemonic", "/v1/tutor/image"}) {
        auto missing = ask(path, "{}");
        EXPECT_EQ(missing.status, 404);
        EXPECT_TRUE(missing.headers.empty());
        EXPECT_EQ(missing.body, R"({"error":{"code":"not_found","message":"Nothing here.","requestId":"stand-in"}})");
    }
}

TEST_F(ServiceStandInTest, SpeaksClipsAndRefusesUnsaidLines) {
    // An empty clip means that the reply's body is not compared, as in the row that leaves out the
    // kind.
    struct Case {
        QByteArray body;
        int status;
        QByteArray clip;
    } cases[] = {
        {R"({"text":"Salut.","kind":"feedback"})", 200, ScriptedService::line("Salut.")},
        {R"({"text":"Bonjour.","kind":"question"})", 200, ScriptedService::question("Bonjour.")},
        {R"({"text":"Bonjour.","kind":"feedback"})", 502,
         R"({"error":{"code":"ai_unavailable","message":"The teacher's voice didn't arrive. Try again.","requestId":"stand-in"}})"},
        {R"({"text":"Bonjour."})", 502, {}},
        {"not json", 200, ScriptedService::line("")},
        {R"({"kind":"feedback"})", 200, ScriptedService::line("")},
    };
    // A body that is not JSON, or has no text, counts as the empty line and still gets its clip
    // with 200.
    for (const auto& c : cases) {
        auto reply = ask("/v1/tutor/speak", c.body);
        EXPECT_EQ(reply.status, c.status) << c.body.toStdString();
        if (!c.clip.isEmpty()) {
            EXPECT_EQ(reply.body, c.clip) << c.body.toStdString();
        }
        if (c.status == 502) {
            EXPECT_TRUE(reply.headers.empty());
        }
        if (c.status == 200) {
            EXPECT_EQ(reply.header("content-type"), "audio/mpeg");
        }
    }
    // The empty line has a clip with bytes in it, so the rows that expect it do get their body
    // compared.
    EXPECT_EQ(ScriptedService::line("").size(), 1037);
    EXPECT_TRUE(ScriptedService::question("x").startsWith("ID3"));
}

TEST_F(ServiceStandInTest, FailsOnlyThePlannedVerdictAndRecordsCloseBodies) {
    std::vector<int> statuses;
    for (int i = 0; i < 3; ++i) statuses.push_back(ask("/v1/tutor/grade", "{}").status);
    EXPECT_EQ(statuses, (std::vector<int>{200, 503, 200}));
    // The count includes the refused verdict: 200, 503 and 200 make 3.
    EXPECT_EQ(service->verdictCount, 3);

    EXPECT_EQ(ask("/v1/tutor/session/close", R"({"cards":2})").status, 204);
    EXPECT_EQ(ask("/v1/tutor/session/close", "[1]").status, 204);
    // The script writes to this list as requests come in, so it is read under the service's lock.
    std::lock_guard guard(service->lock);
    ASSERT_EQ(service->closedWalkBodies.size(), 2u);
    EXPECT_EQ(service->closedWalkBodies[0]["cards"], 2);
    // The array [1] is not an object: the close is still recorded, as an empty entry.
    EXPECT_TRUE(service->closedWalkBodies[1].empty());
}

TEST_F(ServiceStandInTest, HostsWithoutAScriptAnswer599AndALaterScriptReplacesTheFirst) {
    auto unknown = send("nobody-" + host, "/v1/tutor/config");
    EXPECT_EQ(unknown.status, 599);
    EXPECT_TRUE(unknown.body.isEmpty());

    // The returned session is dropped on purpose of the test: the fixture's earlier transport
    // reaches the new script too, because scripts belong to the host and not to the session.
    ServiceStandIn::session(host, [](ServiceStandIn::Asked asked) -> QCoro::Task<ServiceStandIn::Reply> {
        co_return ServiceStandIn::Reply{201, asked.path.toUtf8() + "|" + asked.body, {}, {}, false};
    });
    // The script sees the path decoded and without its query: /v1/a%20b?x=1 arrives as "/v1/a b".
    auto second = ask("/v1/a%20b?x=1", "body");
    EXPECT_EQ(second.status, 201);
    EXPECT_EQ(second.body, "/v1/a b|body");
}

TEST_F(ServiceStandInTest, TheClientGradesAndFailsThroughIt) {
    auto client = ScriptedService::testClient(host, transport);
    auto grade = [&] {
        return await(client->grade("q", "a", "q", "a", 1.0, "fr", std::nullopt, std::nullopt, std::nullopt));
    };
    auto first = grade();
    EXPECT_EQ(first.contentVerdict, "correct");
    EXPECT_EQ(first.spokenFeedback, "Oui, c'est ça.");
    EXPECT_DOUBLE_EQ(first.confidence, 0.95);
    try {
        // A client that repeated the request after a 503 would get the third verdict, which
        // succeeds, and nothing would be thrown here.
        grade();
        FAIL() << "the second verdict is planned to fail";
    } catch (const VeruduvaClient::Failure& failure) {
        EXPECT_EQ(failure.kind, VeruduvaClient::Failure::Kind::service);
        EXPECT_EQ(failure.status, 503);
        EXPECT_EQ(failure.code, "busy");
        EXPECT_EQ(failure.message, "Try later.");
    }
    // The client asks for en but reports the fingerprint the service sent, which ends in fr.
    EXPECT_EQ(await(client->voiceConfig("en", std::nullopt)).fingerprint, "scripted-voice|fr");
}

} // namespace
} // namespace vellorin::test
