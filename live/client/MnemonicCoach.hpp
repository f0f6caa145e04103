// What the memory-hook panel says when asking for a hook fails: an error
// with words of its own is shown in those words; anything else (a connection
// that never answered) is said to be one, in the teacher language.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace vellorin {

// An error whose text is written for the learner, shown as it stands.
struct LocalizedError {
    virtual ~LocalizedError() = default;
    virtual std::string localizedDescription() const = 0;
};

struct MnemonicCoach {
    // The coach refuses to send a card; `why` is shown unchanged.
    struct Unwritable : std::runtime_error {
        explicit Unwritable(std::string why) : std::runtime_error(why), why(std::move(why)) {}
        std::string why;
    };

    // The panel's message for a failed request, in the current teacher language.
    static std::string explain(std::exception_ptr error);
};

} // namespace vellorin
