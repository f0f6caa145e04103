// The walk's service over the tutor service client: grading through the
// client's grade operation and the walk's grading rule, close reports through
// the client's queue, and the client's failures sorted into passing ones.
#pragma once

#include "live/client/VeruduvaClient.hpp"
#include "live/walk/WalkService.hpp"

#include <memory>

namespace vellorin {

class ClientWalkService : public WalkService {
public:
    explicit ClientWalkService(std::shared_ptr<VeruduvaClient> client) : client(std::move(client)) {}

    QCoro::Task<GradeOutcome> grade(GradeRequest request) override;
    QCoro::Task<> closeWalkSession(Close report) override;
    // Offline, a service status of 500 or more, or a network error of the transport.
    bool isMomentary(std::exception_ptr error) const override;

    static VeruduvaClient::WalkSessionClose sessionClose(const Close& report);

    const std::shared_ptr<VeruduvaClient> client;
};

} // namespace vellorin
