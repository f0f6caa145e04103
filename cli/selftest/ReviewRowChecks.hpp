// The content self-test's family of review rows: the end-of-walk recap and
// History build one review's row alike (picture, question asked, heard words,
// grade and facts), times and grade names read in words in English and
// French, a correction writes one line and shows on both, and an answer
// nothing was heard of or a review on screen show their heard line rightly.
#pragma once

#include "cli/selftest/ContentSubjects.hpp"

#include <filesystem>
#include <ostream>

namespace vellorin::CLI {

// Writes its own collection's logs and picture under `root` ("support",
// "cloud", "media") over the learner's bundle, prints five lines on `out` and
// throws TestFailure at the first broken property. Needs the live
// application's event loop; runs with English as the teacher language.
void reviewRowChecks(const std::filesystem::path& root, std::ostream& out, const ReviewRowSubjects& subjects = {});

} // namespace vellorin::CLI
