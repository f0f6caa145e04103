/*
 * Translates between the walk and the tutor service client. grade() sends the answer and lets
 * TutorRules turn the reply into an outcome; closeWalkSession() sends what sessionClose() has
 * converted. Both hold their own reference to the client while they wait.
 */
#include "live/walk/ClientWalkService.hpp"

#include "live/client/ServiceTransport.hpp"

namespace vellorin {

QCoro::Task<GradeOutcome> ClientWalkService::grade(GradeRequest request) {
    auto held = client;
    std::optional<std::string> session;
    // An empty session reference is sent as no session at all.
    if (!request.walkSession.empty()) session = request.walkSession;
    VeruduvaClient::GradeReply reply =
        co_await held->grade(request.front, request.back, request.asked, request.transcript, request.onsetSeconds,
                             request.language, request.cardLanguage, request.answerLanguage, session);
    co_return TutorRules::gradeOutcome(reply.contentVerdict, reply.spokenFeedback, reply.enrichment,
                                       reply.confidence, request.onsetSeconds);
}

VeruduvaClient::WalkSessionClose ClientWalkService::sessionClose(const Close& report) {
    VeruduvaClient::WalkSessionClose close;
    // Copies the counts that both report types inherit; the other fields are carried over by hand
    // below. The failure step is cast by number, so both Step enums must keep the same order.
    static_cast<WalkCloseCounts&>(close) = report;
    if (report.failureStep)
        close.failure = VeruduvaClient::WalkFailure(
            static_cast<VeruduvaClient::WalkFailure::Step>(static_cast<int>(*report.failureStep)),
            report.failureError);
    close.endedAtMs = report.endedAtMs;
    return close;
}

QCoro::Task<> ClientWalkService::closeWalkSession(Close report) {
    auto held = client;
    co_await held->closeWalkSession(sessionClose(report));
}

bool ClientWalkService::isMomentary(std::exception_ptr error) const {
    try {
        std::rethrow_exception(error);
    } catch (const VeruduvaClient::Failure& failure) {
        // A 503 is therefore passing, a 404 is not.
        if (failure.kind == VeruduvaClient::Failure::Kind::offline) return true;
        return failure.kind == VeruduvaClient::Failure::Kind::service && failure.status >= 500;
    } catch (const TransportError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace vellorin
