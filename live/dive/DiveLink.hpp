// The conversation link: the one object that talks to the teacher during a
// conversation. `ProxyDiveLink` is a WebSocket to the tutor service.
//
// States: created -> opened (stream made, connecting in the background) ->
// connected (socket recorded, "dive.start" sent, receiving) -> finished (the
// one final event delivered, stream ended). end() and cancel() only set the
// cancelled flag and act on the socket; the link finishes through the
// receiving or the connecting. The lock guards the socket, the stream and the
// two flags, and is never held while sending, logging or handing on events.
#pragma once

#include "live/dive/DiveEventStream.hpp"
#include "live/dive/DiveProtocol.hpp"

#include <QPointer>
#include <QWebSocket>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace vellorin {

class VeruduvaClient;
struct TeacherLanguage;

class DiveLink {
public:
    virtual ~DiveLink() = default;
    // Returns at once the stream of events; called once per link.
    virtual std::shared_ptr<DiveEventStream> open(DiveCard card, std::optional<QByteArray> image,
                                                  TeacherLanguage language, std::optional<DiveWalk> walk) = 0;
    // One microphone chunk; any thread; dropped before the socket exists and after the end.
    virtual void send(QByteArray audio) = 0;
    // Asks the service to close the conversation.
    virtual void end() = 0;
    // Drops the connection at once.
    virtual void cancel() = 0;
};

class ProxyDiveLink final : public DiveLink, public std::enable_shared_from_this<ProxyDiveLink> {
public:
    explicit ProxyDiveLink(std::shared_ptr<VeruduvaClient> client);
    ~ProxyDiveLink() override;

    std::shared_ptr<DiveEventStream> open(DiveCard card, std::optional<QByteArray> image, TeacherLanguage language,
                                          std::optional<DiveWalk> walk) override;
    void send(QByteArray audio) override;
    void end() override;
    void cancel() override;

    static std::optional<DiveEvent> parse(std::string_view text) { return DiveProtocol::parse(text); }
    // The HTTP status named by a refused upgrade's error text; 0 when none.
    static int refusedStatus(const QString& errorText);

    // How long the upgrade may take.
    std::chrono::milliseconds upgradeTimeout{30000};
    // How long the service may take to answer "dive.start", and then stay silent.
    std::chrono::milliseconds firstWordTimeout{30000};
    std::chrono::milliseconds silenceTimeout{120000};

private:
    using Socket = std::shared_ptr<QWebSocket>;
    QCoro::Task<> connect(DiveCard card, std::optional<QByteArray> image, TeacherLanguage language,
                          std::optional<DiveWalk> walk);
    void receive(Socket socket);
    void deliver(DiveEvent event, bool last);
    // Ends the conversation with this failure and closes the socket.
    void stop(QWebSocket* socket, std::string message);
    static void sendOn(const Socket& socket, QByteArray bytes, bool text);

    std::shared_ptr<VeruduvaClient> client;
    std::mutex lock;
    Socket task;
    std::shared_ptr<DiveEventStream> continuation;
    bool finished = false;
    bool cancelled = false;
};

} // namespace vellorin
