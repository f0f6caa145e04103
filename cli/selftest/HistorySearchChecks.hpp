// The content self-test's family of History searches: what the learner
// types finds past reviews through markup, accents, ligatures, punctuation
// and entities, by the card, the question asked and the answer heard; a
// correction is one row and shows at once; a search of 20,000 reviews stays
// under 50 ms.
#pragma once

#include <filesystem>
#include <ostream>

namespace vellorin::CLI {

// Writes its own collection's logs under `root` ("support", "cloud") over the
// learner's bundle, prints one line per group on `out` and throws
// TestFailure at the first broken property. Needs the live application's
// event loop; leaves the teacher language overridden to English.
void historySearchChecks(const std::filesystem::path& root, std::ostream& out);

} // namespace vellorin::CLI
