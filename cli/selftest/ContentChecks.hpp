// `vellorin contenttest`: proves, one property a line, that cards can be
// written, edited, illustrated, corrected and retired and decks created,
// configured, renamed and deleted, through the operations the card editor,
// the CSV importer and the agent command line use.
//
// The learner's collection file is only read. Every content line, review
// line, picture and shared-folder file goes into a throw-away sandbox in the
// temporary folder ("vellorin-contenttest-" + 8 hexadecimal letters), which
// goes on every exit, an interrupt included; the teacher language, the
// diagnostics folder, the shared folder and the user-media folder are pointed
// into it for the run and put back.
#pragma once

#include "cli/selftest/ContentSubjects.hpp"
#include "core/content/ContentRecord.hpp"
#include "core/store/Store.hpp"

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace vellorin::CLI {

// Appends each record as one line to the sandbox's content log, in order;
// the first failure stops it, the lines before it stay written.
using ContentWrite = std::function<void(const std::vector<ContentRecord>&)>;
// A fresh Store loaded through the sandbox's sync manager.
using ContentReload = std::function<Store()>;

// Throws TestFailure for the first broken property, or the error that
// stopped the run.
void contentTest(std::ostream& out);
// The same over `subjects`, which a test replaces one at a time.
void contentTest(std::ostream& out, const ContentSubjects& subjects);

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

// Rows 19 to 26: a picture attached, seen by memory hooks, put on the card,
// left alone by the phone pack, removed, and pulled back from another device.
// Sets the user-media override to `media`; the caller clears it.
void pictureChecks(Store& store, const WrittenCard& card, const ContentWrite& write, const ContentReload& reload,
                   SyncManager& sync, const std::filesystem::path& media, const std::filesystem::path& cloud,
                   std::ostream& out, const ContentSubjects& subjects = {});

} // namespace vellorin::CLI
