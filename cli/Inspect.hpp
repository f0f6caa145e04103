// Inspection commands for bringing the system up from a terminal: `due`
// lists the voice due queue with each card's probability of recall, `render`
// prints the two HTML pages of one card, `mnemonic CID context` the context
// the memory-hook coach sends for a card.
//
// They only read: they load the collection the application would load (the
// process-wide sync manager, no observer), call no service and write no file.
// A load failure is thrown to the dispatcher. The printing halves take a
// loaded Store and the time, so that they are exact in tests.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {

struct Store;
struct MnemonicStore;
struct BackupState;

namespace CLI {

// Loads the collection and prints its due queue at the system clock's time.
void due(std::ostream& out);
// The due lines of a loaded collection at `now` (Unix seconds): the count of
// voice-eligible cards due with no learn-ahead, then at most five cards.
void printDue(const Store& store, double now, std::ostream& out);

// Loads the collection and prints the front and back pages of the card that
// `words` (the words after "render") name.
void render(const std::vector<std::string>& words, std::ostream& out);
// The card of `cardWord` when it reads as a card id, else the first reviewed
// image-occlusion card; "card not found" and false when there is none (the
// command then ends with status 1).
bool printRender(const Store& store, const std::optional<std::string>& cardWord, std::ostream& out);

// Runs one push of the process-wide sync manager and prints its outcome;
// the process ends with status 1 when the state is not healthy.
void backup(std::ostream& out);
// "backed up N reviews -> FOLDER" (or "nowhere"), then "healthy: true|false"
// with " — " and the message when the state carries one.
void printBackup(const BackupState& state, std::ostream& out);

// Loads the collection and the hooks of all devices and prints, as one line
// of JSON, what the memory-hook coach would tell the tutor service about the
// card; `another` adds every hook written for it to the avoid list.
void mnemonicContext(int64_t cardID, bool another, std::ostream& out);
// The same over a loaded collection and hooks. Throws TestFailure ("card not
// found") for an id the collection does not hold.
void printMnemonicContext(const Store& store, const MnemonicStore& hooks, int64_t cardID, bool another,
                          std::ostream& out);

} // namespace CLI
} // namespace vellorin
