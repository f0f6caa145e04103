/*
 * Exercises the service client over loopback HTTP and over an in-process transport: what it sends,
 * how it renews a refused token, and how refusals, unreadable replies and lost connections become
 * one failure type. A typical test scripts a reply for a path, awaits a call to its end, then
 * reads back the requests that were received. Tokens come from a callback that the client can ask
 * again, so a test may change the keychain between two calls. The language override, the settings
 * and the environment decide the texts and the address in use.
 */
#include "ClientFixture.hpp"
#include "LoopbackFlood.hpp"

#include "core/base/Json.hpp"
#include "core/base/Text.hpp"

#include <QTcpServer>
#include <QTcpSocket>
#include <nlohmann/json.hpp>
#include <thread>

namespace vellorin::test {
namespace {

using Failure = VeruduvaClient::Failure;
using Scripted = TutorStandIn::Scripted;

// Throws on a body that is not JSON, which fails the calling test.
nlohmann::json bodyOf(const ServiceRequest& request) { return nlohmann::json::parse(request.body.toStdString()); }

// Awaits the task and hands back the failure it threw, so a test can look at several of its
// fields. An exception of another type passes through and fails the test. If nothing is thrown,
// the test is marked as failed and a malformed-reply value is returned just to let the caller go
// on; a test that expects that very kind still fails.
template <typename T> Failure failureOf(QCoro::Task<T>&& task) {
    try {
        await(std::move(task));
    } catch (const Failure& failure) {
        return failure;
    }
    ADD_FAILURE() << "no failure thrown";
    return Failure::malformedResponse();
}

// The client is taken by value, so the coroutine's frame shares ownership of it until the reply
// has come. Neither card nor answer language is given, which the tests of the body rely on.
QCoro::Task<VeruduvaClient::GradeReply> gradeOnce(std::shared_ptr<VeruduvaClient> client,
                                                  std::optional<double> onset = std::nullopt) {
    co_return co_await client->grade("Capital of France?", "Paris", "Which city is France's capital?", "paris",
                                     onset, "en", std::nullopt, std::nullopt, std::string("walk:abc"));
}

TEST_F(ClientTest, GradeGoesOverHTTPWithItsHeadersAndBody) {
    auto reply = await(gradeOnce(client(), 1.2345));
    EXPECT_EQ(reply.contentVerdict, "correct");
    EXPECT_EQ(reply.spokenFeedback, "Correct.");
    EXPECT_EQ(reply.confidence, 0.95);

    // Stops the test here if nothing arrived, since the next line takes the first element.
    ASSERT_EQ(service->standIn.received().size(), 1u);
    const ServiceRequest& sent = service->standIn.received()[0];
    EXPECT_EQ(sent.url.path(), "/v1/tutor/grade");
    EXPECT_EQ(sent.header("x-veruduva-language"), QByteArray("en"));
    EXPECT_EQ(sent.header("x-veruduva-walk-session"), QByteArray("walk:abc"));
    EXPECT_EQ(sent.header("Authorization"), QByteArray("Bearer stand-in-token"));
    EXPECT_EQ(sent.header("Content-Type"), QByteArray("application/json"));
    auto body = bodyOf(sent);
    // The onset is passed in seconds and sent in milliseconds with its fraction: 1.2345 becomes
    // 1234.5.
    EXPECT_EQ(body["onsetMs"].get<double>(), 1234.5);
    EXPECT_EQ(body["asked"], "Which city is France's capital?");
    // A language that was not given leaves its key out of the body; it is not sent as null.
    EXPECT_FALSE(body.contains("cardLanguage"));
    EXPECT_FALSE(body.contains("answerLanguage"));
}

TEST_F(ClientTest, GradeWithoutOnsetSendsNoOnsetAndLanguagesOnlyWhenGiven) {
    auto made = client();
    await(made->grade("q", "a", "q", "a", std::nullopt, "fr", std::string("de"), std::string("en"), std::nullopt));
    auto body = bodyOf(service->standIn.received().back());
    EXPECT_FALSE(body.contains("onsetMs"));
    EXPECT_EQ(body["cardLanguage"], "de");
    EXPECT_EQ(body["answerLanguage"], "en");
    EXPECT_FALSE(service->standIn.received().back().header("x-veruduva-walk-session"));
}

TEST_F(ClientTest, ThrowAwayClientSendsNoLanguageHeader) {
    // gradeOnce still passes "en"; the false given here is what keeps the header out.
    auto made = client("stand-in-token", false);
    await(gradeOnce(made));
    EXPECT_FALSE(service->standIn.received().back().header("x-veruduva-language"));
}

TEST_F(ClientTest, BasePathIsReplacedByTheOperationPath) {
    QUrl withPath = service->base().resolved(QUrl("/api/"));
    auto made = std::make_shared<VeruduvaClient>(withPath, true, ServiceTransport::shared(), std::nullopt,
                                                 [] { return Keychain::Read::found("stand-in-token"); });
    await(gradeOnce(made));
    EXPECT_EQ(service->standIn.received().back().url.path(), "/v1/tutor/grade");
    // The dive address is built differently from the grade one: it keeps the base path, so /api/
    // is followed by v1/tutor/dive, and http turns into ws. The token comes beside the URL, not
    // inside it.
    auto dive = await(made->diveEndpoint());
    EXPECT_EQ(dive.url.scheme(), "ws");
    EXPECT_EQ(dive.url.path(), "/api/v1/tutor/dive");
    EXPECT_EQ(dive.token, "stand-in-token");
}

TEST_F(ClientTest, OneRenewalAfter401OnlyToADifferentToken) {
    // Held token refused; the item now holds the accepted one: renewed once.
    auto made = client("stand-in-token");
    made->setBearer("stale");
    EXPECT_EQ(await(gradeOnce(made)).contentVerdict, "correct");
    EXPECT_EQ(made->bearer(), std::optional<std::string>("stand-in-token"));
    // The first request carried the stale token and got the 401, the second repeated it with the
    // token from the keychain.
    EXPECT_EQ(service->standIn.received().size(), 2u);

    // The item holds the same refused token: the 401 stands, nothing repeated.
    service->standIn.clearReceived();
    // From here on the service refuses the token that both the client and the keychain hold.
    service->standIn.acceptToken("another");
    Failure same = failureOf(gradeOnce(made));
    EXPECT_EQ(same.kind, Failure::Kind::service);
    EXPECT_EQ(same.status, 401);
    EXPECT_EQ(service->standIn.received().size(), 1u);

    // Two 401s in a row: renewed once, the second 401 thrown.
    service->standIn.clearReceived();
    // This differs from the held token, so one renewal is tried. The service accepts "another" and
    // not "third", so the second request is refused as well and no further one follows.
    keychain = Keychain::Read::found("third");
    Failure twice = failureOf(gradeOnce(made));
    EXPECT_EQ(twice.status, 401);
    EXPECT_EQ(service->standIn.received().size(), 2u);
}

TEST_F(ClientTest, OtherRefusalsAreNotRetried) {
    auto made = client();
    service->standIn.script("/v1/tutor/grade", Scripted{403, "{}", {}, {}, false});
    EXPECT_EQ(failureOf(gradeOnce(made)).status, 403);
    service->standIn.script("/v1/tutor/grade", Scripted{500, "", {}, {}, false});
    EXPECT_EQ(failureOf(gradeOnce(made)).status, 500);
    // One request for each refusal: a 403 or a 500 does not set off the renewal that a 401 does.
    EXPECT_EQ(service->standIn.received().size(), 2u);
}

TEST_F(ClientTest, NoTokenAnywhereIsNotSignedInAndARefusalIsKept) {
    auto made = client(std::nullopt);
    EXPECT_EQ(failureOf(gradeOnce(made)).kind, Failure::Kind::notSignedIn);
    EXPECT_TRUE(service->standIn.received().empty());
    EXPECT_EQ(failureOf(gradeOnce(made)).description(), "This device isn't set up for the voice tutor yet.");

    // The line end of a hand-written token file is not part of the token; a
    // token that would break its header line is no token.
    keychain = Keychain::Read::found("stand-in-token\n");
    // This is the client that found no token twice before. It asks the keychain again on the next
    // call, so a token that appears later is picked up without making a new client.
    EXPECT_EQ(await(gradeOnce(made)).contentVerdict, "correct");
    auto injected = client("stand-in-token\r\nX-Other: 1");
    EXPECT_EQ(failureOf(gradeOnce(injected)).kind, Failure::Kind::notSignedIn);

    // A new client, so that no token held since the success above can hide the keychain's refusal.
    made = client(std::nullopt);
    keychain = Keychain::Read::refused(Keychain::status::interactionNotAllowed);
    Failure refused = failureOf(gradeOnce(made));
    EXPECT_EQ(refused.kind, Failure::Kind::keychainRefused);
    // The keychain's own status travels with the failure, which keeps a locked item apart from a
    // missing one.
    EXPECT_EQ(refused.keychainStatus, Keychain::status::interactionNotAllowed);

    // A token file others can read says how to make it private.
    keychain = Keychain::Read::refused(Keychain::status::readableByOthers);
    const std::string said = failureOf(gradeOnce(made)).description();
    EXPECT_NE(said.find("can be read by other users of this computer, so it was not used. Make it yours alone "
                        "with: chmod 600 "),
              std::string::npos)
        << said;
}

TEST_F(ClientTest, RefusalsBecomeServiceFailures) {
    // The code and the text expected for a refusal. The service's envelope counts when it has both
    // a code and a message; with the code "x" alone, a 502 falls back to http_502 and a general
    // text. That text depends on the status: 302 and 404 say the request was refused, 502 and 503
    // say the service is having trouble.
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        std::string code;
        std::string message;
    };
    const Case cases[] = {
        {"plain404", 404, "not json", "http_404", "Veruduva refused that request (HTTP 404)."},
        {"plain503", 503, "", "http_503", "Veruduva is having trouble right now. Try again shortly."},
        {"envelope500", 500, R"({"error":{"code":"ai_unavailable","message":"Model down","x":1}})", "ai_unavailable",
         "Model down"},
        {"envelopeMissingMessage", 502, R"({"error":{"code":"x"}})", "http_502",
         "Veruduva is having trouble right now. Try again shortly."},
        {"redirectIsNotFollowed", 302, "", "http_302", "Veruduva refused that request (HTTP 302)."},
    };
    auto made = client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row sends a Location, but it matters for the 302: a client that followed it would
        // report what the other host answered instead of the redirect itself.
        service->standIn.script("/v1/tutor/grade",
                                Scripted{c.status, c.body, {{"Location", "https://elsewhere.example/"}}, {}, false});
        Failure failure = failureOf(gradeOnce(made));
        EXPECT_EQ(failure.kind, Failure::Kind::service);
        EXPECT_EQ(failure.status, c.status);
        EXPECT_EQ(failure.code, c.code);
        EXPECT_EQ(failure.description(), c.message);
    }
}

TEST_F(ClientTest, FrenchTexts) {
    TeacherLanguage::setOverride(TeacherLanguage::fr);
    // Builds the failure straight from a body and a status, with no request made.
    EXPECT_EQ(VeruduvaClient::failure("", 404).message, "Veruduva a refusé cette requête (HTTP 404).");
    // A status of 0 gets no special treatment: the code is still http_ and the number.
    EXPECT_EQ(VeruduvaClient::failure("", 0).code, "http_0");
    // French sets a no-break space before a colon, so the escape belongs to the expected text.
    EXPECT_EQ(Failure::offline("hôte introuvable", 3).description(), "Impossible de joindre Veruduva\u00A0: hôte introuvable");
    EXPECT_EQ(Failure::notSignedIn().description(), "Cet appareil n’est pas encore configuré pour le prof vocal.");
    EXPECT_EQ(Failure::malformedResponse().description(),
              "Veruduva a renvoyé une réponse que cette application n’a pas pu lire.");
    // The text follows the language at the moment it is asked for.
    Failure failure = Failure::notSignedIn();
    TeacherLanguage::setOverride(TeacherLanguage::en);
    EXPECT_STREQ(failure.what(), "This device isn't set up for the voice tutor yet.");
}

TEST_F(ClientTest, HostileRepliesAreMalformedNotCrashes) {
    // The bodies all come with status 200, so it is the reading of them that has to fail. Values
    // are not converted: a confidence given as text or a verdict given as a number is turned down.
    // The byte 0xff cannot occur in UTF-8, and 100,000 open brackets would use up the stack of a
    // parser that calls itself for each level.
    struct Case {
        const char* name;
        QByteArray body;
    };
    const Case cases[] = {
        {"empty", ""},
        {"notJSON", "<html>"},
        {"array", "[1,2]"},
        {"confidenceMissing", R"({"contentVerdict":"correct","spokenFeedback":"x"})"},
        {"confidenceText", R"({"contentVerdict":"correct","spokenFeedback":"x","confidence":"high"})"},
        {"verdictNumber", R"({"contentVerdict":3,"spokenFeedback":"x","confidence":1})"},
        {"invalidUTF8", "{\"contentVerdict\":\"\xff\",\"spokenFeedback\":\"x\",\"confidence\":1}"},
        {"deepNesting", QByteArray(100000, '[')},
    };
    auto made = client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->standIn.script("/v1/tutor/grade", Scripted{200, c.body, {}, {}, false});
        EXPECT_EQ(failureOf(gradeOnce(made)).kind, Failure::Kind::malformedResponse);
    }
}

TEST_F(ClientTest, HugeBodyStopsAtTheCap) {
    ServiceRequest request;
    request.url = service->base().resolved(QUrl("/v1/tutor/grade"));
    // The scripted body is 4 MiB, 4,096 times this cap.
    request.maxBodyBytes = 1024;
    service->standIn.script("/v1/tutor/grade", Scripted{200, QByteArray(4 << 20, 'x'), {}, {}, false});
    ServiceResponse response = await(ServiceTransport::shared()->send(request));
    // Passing the cap is no exception at this level: the transport returns what it kept and sets
    // the flag, and its caller has to look at the flag before using the body.
    EXPECT_TRUE(response.overCap);
    EXPECT_LE(response.body.size(), 1024);

    // Through the client, an over-cap reply is a malformed one.
    service->standIn.script("/v1/tutor/speak", Scripted{200, QByteArray(33 << 20, 'x'), {}, {}, false});
    auto made = client();
    EXPECT_EQ(failureOf(made->speak("hi", VeruduvaClient::SpeechKind::question, "en", std::nullopt)).kind,
              Failure::Kind::malformedResponse);
}

// A connection that drops once the status has come, before the body it announced has: what came
// is not the reply (a picture cut short still decodes, its missing part grey), so the request fails
// as a lost connection does.
TEST_F(ClientTest, AConnectionDroppedMidBodyIsATransportError) {
    // The server lives on the test's own thread, so it accepts and answers while the await below
    // runs the event loop.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            // Announces 1000 bytes; 100 follow, so the client can tell that 900 are missing.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 1000\r\n\r\n");
            socket->write(QByteArray(100, 'x'));
            socket->flush();
            // Closes once the pending bytes are written. An abort could throw them away, and the
            // drop would then no longer come in the middle of the body.
            socket->disconnectFromHost();
        });
    });
    ServiceRequest request;
    request.url = QUrl(QString("http://127.0.0.1:%1/picture.jpg").arg(server.serverPort()));
    // Long enough that the failure must come from the dropped connection and not from the timer,
    // which the check of timedOut confirms.
    request.timeout = std::chrono::seconds(10);
    try {
        ServiceResponse response = await(ServiceTransport::shared()->send(request));
        ADD_FAILURE() << "answered " << response.status << " with " << response.body.size() << " bytes";
    } catch (const TransportError& error) {
        EXPECT_FALSE(error.timedOut()) << error.what();
    }
}

TEST_F(ClientTest, AnEndlessBodyIsCutAtTheCapWithoutReadingFarAhead) {
    LoopbackFlood flood;
    ServiceRequest request;
    request.method = ServiceRequest::Method::post;
    request.url = flood.base().resolved(QUrl("/v1/tutor/speak"));
    request.maxBodyBytes = 16 << 20;
    // The request is started here and awaited further down, which leaves room to block this thread
    // in between.
    auto sending = ServiceTransport::shared()->send(request);
    // The client's thread is busy while the service streams on: what the
    // network library reads meanwhile waits in memory unless it is bounded.
    ASSERT_TRUE(waitUntil([&] { return flood.sent() > 0; }));
    // A plain sleep runs no event loop, so nothing takes bytes out of the reply during this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ServiceResponse response = await(std::move(sending));
    // Cut off, the connection takes nothing more.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(response.overCap);
    // The body is cut at exactly the cap, 16,777,216 bytes, not at the end of the piece that
    // crossed it.
    EXPECT_EQ(response.body.size(), 16 << 20);
    // The sender is always ahead of the reader by what the sockets and the network library hold,
    // so 24 MiB are allowed on top of the 16: less than 40 MiB in all.
    EXPECT_LT(flood.sent(), (16 << 20) + (24 << 20)) << "the body was read far past the cap";
}

TEST_F(ClientTest, TheTimeLimitIsOnTheWholeRequest) {
    // Never silent for long, never done: a byte every 100 ms for 10 s.
    auto made = client();
    // A limit that started again with each byte would never run out here, as the gaps of 100 ms
    // are a tenth of it.
    made->setTimeLimit(std::chrono::milliseconds(1000));
    service->trickle("/v1/tutor/grade", QByteArray(100, ' '), std::chrono::milliseconds(100));
    QElapsedTimer clock;
    clock.start();
    Failure late = failureOf(gradeOnce(made));
    // Far enough above the limit of 1 s for a slow machine, and far below the 10 s the whole body
    // would take.
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_EQ(late.kind, Failure::Kind::offline);
    EXPECT_EQ(late.description(), "Couldn't reach Veruduva: the service did not answer in time.");

    TeacherLanguage::setOverride(TeacherLanguage::fr);
    auto standIn = std::make_shared<TutorStandIn>("t");
    // The reply is held back for 2 s against a limit of 100 ms, so the limit has to work with a
    // transport that uses no network as well.
    standIn->script("/v1/tutor/grade", Scripted{200, "{}", {}, std::chrono::milliseconds(2000), false});
    // Nothing connects to this address, because TutorStandIn is itself the transport. It still has
    // to be one the client accepts, and plain http is accepted on loopback.
    auto inProcess = std::make_shared<VeruduvaClient>(QUrl("http://127.0.0.1:9/"), true, standIn, std::nullopt,
                                                      [] { return Keychain::Read::found("t"); });
    inProcess->setTimeLimit(std::chrono::milliseconds(100));
    EXPECT_EQ(failureOf(gradeOnce(inProcess)).description(),
              "Impossible de joindre Veruduva\u00A0: le service n\u2019a pas r\u00e9pondu \u00e0 temps.");
}

TEST_F(ClientTest, TheServicesMessageIsShownOnOneLineWithoutReorderingAndBounded) {
    // Mixes a line break and a tab, characters that change the direction of the text, and a
    // control character, then adds enough length to need cutting.
    const std::string hostile = "Quota\n\texceeded\u202E\u2066 for \u200Fyou\u0007" + std::string(5000, 'z');
    nlohmann::json envelope = {{"error", {{"code", "quota"}, {"message", hostile}}}};
    Failure failure = VeruduvaClient::failure(QByteArray::fromStdString(envelope.dump()), 429);
    EXPECT_EQ(failure.code, "quota");
    // The line break and tab become one space and the control character another, while the
    // direction characters vanish without leaving a gap.
    EXPECT_EQ(failure.description().rfind("Quota exceeded for you zzz", 0), 0u) << failure.description();
    // The limit counts the ellipsis: 23 characters up to the last space, 276 times z and the
    // ellipsis make 300. They are counted as a reader sees them, not as bytes.
    EXPECT_EQ(text::graphemeCount(failure.description()), 300);
    EXPECT_TRUE(failure.description().ends_with("\u2026"));
    // Goes through the whole text, since the comparison above covers just its beginning. The
    // ranges are the control characters, the direction marks, the embeddings and overrides, and
    // the isolates.
    for (char32_t scalar : text::toScalars(failure.description())) {
        EXPECT_FALSE(scalar < 0x20 || (scalar >= 0x200E && scalar <= 0x200F) || (scalar >= 0x202A && scalar <= 0x202E) ||
                     (scalar >= 0x2066 && scalar <= 0x2069))
            << "U+" << std::hex << uint32_t(scalar);
    }
    // An ordinary message stays as the service wrote it.
    EXPECT_EQ(VeruduvaClient::failure(R"({"error":{"code":"x","message":"Model down"}})", 500).message, "Model down");
}

TEST_F(ClientTest, NoAnswerIsOffline) {
    ServiceRequest slow;
    slow.url = service->base().resolved(QUrl("/v1/tutor/grade"));
    slow.timeout = std::chrono::milliseconds(150);
    service->standIn.script("/v1/tutor/grade", Scripted{200, "{}", {}, std::chrono::milliseconds(1500), false});
    // The transport throws its own error type for a timeout of 150 ms against a reply due after
    // 1.5 s; turning such an error into an offline failure is the client's part, tested next.
    EXPECT_THROW(await(ServiceTransport::shared()->send(slow)), TransportError);

    auto made = client();
    // Qt resends once over a fresh connection when a kept-alive one drops.
    for (int i = 0; i < 2; ++i) service->standIn.script("/v1/tutor/grade", Scripted{200, "", {}, {}, true});
    Failure dropped = failureOf(gradeOnce(made));
    EXPECT_EQ(dropped.kind, Failure::Kind::offline);
    // The cause reported by the network layer is kept beside the readable text.
    EXPECT_TRUE(dropped.urlCode.has_value());
    EXPECT_EQ(dropped.description().rfind("Couldn't reach Veruduva: ", 0), 0u);
}

TEST_F(ClientTest, BaseAddressRule) {
    struct Case {
        const char* name;
        std::optional<std::string> variable;
        std::optional<std::string> setting;
        std::string expected; // empty: no usable address
    };
    // A variable that is set decides alone, even if it is empty or has no scheme: the good setting
    // beside it is not used, and the result is an empty address.
    const Case cases[] = {
        {"variableWins", "https://a.example/", "https://b.example/", "https://a.example/"},
        {"settingWhenNoVariable", std::nullopt, "https://b.example/", "https://b.example/"},
        {"badVariableWinsOverGoodSetting", "no-scheme", "https://b.example/", ""},
        {"emptyVariable", "", "https://b.example/", ""},
        {"nothing", std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> table;
        // A missing variable stays out of the table, which keeps it distinct from one that is set
        // to nothing.
        if (c.variable) table["VERUDUVA_API"] = *c.variable;
        Environment::Override scoped(table);
        if (c.setting) {
            settings->setString("veruduvaAPI", *c.setting);
        } else {
            // The settings outlive a pass of the loop, so the address stored by the row before has
            // to be removed.
            settings->remove("veruduvaAPI");
        }
        EXPECT_EQ(VeruduvaClient::baseURL().toString().toStdString(), c.expected);
    }
}

TEST_F(ClientTest, UnusableAddressesSendNothing) {
    struct Case {
        const char* name;
        QUrl base;
        std::string code;
    };
    // Plain http to another host would carry the token unencrypted. A ws address is refused even
    // on loopback, so the scheme is checked as well as the host.
    const Case cases[] = {
        {"none", QUrl(), "no_service_address"},
        {"plainHTTPElsewhere", QUrl("http://tutor.example/"), "insecure_service_address"},
        {"websocketScheme", QUrl("ws://127.0.0.1:9/"), "insecure_service_address"},
    };
    auto standIn = std::make_shared<TutorStandIn>("t");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = std::make_shared<VeruduvaClient>(c.base, true, standIn, std::nullopt,
                                                     [] { return Keychain::Read::found("t"); });
        Failure failure = failureOf(gradeOnce(made));
        EXPECT_EQ(failure.code, c.code);
        // The text names both places where the address can be set, the variable and the setting.
        EXPECT_NE(failure.description().find("VERUDUVA_API"), std::string::npos);
        EXPECT_NE(failure.description().find("veruduvaAPI"), std::string::npos);
    }
    // Shared by the three clients above, this transport saw no request, so the token was not
    // handed over either.
    EXPECT_TRUE(standIn->received().empty());

    for (const char* loopback : {"http://localhost:9/", "http://127.1.2.3:9/", "http://[::1]:9/"}) {
        SCOPED_TRACE(loopback);
        auto made = std::make_shared<VeruduvaClient>(QUrl(loopback), true, standIn, std::nullopt,
                                                     [] { return Keychain::Read::found("t"); });
        EXPECT_EQ(await(gradeOnce(made)).contentVerdict, "correct");
    }
}

} // namespace
} // namespace vellorin::test
