// "Report a problem…": the report is saved to a file first, so it is there to
// hand on without a mail program or an address; a message to the support
// address is started only when the setting "supportEmail" holds one.
#pragma once

#include <QUrl>
#include <optional>
#include <string>

namespace vellorin {

struct ProblemReport {
    // Where the report went, or why it could not be saved, in the teacher language.
    std::string notice;
    // The message to open, with an address only.
    std::optional<QUrl> message;
};

// Saves the report beside the diagnostics log.
ProblemReport fileProblemReport();

} // namespace vellorin
