// A stand-in for the tutor service: plausible replies to every operation of
// the client, computed in-process.
//
// It serves two roads: as a ServiceTransport it replaces the network for the
// self-tests' scripted service; behind a loopback HTTP server (the tests'
// stand-in) it answers real HTTP requests. Grading compares the transcript
// with the expected answer after folding case, accents and punctuation;
// speech is espeak-ng's audio (a short tone when espeak-ng is missing);
// every operation but card generation and the funnel needs the bearer token
// it was given, else it answers 401 (the readiness endpoint needs none and
// declares a ready production service). Scripted replies, queued per path, stand
// in for failures: a status with any body, a delay, a dropped connection.
#pragma once

#include "core/media/WebCardImage.hpp"
#include "live/client/ServiceTransport.hpp"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {

class TutorStandIn : public ServiceTransport {
public:
    struct Scripted {
        int status = 200;
        QByteArray body;
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        std::chrono::milliseconds delay{0};
        bool dropConnection = false; // no answer at all
    };

    explicit TutorStandIn(std::string acceptedToken = "stand-in-token");

    // The token the service accepts from now on.
    void acceptToken(std::string token) { accepted = std::move(token); }
    const std::string& acceptedToken() const { return accepted; }
    // The next request to `path` (no query) gets `reply` instead of the usual one.
    void script(const QString& path, Scripted reply);
    // The picture the image operation proposes (none: it finds nothing).
    void proposeImage(std::optional<WebCardImage> image) { proposed = std::move(image); }

    // A grade as the stand-in replies it; `grading` may change it, knowing the
    // card's answer and what was said, to grade as a real tutor would.
    struct Grade {
        std::string verdict;
        std::string feedback;
        std::optional<std::string> enrichment;
        double confidence = 0;
    };
    std::function<void(const std::string& back, const std::string& transcript, Grade&)> grading;
    // Speech replies as MP3: the audio behind an ID3 tag, as the service sends it.
    bool speaksMP3 = false;

    // Called with every request as it arrives, before it is answered.
    std::function<void(const ServiceRequest&)> onRequest;

    // Every request received, in order.
    const std::vector<ServiceRequest>& received() const { return requests; }
    void clearReceived() { requests.clear(); }

    // The reply to one request, the scripted one when one is queued. The delay
    // of a scripted reply is left to the caller; a dropped connection is a
    // reply with `dropConnection` set.
    QCoro::Task<Scripted> reply(ServiceRequest request);

    // In-process road: applies the delay, turns a dropped connection into a
    // TransportError.
    QCoro::Task<ServiceResponse> send(ServiceRequest request) override;

    // The stand-in's grading rule: "correct", "partial" or "wrong".
    static std::string verdictFor(const std::string& expected, const std::string& transcript);
    // Audio of `text` as a WAV file.
    static QCoro::Task<QByteArray> speech(QString text, QString language);

    // The service's refusal: `status` with {"error": {code, message, requestId}}.
    static Scripted refusal(int status, const std::string& code, const std::string& message);
    // A reply as the client receives it in-process: the delay waited (a time-out
    // when it outlasts the request's), a dropped connection thrown as a
    // TransportError, the body cut at the request's cap.
    static QCoro::Task<ServiceResponse> deliver(Scripted reply, std::chrono::milliseconds timeout, int64_t cap);

private:
    Scripted answer(const ServiceRequest& request, const QString& path);

    std::string accepted;
    std::map<QString, std::deque<Scripted>> scripted;
    std::optional<WebCardImage> proposed;
    std::vector<ServiceRequest> requests;
};

} // namespace vellorin
