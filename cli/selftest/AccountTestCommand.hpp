// accounttest: proves against the tutor service at the configured address
// that it is the production deployment and ready, that a client made for the
// test alone gets every tutor feature the walk and the card tools rely on,
// that a caller without a session is refused, and that running the test left
// the stored credentials as it found them.
//
// A live test: no sandbox, nothing written, one check line per property;
// broken properties are counted and the run goes on to its end, while
// anything thrown on the way (a refused request, a reply that cannot be read,
// no connection) ends it at once.
#pragma once

#include "cli/command/Command.hpp"

#include <QByteArray>
#include <ostream>
#include <string>
#include <vector>

namespace vellorin::CLI {

// The reply of the service's readiness endpoint; every key is required.
struct Readiness {
    bool ready = false;
    std::string service;
    std::string environment; // "production" for the real service
    std::vector<std::string> problems;

    // Throws std::runtime_error naming what could not be read.
    static Readiness decoded(const QByteArray& body);
};

// The command: its words are ignored.
void accountTest(const Words& words, std::ostream& out);

} // namespace vellorin::CLI
