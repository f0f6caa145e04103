// The one road by which the tutor service client reaches the service.
//
// A request goes out as one value and comes back as one value; the client
// never sees the network library. The real road is Qt Network, one access
// manager per thread shared by every client on that thread; the walk
// self-tests put an in-process scripted service in its place. A transport
// never follows a redirect (a bearer token must not travel to another
// address), reads at most `maxBodyBytes` of a body, and gives up once the
// request's time-out has passed since it went out, however the bytes arrive.
#pragma once

#include <QByteArray>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vellorin {

struct ServiceRequest {
    enum class Method { get, post };
    Method method = Method::get;
    QUrl url;
    std::vector<std::pair<QByteArray, QByteArray>> headers; // in the order they are set
    QByteArray body;
    std::chrono::milliseconds timeout{60000};
    int64_t maxBodyBytes = 32LL * 1024 * 1024;

    // The first value of a header (names compared without letter case).
    std::optional<QByteArray> header(const QByteArray& name) const;
    void setHeader(QByteArray name, QByteArray value);
};

struct ServiceResponse {
    // 0 when the answer was not an HTTP response.
    int status = 0;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The body was cut at the request's cap (announced or streamed over it).
    bool overCap = false;

    std::optional<QByteArray> header(const QByteArray& name) const;
};

// The request got no answer: refused connection, unknown host, time-out,
// cancellation. `code` is the network library's error number when it has one.
struct TransportError : std::runtime_error {
    TransportError(const std::string& description, std::optional<int> code)
        : std::runtime_error(description), code(code) {}
    std::optional<int> code;

    // The network library's number for a request that ran out of time.
    static constexpr int timeoutCode = 4;
    static TransportError timeout() { return TransportError("The request timed out.", timeoutCode); }
    bool timedOut() const { return code == timeoutCode; }
};

class ServiceTransport {
public:
    virtual ~ServiceTransport() = default;
    // Throws TransportError when no answer came.
    virtual QCoro::Task<ServiceResponse> send(ServiceRequest request) = 0;

    // Qt Network for the calling thread, made on first use.
    static std::shared_ptr<ServiceTransport> shared();
};

} // namespace vellorin
