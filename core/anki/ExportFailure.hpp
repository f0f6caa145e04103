// The error of every step of an Anki export. Its text (English only) is also
// what the learner is shown.
#pragma once

#include <stdexcept>
#include <string>

namespace vellorin {

struct ExportFailure : std::runtime_error {
    explicit ExportFailure(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

} // namespace vellorin
