// A hostile service on 127.0.0.1: every request is answered 200 with a
// chunked body that never ends, written as fast as the connection takes it.
// It runs on a thread of its own, so it keeps writing while the client's
// thread is busy, as a service on another machine would.
#pragma once

#include <QThread>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore>

namespace vellorin::test {

class LoopbackFlood : QThread {
public:
    LoopbackFlood();
    ~LoopbackFlood() override;

    // http://127.0.0.1:<port>/
    QUrl base() const { return baseURL; }
    // Bytes the connections have taken so far.
    int64_t sent() const { return written->load(); }

protected:
    void run() override;

private:
    QUrl baseURL;
    quint16 port = 0;
    std::binary_semaphore listening{0};
    std::shared_ptr<std::atomic<int64_t>> written = std::make_shared<std::atomic<int64_t>>(0);
};

} // namespace vellorin::test
