// What a live self-test needs of this device before it talks to the tutor
// service: an address and a token. Each test's header shows the address, and a
// device without one or the other is told what is missing and how to set it
// before anything is sent.
#pragma once

#include <QUrl>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>

namespace vellorin {
class VeruduvaClient;
}

namespace vellorin::CLI {

// The address as a header shows it: without its password, or what to set when there is none.
std::string shownAddress(const QUrl& base);

// What this device lacks to reach the service, and how to set it; none when it has an address and a token.
std::optional<std::string> serviceSetupProblem(const QUrl& base);

// Throws a runtime error with serviceSetupProblem's text when there is one.
void requireServiceSetUp(const QUrl& base);

// A client of the service at `base` that has obtained its session, holding the
// token in memory only; throws as requireServiceSetUp does before anything is sent.
QCoro::Task<std::shared_ptr<VeruduvaClient>> sessionClient(QUrl base);

} // namespace vellorin::CLI
