// The scripted harness of the walk self-tests: a real walk tutor over the
// sandbox's collection, with a test client of a scripted service, scripted
// (or the test's own) ears, silent audio and the sandbox recorder, run to its
// end; what it said and recorded read back; and small fixture decks of four
// due cards written into the sandbox collection.
#pragma once

#include "core/collection/ReviewLogEntry.hpp"
#include "core/content/ContentRecord.hpp"
#include "core/log/SyncConfig.hpp"
#include "core/store/Store.hpp"
#include "live/client/VeruduvaClient.hpp"
#include "live/walk/ScriptedWalk.hpp"
#include "live/walk/TutorEngine.hpp"

#include <QByteArray>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellorin::CLI {

struct Walked {
    TutorEngine::Phase phase;
    std::optional<std::string> notice;
    std::vector<BundleCard> queue;
    std::vector<ReviewLogEntry> reviews;
    std::vector<QByteArray> played;
    int listens = 0;
    std::vector<ScriptedEars::AnswerWindow> answerWindows;
    int earsMade = 0;
    std::filesystem::path cache;

    // One label per played clip: "question N", a fixed line's label ("stop",
    // "send-off", "stumble", "unheard", "keep") in the current teacher
    // language, "verdict" for any other line, else "something else".
    std::vector<std::string> said() const;
    // Per review, the 1-based place of its card in `queue`; 0 when absent.
    std::vector<int> reviewed() const;
};

// Runs one walk on `deck` to its end (stopping it after three minutes).
QCoro::Task<Walked> walk(std::string deck, std::vector<BundleCard> queue, std::shared_ptr<VeruduvaClient> client,
                         std::vector<std::string> answers, std::filesystem::path support, SyncManager& sync,
                         std::optional<TutorEngine::Dives> dives, TutorEngine::EarsFactory through = {});

// Writes four due fixture cards per deck, each with one review, and returns
// each deck's walk queue. Throws TestFailure when the collection cannot hold them.
std::map<std::string, std::vector<BundleCard>> walkDecks(const std::vector<std::string>& decks, SyncManager& sync,
                                                         const SyncConfig& config);

// The service a real walk gets — the walk's own preparer over `folder` and the
// mnemonics of `sync`, grading through `client` — with `ears` as its ears.
TutorEngine::ServiceFactory walkService(std::shared_ptr<VeruduvaClient> client, std::filesystem::path folder,
                                        SyncManager& sync, TutorEngine::EarsFactory ears);

// The content line that creates card `cardID` of note `noteID`.
ContentRecord cardCreation(double at, int64_t cardID, int64_t noteID, const std::string& deck, int64_t notetypeID,
                           int64_t ord, const FieldMap& fields);

// The expected answer of fixture card `index` (0 to 3) of every deck.
std::string fixtureAnswer(int index);

// A phase as the self-tests print it: finished(reviewed: 2), failed("...").
std::string printed(const TutorEngine::Phase& phase);

} // namespace vellorin::CLI
