// The report that closes a walk session at the tutor service, kept on disk
// until the service has it, and the classification of the error that ended
// the walk.
#pragma once

#include "core/walk/WalkCloseCounts.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vellorin {

struct WalkFailure {
    enum class Step { setup, audio, preflight, microphone, question, listen, grade, save };
    static std::string_view rawValue(Step step);
    static std::optional<Step> stepFromRawValue(std::string_view raw);

    Step step = Step::setup;
    std::string code;              // a snake_case classification
    std::optional<int64_t> number; // an HTTP status, error code or OS status

    // Classifies the error that stopped a walk at `step`.
    WalkFailure(Step step, std::exception_ptr error);
    WalkFailure(Step step, std::string code, std::optional<int64_t> number)
        : step(step), code(std::move(code)), number(number) {}
    friend bool operator==(const WalkFailure&, const WalkFailure&) = default;
};

struct WalkSessionClose : WalkCloseCounts {
    std::optional<WalkFailure> failure;
    std::optional<int64_t> endedAtMs;
    friend bool operator==(const WalkSessionClose&, const WalkSessionClose&) = default;

    // The saved form (keys by name); decode throws JsonReadError.
    std::string encoded() const;
    static WalkSessionClose decoded(std::string_view json);
};

} // namespace vellorin
