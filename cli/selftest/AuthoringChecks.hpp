// The content self-test's authoring rows: a card written, rendered, hinted,
// corrected and replayed, cloze cards, delete and restore, a peer's card,
// deck limits, deck administration and duplicates.
#pragma once

#include "cli/selftest/ContentRows.hpp"
#include "cli/selftest/ContentSubjects.hpp"
#include "core/store/Store.hpp"

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

namespace vellorin::CLI {

// What the authoring rows hand to the picture rows.
struct WrittenCard {
    int64_t id = 0;
    std::string deck;                 // the deck under test
    Store::CreatableNotetype basic;   // the Basic note type
    double now = 0;                   // the run's start
};

// Rows 1 to 18: a card written, rendered, hinted, corrected and replayed;
// cloze cards; delete and restore; a peer's card; deck limits; deck
// administration; duplicates. Leaves `store` reloaded.
WrittenCard authoringChecks(Store& store, const ContentWrite& write, const ContentReload& reload,
                            const std::filesystem::path& contentLog, const std::filesystem::path& localLog,
                            const std::filesystem::path& cloud, std::ostream& out,
                            const ContentSubjects& subjects = {});

} // namespace vellorin::CLI
