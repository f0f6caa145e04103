// The conversation link over a real WebSocket to the loopback stand-in.
#include "live/dive/DiveLink.hpp"

#include "tests/live/client/ClientFixture.hpp"

#include "core/base/Diag.hpp"

#include <QCryptographicHash>
#include <QTcpServer>
#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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
    // An empty optional marks the end of the stream, so the final event is included in the result.
    std::vector<DiveEvent> events;
    while (auto event = await(stream.next())) events.push_back(std::move(*event));
    return events;
}

std::vector<Kind> kinds(const std::vector<DiveEvent>& events) {
    std::vector<Kind> out;
    for (const DiveEvent& event : events) out.push_back(event.kind);
    return out;
}

// A service on 127.0.0.1 that takes the upgrade and then misbehaves, on a
// thread of its own so that it keeps sending while the client is busy. It
// never reads after the upgrade: whatever the client sends piles up.
class HostileDive {
public:
    // The first two ways never send "dive.ready"; the other four send it first, so those cases
    // exercise what happens after the conversation has begun.
    enum class Way { silent, binaryOnly, bigFrameThenNothing, textFlood, voiceFlood, pingFlood };

    explicit HostileDive(Way way) : way(way) {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero here, which lets the system pick a free one; getsockname then reads
        // back the number that base() hands out.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("no loopback port");
        port = ntohs(address.sin_port);
        // The thread starts last, once the socket listens and the port is known. A client may
        // connect before the worker reaches accept, because the connection waits in the backlog.
        worker = std::thread([this] { run(); });
    }
    ~HostileDive() {
        // The flag goes up before the sockets are shut down, so a worker woken from accept, recv
        // or send finds it set and leaves its loops. Closing waits until after the join, so that a
        // descriptor number can't be reused while the worker still holds it.
        stopping = true;
        ::shutdown(listener, SHUT_RDWR);
        if (peer >= 0) ::shutdown(peer, SHUT_RDWR);
        worker.join();
        if (peer >= 0) ::close(peer);
        ::close(listener);
    }
    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)); }

private:
    // Builds one unmasked, unfragmented WebSocket frame, as a server sends it: 0x80 marks the
    // final fragment. Lengths under 126 fit in one byte, those under 65536 follow a 126 in two
    // bytes, and larger ones follow a 127 in eight, high byte first. A payload of 4800 is 0x12C0,
    // so its length is written as 126, 0x12, 0xC0.
    static QByteArray frame(unsigned char opcode, const QByteArray& payload) {
        QByteArray out(1, char(0x80 | opcode));
        const auto size = quint64(payload.size());
        if (size < 126) out += char(size);
        else if (size < 65536) out += char(126), out += char(size >> 8), out += char(size & 0xff);
        else {
            out += char(127);
            for (int shift = 56; shift >= 0; shift -= 8) out += char((size >> shift) & 0xff);
        }
        return out + payload;
    }
    bool write(const QByteArray& bytes) {
        // A send may take just part of the buffer, so the loop continues from where it stopped.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // kill the test process. The false result, on an error or when stopping, is what ends the
        // flood loops in run().
        for (qsizetype at = 0; at < bytes.size() && !stopping;) {
            const ssize_t n = ::send(peer, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += n;
        }
        return !stopping;
    }
    void run() {
        const int taken = ::accept(listener, nullptr, nullptr);
        if (taken < 0) return;
        peer = taken;
        QByteArray request;
        char chunk[4096];
        // The request can arrive in pieces, so reading goes on until the blank line that ends the
        // HTTP headers.
        while (!request.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(peer, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            request.append(chunk, n);
        }
        // Header names are case-insensitive, so the search runs on a lower-cased copy. The key is
        // cut from the original, since base64 depends on case; lower-casing keeps the length, so
        // the offset fits both. The 18 skipped is the length of "sec-websocket-key:".
        const qsizetype at = request.toLower().indexOf("sec-websocket-key:");
        const QByteArray key = request.mid(at + 18, request.indexOf("\r\n", at) - at - 18).trimmed();
        // The handshake answer that RFC 6455 requires: SHA-1 over the client's key and the
        // protocol's fixed GUID, in base64. With a different value the client would refuse the
        // upgrade and the misbehaviour would not be reached.
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
        if (!write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Accept: " + accept + "\r\n\r\n"))
            return;
        const QByteArray ready = frame(0x1, R"({"type":"dive.ready"})");
        switch (way) {
        case Way::silent: break;
        // A frame about every 20 ms, well inside the 300 ms limit, so the connection is busy and
        // yet the first word is missing. The case expects the no-answer failure, so binary frames
        // must not count as that word.
        case Way::binaryOnly:
            while (write(frame(0x2, QByteArray(4800, '\1')))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            break;
        // The large frame isn't JSON. The expected failure is the one for silence, so neither its
        // size nor its content may end the conversation before the timeout does.
        case Way::bigFrameThenNothing: write(ready + frame(0x1, QByteArray(3 * 1024 * 1024, 'x'))); break;
        case Way::textFlood: {
            // Each delta is a well-formed message of 3 MiB, so it is the amount of text that has
            // to stop the conversation, not a parsing error.
            const QByteArray delta = frame(0x1, R"({"type":"teacher.text","delta":")" + QByteArray(3 * 1024 * 1024, 'a') + R"("})");
            if (write(ready)) while (write(delta)) {}
            break;
        }
        case Way::voiceFlood:
            if (write(ready)) while (write(frame(0x2, QByteArray(4800, '\1')))) {}
            break;
        case Way::pingFlood: {
            QByteArray pings;
            // 125 bytes is the largest payload a control frame may carry. A thousand pings go out
            // per write, and since this side doesn't read, the client's answers to them pile up.
            for (int i = 0; i < 1000; ++i) pings += frame(0x9, QByteArray(125, 'p'));
            if (write(ready)) while (write(pings)) {}
            break;
        }
        }
        while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    Way way;
    int listener = -1;
    // Set by the worker and read by the destructor, hence atomic; -1 means no connection has been
    // accepted.
    std::atomic<int> peer{-1};
    quint16 port = 0;
    std::atomic<bool> stopping{false};
    std::thread worker;
};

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
    // The client's final event can reach the test before the service has recorded the close, so
    // the service's side is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return !service->dive.closeCodes.empty(); }));
    EXPECT_EQ(service->dive.closeCodes[0], QWebSocketProtocol::CloseCodeNormal);
    // Five chunks were handed to the link: one before open, three during the conversation and one
    // after the end. Just the middle three may reach the service.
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
    // Nothing has been awaited since open returned, so the socket isn't up yet. The link then has
    // to produce the final event itself, without a duration, and no upgrade may reach the service.
    made->end();
    EXPECT_EQ(drain(*stream), std::vector<DiveEvent>{DiveEvent::ended("learner", std::nullopt)});
    EXPECT_TRUE(service->dive.upgrades.empty());
}

// The learner ends the conversation while its upgrade waits on a service that never answers: that
// is the learner's end, not a connection failure, and nothing says the service could not be reached.
TEST_F(DiveLinkTest, EndedWhileTheUpgradeWaitsIsTheLearnersEnd) {
    // Sends the log to this test's folder so that it can be read back below.
    Diag::setDirectoryOverride(folder.path());
    // The connection is made at TCP level, but nothing reads or answers the request, so the
    // upgrade stays pending.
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
    // Cancelling after the end must neither add a second final event nor turn the learner's end
    // into a lost connection.
    made->cancel();
    EXPECT_EQ(drain(*stream), std::vector<DiveEvent>{DiveEvent::ended("learner", std::nullopt)});
    std::ifstream file(folder.path() / "diagnostics.log");
    const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Diag::setDirectoryOverride(std::nullopt);
    EXPECT_EQ(log.find("couldn't connect"), std::string::npos) << log;
}

// Whatever a service does once it has the socket, the conversation ends, with a failure that says why,
// and what the client takes in stays bounded.
TEST_F(DiveLinkTest, AHostileServiceEndsTheConversationWithItsFailure) {
    using Way = HostileDive::Way;
    const std::string noAnswer = "Veruduva didn't answer. Try again in a moment.";
    const std::string silent = "Veruduva stopped answering, so the conversation ended.";
    const std::string tooMuch = "Veruduva sent more than a conversation can take, so it was stopped.";
    struct Case {
        const char* name;
        Way way;
        // The limit is short where running into it is the expected result. The floods get 20
        // seconds, so that the amount received stops them and not a timeout.
        std::chrono::milliseconds limit; // for the first word and for silence
        std::string failure;
    };
    for (const Case& c : std::vector<Case>{
             {"never answers", Way::silent, std::chrono::milliseconds(300), noAnswer},
             {"only binary frames", Way::binaryOnly, std::chrono::milliseconds(300), noAnswer},
             {"a 3 MB frame, then nothing", Way::bigFrameThenNothing, std::chrono::milliseconds(300), silent},
             {"3 MiB deltas as fast as it can", Way::textFlood, std::chrono::seconds(20), tooMuch},
             {"voice faster than it plays", Way::voiceFlood, std::chrono::seconds(20), tooMuch},
             {"pings, never reading the answers", Way::pingFlood, std::chrono::seconds(20), tooMuch},
         }) {
        // Declared before the link, so it is destroyed after it: the service keeps its socket
        // until the client's side has gone.
        HostileDive hostile(c.way);
        keychain = Keychain::Read::found("stand-in-token");
        auto made = std::make_shared<ProxyDiveLink>(std::make_shared<VeruduvaClient>(
            hostile.base(), true, ServiceTransport::shared(), std::nullopt, [this] { return keychain; }));
        made->firstWordTimeout = made->silenceTimeout = c.limit;
        auto stream = made->open(llama(), std::nullopt, TeacherLanguage::en, std::nullopt);
        std::vector<DiveEvent> events;
        int64_t text = 0;
        while (auto event = await(stream->next())) {
            // Counted before the event is moved from. Audio events are then dropped, so the test
            // doesn't hoard the voice flood itself.
            text += int64_t(event->text.size());
            if (event->kind != Kind::teacherAudio) events.push_back(std::move(*event));
        }
        ASSERT_FALSE(events.empty()) << c.name;
        EXPECT_EQ(events.back(), DiveEvent::failed(c.failure, std::nullopt)) << c.name;
        // The sum includes the failure's own message, which is carried in the same text field; the
        // extra 1000 leaves room for it.
        EXPECT_LE(text, DiveProtocol::maxConversationText + 1000) << c.name;
    }
}

TEST_F(DiveLinkTest, RefusalsAndUnreachableService) {
    Diag::setDirectoryOverride(folder.path()); // this test's own log
    struct Case {
        const char* name;
        std::deque<int> refusals;
        std::vector<Kind> events;
        std::string failure;
        // Upgrades expected at the service. A 401 is tried once more, so one or two of them both
        // give 2, while a 503 is final and gives 1.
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
        // Reads just as many events as the case expects, because an accepted conversation stays
        // open and draining it here would wait for an end that doesn't come.
        std::vector<DiveEvent> events;
        while (events.size() < c.events.size()) events.push_back(*await(stream->next()));
        EXPECT_EQ(kinds(events), c.events) << c.name;
        if (!c.failure.empty()) {
            EXPECT_EQ(events.back().text, c.failure) << c.name;
        }
        EXPECT_EQ(service->dive.upgrades.size(), c.upgrades) << c.name;
        // Ends the conversation that was accepted after one 401, so the drain can finish before
        // the next case resets the counters.
        made->cancel();
        drain(*stream);
    }
    // No service at all on that port any more.
    auto made = link();
    // The link is made while the service still exists; the service goes away before open, so the
    // attempt to connect fails.
    service.reset();
    auto stream = made->open(llama(), std::nullopt, TeacherLanguage::en, std::nullopt);
    EXPECT_EQ(drain(*stream), std::vector<DiveEvent>{DiveEvent::failed(
                                  "Couldn't reach Veruduva. Check the connection and try again.", std::nullopt)});

    // The refusals are logged; the bearer token never is.
    std::ifstream file(folder.path() / "diagnostics.log");
    const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Restored before the checks, so later tests don't log into this folder.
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
    // The 42 seconds belong to the service's own "ended" message; where the link supplies the
    // final event, the duration is empty.
    for (const Case& c : std::vector<Case>{
             {"the service ends it", [](auto& s) { s.endsWith = "limit"; }, false, DiveEvent::ended("limit", 42)},
             {"closed mid-turn", [](auto& s) { s.closeMidTurn = true; }, false, DiveEvent::ended("connection", {})},
             {"oversized message", [](auto& s) { s.oversized = true; }, false,
              DiveEvent::failed("Veruduva sent more than a conversation can take, so it was stopped.", {})},
             {"cancelled", [](auto&) {}, true, DiveEvent::ended("connection", {})},
         }) {
        // Starts from a blank script, so a setting from the previous case can't leak into this
        // one. It is filled in before the link opens.
        service->dive.script = {};
        c.script(service->dive.script);
        auto made = link();
        auto stream = made->open(llama(), std::nullopt, TeacherLanguage::en, std::nullopt);
        EXPECT_EQ(await(stream->next())->kind, Kind::ready) << c.name;
        // Cancelled after "ready" has been read, so this ends a running conversation and not a
        // pending connection.
        if (c.cancel) made->cancel();
        std::vector<DiveEvent> events = drain(*stream);
        ASSERT_FALSE(events.empty()) << c.name;
        EXPECT_EQ(events.back(), c.last) << c.name;
        // Checking the last event alone would miss an earlier final one, for instance a failure
        // followed by the socket's close, so finals are counted over the whole stream.
        EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const DiveEvent& e) { return e.isFinal(); }), 1)
            << c.name;
        made->end(); // after the end: nothing is sent
    }
}

} // namespace
} // namespace vellorin::test
