// tutortest's model text checks: text the AI model wrote reaches the learner
// as the model meant it — stray control characters become the no-break space
// or question mark meant, Markdown is read as words — and a stored rephrasing
// is read, asked, spoken, written anew, logged and exported that way.
#pragma once

#include "core/collection/ReviewBundle.hpp"
#include "core/sync/SyncManager.hpp"

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace vellorin::CLI {

using TextRepair = std::function<std::string(std::string_view)>;

// `clean` and `words` repair the model's text (tests hand in broken ones).
QCoro::Task<> modelTextChecks(std::ostream& out, std::filesystem::path root, BundleCard card, SyncManager& sync,
                              TextRepair clean = {}, TextRepair words = {});

} // namespace vellorin::CLI
