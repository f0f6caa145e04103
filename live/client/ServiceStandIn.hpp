// The tutor service of the walk self-tests, answered in-process.
//
// ServiceStandIn is a transport that hands every request to the script
// installed for its host: a test installs a script for a fake host under
// ".invalid" and gets a transport that only reaches scripts. ScriptedService
// is the usual script: the routes a walk uses, a small plan of injected
// failures, and a record of what it was sent. Replies share the loopback
// stand-in's form (TutorStandIn): one reply type, one refusal body, one way of
// delivering a reply to the client.
#pragma once

#include "live/client/TutorStandIn.hpp"
#include "live/client/VeruduvaClient.hpp"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vellorin {

class ServiceStandIn : public ServiceTransport {
public:
    struct Asked {
        QString path; // percent-decoded, without the query
        QByteArray body;
    };
    using Reply = TutorStandIn::Scripted;
    // Never fails: every request gets a reply.
    using Script = std::function<QCoro::Task<Reply>(Asked)>;

    // Stores `script` under `host` (replacing an earlier one; scripts last as
    // long as the process) and returns a transport that sends every request
    // to the script of the request's host. A host without a script answers 599.
    static std::shared_ptr<ServiceTransport> session(const QString& host, Script script);

    QCoro::Task<ServiceResponse> send(ServiceRequest request) override;

    static Reply refusal(int status, const std::string& code, const std::string& message) {
        Reply reply = TutorStandIn::refusal(status, code, message);
        reply.headers.clear();
        return reply;
    }
};

class ScriptedService {
public:
    struct VerdictFailure {
        int nth = 0; // counting grading requests from 1
        int status = 0;
        std::string code;
        std::string message;
    };
    struct Plan {
        std::optional<VerdictFailure> verdictFails;
        std::set<std::string> linesUnsaid; // spoken lines (not questions) that are refused
    };

    explicit ScriptedService(Plan plan = {}) : plan(std::move(plan)) {}

    // One reply; callers hold `lock` around it.
    ServiceStandIn::Reply reply(const ServiceStandIn::Asked& asked);

    // The usual script: the reply under the service's lock.
    static ServiceStandIn::Script script(std::shared_ptr<ScriptedService> service);
    // A fresh host under ".invalid", different on every call in this process.
    static QString freshHost();
    // The self-tests' client of a scripted host: not persisted, no walk-failure
    // folder; its token is a placeholder the scripted service never looks at.
    static std::shared_ptr<VeruduvaClient> testClient(const QString& host, std::shared_ptr<ServiceTransport> session);
    // A service on a fresh host with its test client, in one step.
    static std::pair<std::shared_ptr<ScriptedService>, std::shared_ptr<VeruduvaClient>> started(Plan plan = {});

    // Fake clips: "ID3 question — " or "ID3 line — ", 1,024 spaces, the text.
    static QByteArray question(const std::string& text);
    static QByteArray line(const std::string& text);
    static constexpr const char* voiceFingerprint = "scripted-voice|fr";

    std::mutex lock;
    const Plan plan;
    int verdictCount = 0;
    std::vector<nlohmann::json> closedWalkBodies;
};

} // namespace vellorin
