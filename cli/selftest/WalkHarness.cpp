/*
 * Builds four-card decks in the sandbox's collection and runs a tutor over them with scripted ears
 * and silent audio. walkDecks writes the cards with one review each and returns a queue per deck;
 * walk starts an engine over the parts made by walkService and polls until it has stopped. The
 * result gathers what the engine, the recorder, the audio and the ears hold at that moment. Walked
 * reads it back by comparing clips and card ids with the queue. That queue is never given to the
 * engine, so the caller must pass the one that belongs to the deck.
 */
#include "cli/selftest/WalkHarness.hpp"

#include "cli/command/Command.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/ContentRecord.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/store/StudyQueues.hpp"
#include "core/sync/SyncManager.hpp"
#include "live/app/SandboxRecorder.hpp"
#include "live/client/ServiceStandIn.hpp"
#include "live/speech/AudioCache.hpp"
#include "live/walk/ClientTutorPreparer.hpp"
#include "live/walk/ClientWalkService.hpp"

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <ctime>

namespace vellorin::CLI {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string fixtureAnswers[] = {"Pablo Picasso", "Myron", "Homère", "Rome"};

} // namespace

std::string fixtureAnswer(int index) { return fixtureAnswers[index]; }

// Works backwards from the bytes: each clip is compared with the clips the scripted service makes
// for the queued questions, then for the fixed lines. The first match gives the label, so of two
// cards with the same question the lower number wins. Only spoken_question is compared, so a
// reworded question gets no number.
std::vector<std::string> Walked::said() const {
    const bool english = inEnglish();
    const std::pair<const char*, WalkLine> fixed[] = {{"stop", WalkLine::stop},
                                                      {"send-off", WalkLine::closingFallback},
                                                      {"stumble", WalkLine::error},
                                                      {"unheard", WalkLine::microphone},
                                                      {"keep", WalkLine::keep}};
    std::vector<std::string> labels;
    for (const QByteArray& clip : played) {
        std::string label;
        for (size_t i = 0; i < queue.size() && label.empty(); ++i) {
            if (clip == ScriptedService::question(queue[i].spoken_question)) label = "question " + std::to_string(i + 1);
        }
        for (const auto& [name, line] : fixed) {
            if (label.empty() && clip == ScriptedService::line(TutorRules::line(line, english))) label = name;
        }
        // A clip that matched nothing is a verdict when it starts with the clip of an empty line,
        // used here as the beginning that line clips share.
        if (label.empty()) label = clip.startsWith(ScriptedService::line("")) ? "verdict" : "something else";
        labels.push_back(label);
    }
    return labels;
}

// Matches by card id and stops at the first hit: with ids 7, 9 and 4 in the queue, a review of
// card 4 gives 3 and one of card 8 gives 0. A card reviewed twice appears twice, in the order of
// the reviews.
std::vector<int> Walked::reviewed() const {
    std::vector<int> places;
    for (const ReviewLogEntry& review : reviews) {
        int place = 0;
        for (size_t i = 0; i < queue.size() && !place; ++i) {
            if (queue[i].id() == review.card_id) place = int(i + 1);
        }
        places.push_back(place);
    }
    return places;
}

std::string printed(const TutorEngine::Phase& phase) {
    using Kind = TutorEngine::Phase::Kind;
    switch (phase.kind) {
    case Kind::idle: return "idle";
    case Kind::preparing: return "preparing(\"" + phase.text + "\")";
    case Kind::asking: return "asking";
    case Kind::listening: return "listening(\"" + phase.text + "\")";
    case Kind::grading: return "grading";
    case Kind::feedback: return "feedback";
    case Kind::diving: return "diving";
    case Kind::finished: return "finished(reviewed: " + std::to_string(phase.reviewed) + ")";
    case Kind::failed: return "failed(\"" + phase.text + "\")";
    }
    // A value outside the enumerators falls through the switch, and the function must still return
    // a string.
    return "idle";
}

QCoro::Task<Walked> walk(std::string deck, std::vector<BundleCard> queue, std::shared_ptr<VeruduvaClient> client,
                         std::vector<std::string> answers, fs::path support, SyncManager& sync,
                         std::optional<TutorEngine::Dives> dives, TutorEngine::EarsFactory through) {
    SandboxRecorder recorder(sync);
    auto audio = std::make_shared<SilentAudio>();
    auto ears = std::make_shared<ScriptedEars>(std::move(answers));
    // Shared because the factory that counts is handed on by value, while the total is read here
    // after the walk.
    auto earsMade = std::make_shared<int>(0);
    const fs::path folder = support / ("walk-" + deck);
    fs::create_directories(folder);
    const fs::path cacheDir = folder / "tts-cache";

    TutorEngine::ServiceFactory service =
        walkService(client, folder, sync, [ears, earsMade, through]() -> QCoro::Task<std::shared_ptr<WalkEars>> {
            ++*earsMade;
            // With `through` given, the scripted ears are never handed out, so `listens` and
            // `answerWindows` say nothing about that walk; `earsMade` still does.
            if (through) co_return co_await through();
            co_return ears;
        });
    TutorEngine::Parts parts;
    parts.supportDir = folder;
    TutorEngine engine(recorder, audio, deck, std::nullopt, dives, service, parts);
    engine.start();
    const auto start = std::chrono::steady_clock::now();
    // Each sleep suspends this coroutine, so the event loop can run the engine's own work between
    // two looks at running().
    while (engine.running()) {
        // The steady clock keeps the limit independent of changes to the system time. The engine
        // is stopped before the throw, which destroys it together with this frame.
        if (std::chrono::steady_clock::now() - start >= 180s) {
            engine.stop();
            throw TestFailure("the walk on " + deck + " was still going after three minutes");
        }
        co_await QCoro::sleepFor(20ms);
    }
    Walked walked;
    walked.phase = engine.phase();
    walked.queue = std::move(queue);
    walked.reviews = recorder.written();
    walked.played = audio->played;
    walked.listens = ears->count();
    walked.answerWindows = ears->windows();
    walked.earsMade = *earsMade;
    walked.cache = cacheDir;
    co_return walked;
}

TutorEngine::ServiceFactory walkService(std::shared_ptr<VeruduvaClient> client, fs::path folder, SyncManager& sync,
                                        TutorEngine::EarsFactory ears) {
    // The captures live in this closure and not in the coroutine's frame, and `client` and `ears`
    // are read after a co_await. The closure must therefore outlive the task it returns, and
    // `sync`, held by reference, must outlive both.
    return [client, folder, &sync, ears](const Store& store,
                                         const LanguageGuide& guide) -> QCoro::Task<TutorEngine::Service> {
        QCoro::Task<std::shared_ptr<ClientTutorPreparer>> creating = ClientTutorPreparer::create(
            Config{folder}, store, client, guide, ClientTutorPreparer::newSessionRef(), sync);
        std::shared_ptr<ClientTutorPreparer> preparer = co_await std::move(creating);
        TutorEngine::Service made;
        made.client = std::make_shared<ClientWalkService>(client);
        made.preparer = preparer;
        made.ears = ears;
        co_return made;
    };
}

ContentRecord cardCreation(double at, int64_t cardID, int64_t noteID, const std::string& deck, int64_t notetypeID,
                           int64_t ord, const FieldMap& fields) {
    ContentRecord record;
    record.ts = at;
    // Both forms of the time come from the same `at`, so they cannot disagree.
    record.iso = ContentRecord::isoText(at);
    record.kind = "card";
    record.card_id = cardID;
    record.note_id = noteID;
    record.op = "create";
    record.deck = deck;
    record.notetype_id = notetypeID;
    record.ord = ord;
    record.fields = fields;
    return record;
}

std::map<std::string, std::vector<BundleCard>> walkDecks(const std::vector<std::string>& decks, SyncManager& sync,
                                                         const SyncConfig& config) {
    std::map<std::string, std::vector<BundleCard>> queues;
    // Without decks nothing is loaded, so a collection that lacks the Basic notetype does not
    // matter then.
    if (decks.empty()) return queues;
    Store store = Store::load(sync);
    std::optional<Store::CreatableNotetype> basic;
    for (auto& notetype : store.creatableNotetypes()) {
        if (notetype.meta.name == "Basic") {
            basic = notetype;
            break;
        }
    }
    if (!basic) throw TestFailure("the collection has no Basic notetype to write a card with");
    Authoring::TakenIDs taken = Authoring::takenIDs(store.cards);
    // 2'592'000 s is 30 days. Cards and reviews are dated from this point in the past, so that
    // enough time has gone by for the cards to be due now.
    const double base = Authoring::nowSeconds() - 2'592'000;
    std::map<std::string, std::vector<int64_t>> written;
    for (size_t j = 0; j < decks.size(); ++j) {
        const std::string& deck = decks[j];
        const std::string fronts[] = {"Qui a peint Guernica — " + deck + " ?",
                                      "Quel sculpteur a fait le Discobole — " + deck + " ?",
                                      "Qui a écrit l'Odyssée — " + deck + " ?",
                                      "Quelle ville est la capitale de l'Italie — " + deck + " ?"};
        const std::string backs[] = {fixtureAnswers[0], fixtureAnswers[1], fixtureAnswers[2], fixtureAnswers[3]};
        for (int i = 0; i < 4; ++i) {
            // Card i of deck j is dated base + i + 10j: the first deck uses seconds 0 to 3, the
            // second 10 to 13, so no two notes share a time.
            const double t = base + i + 10.0 * double(j);
            // The note and its cards are minted from the same time, so each id joins `taken`
            // before the next one is asked for.
            const int64_t noteID = Authoring::mintID(taken, t);
            taken.insert(noteID);
            FieldMap fields{{"Front", fronts[i]}, {"Back", backs[i]}};
            // Basic is expected to give one card per note; the check for a queue of 4 at the end
            // fails if it gives more.
            for (int64_t ord : Authoring::ordinals(basic->meta, fields)) {
                const int64_t cardID = Authoring::mintID(taken, t);
                taken.insert(cardID);
                const ContentRecord record = cardCreation(t, cardID, noteID, deck, basic->id, ord, fields);
                ReviewLog::appendRaw(encodeJsonLine(record) + "\n", config.contentURL);
                written[deck].push_back(cardID);
            }
        }
    }
    // The cards were appended straight to the content log, behind the back of the loaded store, so
    // it is loaded again before reviews of them are recorded.
    store = Store::load(sync);
    for (size_t j = 0; j < decks.size(); ++j) {
        const auto& ids = written[decks[j]];
        for (size_t r = 0; r < ids.size(); ++r) {
            // 432'000 s is 5 days, which leaves about 25 days up to now. Within a deck the reviews
            // are 60 s apart and between decks 600 s: the third card of the second deck (j = 1, r
            // = 2) comes at 720 s. Four cards span 180 s, so decks do not interleave.
            const double at = base + 432'000 + 600.0 * double(j) + 60.0 * double(r);
            store.record(ReviewLogEntry::make(at, CardID(ids[r]), "visual", ReviewLogEntry::Source::self,
                                              Grade::easy));
        }
    }
    store = Store::load(sync);
    const double now = Authoring::nowSeconds();
    for (const std::string& deck : decks) {
        std::vector<BundleCard> queue = store.dueQueue(now, deck, true, 1200, std::nullopt);
        for (auto& card : StudyQueues(store).walkNewQueue(deck, now))
            queue.push_back(card);
        std::vector<int64_t> ids;
        for (auto& card : queue) ids.push_back(card.cid);
        std::vector<int64_t> expected = written[deck];
        // Both lists are sorted because only the set of cards has to agree, not the order of the
        // queue. A foreign card in the deck fails the check just as a missing one does.
        std::sort(ids.begin(), ids.end());
        std::sort(expected.begin(), expected.end());
        if (queue.size() != 4 || ids != expected) {
            throw TestFailure("a deck of 4 cards due today should be a walk of 4, not " + std::to_string(queue.size()));
        }
        queues[deck] = std::move(queue);
    }
    return queues;
}

} // namespace vellorin::CLI
