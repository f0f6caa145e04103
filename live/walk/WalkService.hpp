// What a walk asks of the tutor service: one grade per answer and one close
// report per walk, with the classification of the service's failures. The
// service client answers it in the application; tests script it.
#pragma once

#include "core/walk/TutorRules.hpp"
#include "core/walk/WalkCloseCounts.hpp"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace vellorin {

// The step a walk is in, named in its close report when it fails there.
// In the order of the service client's WalkFailure::Step, which it maps onto.
enum class WalkStep { setup, audio, preflight, microphone, question, listen, grade, save };

class WalkService {
public:
    struct GradeRequest {
        std::string front;  // the card's spoken question
        std::string back;   // its expected answer
        std::string asked;  // the wording actually asked
        std::string transcript;
        std::optional<double> onsetSeconds;
        std::string language; // the teacher language code
        std::string cardLanguage;
        std::optional<std::string> answerLanguage; // only when not the question's language
        std::string walkSession;
    };

    // The close report of one walk (the service client's WalkSessionClose).
    struct Close : WalkCloseCounts {
        // The failure that ended the walk: the step and the error.
        std::optional<WalkStep> failureStep;
        std::exception_ptr failureError;
        int64_t endedAtMs = 0;
    };

    virtual ~WalkService() = default;
    // The reply graded by the walk's rule (TutorRules::gradeOutcome).
    virtual QCoro::Task<GradeOutcome> grade(GradeRequest request) = 0;
    // Never throws; a failed walk's report is kept and resent by the service's rules.
    virtual QCoro::Task<> closeWalkSession(Close report) = 0;
    // A passing failure: offline, a status above 499, a network error.
    virtual bool isMomentary(std::exception_ptr error) const = 0;
};

} // namespace vellorin
