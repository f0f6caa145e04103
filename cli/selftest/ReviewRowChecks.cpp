// The content self-test's family of review rows: one walk review, recorded
// through the real path, reads the same in the walk's recap and in History;
// times, grade names and intervals read in words in both languages; a
// correction writes one line and shows on both rows; an answer nothing was
// heard of and a review on screen show their heard line as they should.
#include "cli/selftest/ReviewRowChecks.hpp"

#include "cli/command/Command.hpp"
#include "cli/selftest/ContentRows.hpp"
#include "cli/selftest/TestPicture.hpp"
#include "core/base/Files.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/collection/ISO.hpp"
#include "core/content/Authoring.hpp"
#include "core/history/WhenText.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/store/StudyQueues.hpp"
#include "core/study/DeckHome.hpp"
#include "core/study/GradeStyle.hpp"
#include "core/sync/SyncManager.hpp"
#include "core/walk/TutorRules.hpp"
#include "live/app/ReviewShown.hpp"
#include "live/app/SandboxRecorder.hpp"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <ctime>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <random>

namespace vellorin::CLI {

namespace {

using Source = ReviewLogEntry::Source;

namespace fs = std::filesystem;
using namespace ContentRows;

// The answer on the card's back. The transcript and the feedback are built from it too, so the
// check that a row's detail starts with it rests on one spelling.
constexpr const char* titian = "Titien";
// Worded differently from the card's Front below, so a row that fell back on the Front for its
// title would fail the title check.
constexpr const char* asked = "Qui a peint la Vénus endormie de Dresde ?";

// For failure messages. The quotes keep an empty text apart from an absent one: an empty string
// prints as Optional("") and nullopt as nil, a difference the heard line depends on.
std::string optionalShown(const std::optional<std::string>& text) {
    return text ? fmt::format("Optional({:?})", *text) : "nil";
}

template <typename T> std::string optionalValue(const std::optional<T>& value) {
    return value ? fmt::format("Optional({})", *value) : "nil";
}

std::string describeSummary(const CardSummary& summary) {
    return fmt::format("CardSummary(title: {:?}, badge: {}, detail: {}, image: {})", summary.title,
                       optionalShown(summary.badge), optionalShown(summary.detail), optionalShown(summary.image));
}

std::string describeFacts(const ReviewFacts& facts) {
    return fmt::format("ReviewFacts(voice: {}, when: {}, verdict: {}, confidence: {}, interval: {}, corrected: {})",
                       facts.voice, optionalValue(facts.when), optionalShown(facts.verdict),
                       optionalValue(facts.confidence), optionalShown(facts.interval), facts.corrected);
}

// One 32-bit draw padded with zeros to eight digits, so 0x2A gives 0000002A.
std::string hexLetters() {
    std::random_device random;
    return fmt::format("{:08X}", static_cast<uint32_t>(random()));
}

// 15:00 on 28 September 2026 in this computer's time zone.
double referenceTime() {
    std::tm parts{};
    // tm_year counts from 1900 and tm_mon from 0, so the 8 below is September.
    parts.tm_year = 2026 - 1900;
    parts.tm_mon = 8;
    parts.tm_mday = 28;
    parts.tm_hour = 15;
    // -1 leaves mktime to find out whether summer time is in force on that day; a fixed 0 or 1
    // could move the hour away from 15:00.
    parts.tm_isdst = -1;
    return static_cast<double>(std::mktime(&parts));
}

} // namespace

// The blocks share one card and one local log, and each builds on what the earlier ones wrote. The
// walk's review is recorded first, then corrected, and two more reviews are appended last, so
// moving a block changes what logged() and the final count of items find.
void reviewRowChecks(const fs::path& root, std::ostream& out, const ReviewRowSubjects& subjects) {
    const fs::path support = root / "support";
    const fs::path cloud = root / "cloud";
    const fs::path media = root / "media";
    // The picture is written straight into media with an ofstream, which does not create folders,
    // so they have to exist first.
    for (const fs::path& folder : {support, cloud, media}) fs::create_directories(folder);
    const SyncConfig config = sandboxConfig(support, cloud, "mac-rowtest", "Row Test");
    SyncManager sync(config);
    // Finds a card's picture by name. A name with a slash is turned down, which keeps the lookup
    // to files directly in media, and the error_code form makes a missing file a nullopt instead
    // of an exception.
    SandboxRecorder recorder(sync, [media](const std::string& name, const Store&) -> std::optional<fs::path> {
        std::error_code error;
        if (name.find('/') != std::string::npos || !fs::is_regular_file(media / name, error)) return std::nullopt;
        return media / name;
    });

    // The store can be null. Requiring a Basic notetype right after also proves that there was a
    // store, which the unguarded uses that follow rely on.
    const std::optional<Store::CreatableNotetype> basic =
        recorder.store() ? creatable(*recorder.store(), "Basic") : std::nullopt;
    require(basic.has_value(), "no Basic notetype to write the reviewed card in");
    const std::optional<std::string> picture = drawTestImage(640, 400);
    require(picture.has_value(), "could not make a test picture");
    const std::string pictureName = "venus-endormie-" + hexLetters() + ".png";
    {
        std::ofstream file(media / pictureName, std::ios::binary | std::ios::trunc);
        file << *picture;
        // The stream buffers, so a full disk may show up only at the flush. The block then closes
        // the file before a card refers to it.
        if (!file.flush()) throw FileError("Couldn't write " + (media / pictureName).string());
    }

    const double written = Authoring::nowSeconds();
    std::vector<ContentRecord> records = Authoring::createDeck("Zzz Rows", recorder.store()->deckNames(), written);
    Authoring::TakenIDs taken = cardIDs(*recorder.store());
    // The back holds the answer and then the image tag. The rows must split the two: detail starts
    // with the answer, and image is the bare file name.
    const FieldMap fields = {{"Front", "Quel peintre vénitien a peint la Vénus endormie ?"},
                             {"Back", std::string(titian) + "<br><img src=\"" + pictureName + "\">"}};
    // The note's lines follow the deck's in the same vector, so deck and card are written by one
    // append.
    for (ContentRecord& record : noteLines(*basic, "Zzz Rows", fields, taken, written)) records.push_back(std::move(record));
    recorder.appendContentAndReload(records);
    std::optional<int64_t> cardID;
    // Takes the first card id among the records; those without one, such as lines that describe no
    // card, are passed over.
    for (const ContentRecord& record : records)
        if (!cardID && record.card_id) cardID = record.card_id;
    // Looks the card up again at each call, because the pointer leads into the store's own cards
    // and should not be kept across a reload. It gives null when the store, the id or the card is
    // absent.
    const auto current = [&]() -> const BundleCard* {
        const Store* store = recorder.store();
        if (!store || !cardID) return nullptr;
        auto found = store->cardsByID.find(*cardID);
        return found == store->cardsByID.end() ? nullptr : &store->cards[found->second];
    };
    require(current() != nullptr, "the reviewed card was not written");
    // A copy, so it stays usable after the reloads that follow.
    const BundleCard card = *current();
    // A second deck that gets no note: the empty case for the deck screen's line.
    recorder.appendContentAndReload(Authoring::createDeck(
        "Zzz Rest", recorder.store() ? recorder.store()->deckNames() : std::vector<std::string>{},
        Authoring::nowSeconds()));

    {
        const Store& store = *recorder.store();
        const double now = Authoring::nowSeconds();
        // Fills a deck summary from the study queues, the on-screen counts and the two voice
        // queues alike, and asks for the line shown beside it. The line is optional: nullopt means
        // there is nothing to add.
        const auto rest = [&](const std::string& deck) {
            const Store::StudyCounts counts = StudyQueues(store).studyCounts(deck, now, StudyScope::all);
            Store::DeckSummary summary;
            summary.name = deck;
            summary.new_ = counts.new_;
            summary.learning = counts.learning;
            summary.review = counts.review;
            summary.voiceDue = static_cast<int64_t>(store.dueQueue(now, deck, true, 1200, std::nullopt).size());
            summary.voiceNew = static_cast<int64_t>(StudyQueues(store).walkNewQueue(deck, now).size());
            return DeckRest::line(deck, summary, store, now, StudyScope::all, TeacherLanguage::current());
        };
        const std::optional<std::string> empty = rest("Zzz Rest");
        const std::optional<std::string> studied = rest("Zzz Rows");
        require(empty == std::optional<std::string>("No cards in Zzz Rest yet. Add one, or import a CSV.") && !studied,
                "an empty deck's screen should say it is empty, and one with a card to study nothing: " +
                    optionalShown(empty) + " / " + optionalShown(studied));
        proved(out, "an empty deck's screen says so; one with a card to study adds nothing to its counts");
    }

    // Dated a minute back, and the later times are counted from it: 30 s on for the corrected
    // result, 120 s for the unheard answer, 180 s for the review on screen.
    const double reviewed = Authoring::nowSeconds() - 60;
    ReviewLogEntry walked = ReviewLogEntry::make(reviewed, card.id(), "voice", Source::ai, Grade::good);
    walked.transcript = std::string(titian) + ", je crois";
    walked.question = asked;
    walked.verdict = "correct";
    walked.confidence = 0.92;
    // The scheduler's card that comes back holds the next due time, from which the recap's
    // interval is worked out below.
    const fsrs::FSRSCard after = recorder.record(walked);
    // The walk's own account of the same review, filled by hand to agree with the logged entry in
    // question, transcript, confidence, grade and time. Any difference between the two rows then
    // comes from how they are built.
    TutorEngine::Result result;
    result.card = card;
    result.question = asked;
    result.transcript = *walked.transcript;
    result.outcome = GradeOutcome{"correct", std::string("Oui, ") + titian + ".", std::nullopt, 0.92, Grade::good, false};
    result.entryTs = reviewed;
    result.grade = Grade::good;
    result.interval = IntervalText::format(after.due - reviewed);
    // Equal to entryTs while the review stands uncorrected; correctedResult further down moves
    // entryTs and leaves this alone.
    result.originalTs = reviewed;

    std::optional<QByteArray> thumbnail;
    // The thumbnail may not be there at the first request, so it is asked for up to 250 times with
    // 20 ms between, about 5 s in all. The card is looked up afresh each round.
    for (int attempt = 0; attempt < 250 && !thumbnail; ++attempt) {
        if (const BundleCard* shown = current(); shown && recorder.thumbnails())
            thumbnail = recorder.thumbnails()->thumbnail(*shown, *recorder.store());
        if (!thumbnail) pause(std::chrono::milliseconds(20));
    }
    require(thumbnail.has_value(), "the card's picture never became a thumbnail");

    // Reads History again at each call, so a call made after the correction sees the grade then in
    // force. It returns a copy of the first item for this card, which is the walk's review only
    // until the later reviews are appended.
    const auto logged = [&]() -> Store::HistoryItem {
        if (recorder.store())
            for (const Store::HistoryItem& item : recorder.store()->historyItems())
                if (item.root.card_id == card.id()) return item;
        throw TestFailure("History does not list the walk's review");
    };
    const ReviewShown history = ReviewShown::make(logged(), recorder);
    const ReviewShown recap = subjects.recap(result, recorder);
    require(history.thumbnail == thumbnail && history.summary.image == pictureName,
            "History's row should carry the card's picture");
    require(recap.thumbnail == thumbnail && recap.summary.image == pictureName,
            "the recap's row should carry the card's picture, as History's does");
    // The test that recap's detail is present comes before the comparison and the dereference: two
    // absent details would compare equal, and reading through an empty optional is undefined.
    require(recap.summary.title == asked && history.summary.title == asked && recap.summary.detail &&
                recap.summary.detail == history.summary.detail && recap.summary.detail->starts_with(titian),
            "the recap and History should name the card by the question asked and give its answer: " +
                describeSummary(recap.summary) + " / " + describeSummary(history.summary));
    require(recap.heard == walked.transcript && history.heard == walked.transcript && recap.grade == 3 &&
                history.grade == 3,
            "the recap and History should say what he said, and grade 3");
    // The two sets of facts differ in two places: the recap gives the interval and no time,
    // History gives the time and no interval.
    const ReviewFacts recapFacts{true, std::nullopt, "correct", 0.92, result.interval, false};
    const ReviewFacts historyFacts{true, reviewed, "correct", 0.92, std::nullopt, false};
    require(recap.facts == recapFacts,
            "the recap's line should give the call and when the card comes back: " + describeFacts(recap.facts));
    require(history.facts == historyFacts,
            "History's line should give the call and when it was: " + describeFacts(history.facts));
    proved(out, "a walk's review comes out of its recap as out of History: the picture, the question asked, « " +
                   *walked.transcript + " », the answer, the tutor's call");

    // The logged entry was given no feedback, so History has none to show, while the recap takes
    // it from the result.
    require(recap.card && recap.card->cid == card.cid && history.card && history.card->cid == card.cid &&
                recap.feedback == result.outcome.feedback && !history.feedback,
            "an opened review should carry its card, and the teacher's words only from the walk: " +
                optionalShown(recap.feedback) + " / " + optionalShown(history.feedback));
    const double reference = referenceTime();
    // Counted back from 15:00 on 28 September 2026: 30 s, 5 minutes, 3 hours (noon the same day),
    // 20 hours (the evening before) and 400 days (24 August 2025, hence the year looked for
    // below).
    const auto phrases = [&](TeacherLanguage language) {
        std::vector<std::string> said;
        for (double before : {30.0, 300.0, 10'800.0, 72'000.0, 34'560'000.0})
            said.push_back(WhenText::phrase(reference - before, reference, language));
        return said;
    };
    const std::vector<std::string> english = phrases(TeacherLanguage::en);
    // Thirty seconds ago has to read as "Just now", with no count of seconds in any of the
    // phrases.
    const bool noSeconds = std::none_of(english.begin(), english.end(), [](const std::string& phrase) {
        return phrase.find("sec") != std::string::npos;
    });
    if (english[0] != "Just now" || english[1] != "5 min ago" || !english[2].starts_with("Today, ") ||
        !english[3].starts_with("Yesterday, ") || english[4].find("2025") == std::string::npos ||
        !WhenText::inlinePhrase(reference - 10'800, reference, TeacherLanguage::en).starts_with("today, ") ||
        !noSeconds) {
        std::vector<std::string> quoted;
        for (const std::string& phrase : english) quoted.push_back(fmt::format("\"{}\"", phrase));
        throw TestFailure(fmt::format("a review's time should read in words: [{}]", fmt::join(quoted, ", ")));
    }
    // WhenText takes the language as an argument, but GradeStyle::name and IntervalText::format
    // are called without one, so the override is what turns them French.
    TeacherLanguage::setOverride(TeacherLanguage::fr);
    const std::vector<std::string> french = phrases(TeacherLanguage::fr);
    // The expected texts use the typographic apostrophe; a straight one would not match. The
    // interval is 31,536,000 s, that is 365 days of 86,400 s.
    require(french[0] == "À l’instant" && french[1] == "Il y a 5 min" && french[2].starts_with("Aujourd’hui, ") &&
                french[3].starts_with("Hier, ") && GradeStyle::name(1) == "À revoir" &&
                GradeStyle::name(2) == "Difficile" && GradeStyle::name(3) == "Correct" &&
                GradeStyle::name(4) == "Facile" && IntervalText::format(31'536'000) == "dans 365 j",
            "French review time, grade names or interval text did not localize");
    // Set to English, not lifted, so the rest runs in English whatever language was set elsewhere.
    TeacherLanguage::setOverride(TeacherLanguage::en);
    proved(out, fmt::format("opened, a review carries its card, and the teacher's words only from the walk; its time "
                           "reads \"{}\", \"{}\", \"{}\"",
                           english[1], english[2], english[3]));

    require(recorder.regrade(logged(), Grade::again), "History's correction was not written");
    // Read after the correction is written, so the comparison below covers the second, repeated
    // grade alone, byte for byte.
    const std::string before = readFile(config.localLogURL);
    require(!recorder.regrade(logged(), Grade::again) && readFile(config.localLogURL) == before,
            "tapping the grade in force should write nothing");
    // What the walk holds after a correction: a new entry 30 s later with the new grade, while
    // originalTs still names the first review.
    TutorEngine::Result correctedResult = result;
    correctedResult.entryTs = reviewed + 30;
    correctedResult.grade = Grade::again;
    const ReviewShown correctedHistory = ReviewShown::make(logged(), recorder);
    const ReviewShown correctedRecap = subjects.recap(correctedResult, recorder);
    // The recap built before the correction must still say it is uncorrected, which shows that the
    // flag follows the result passed in.
    require(correctedHistory.grade == 1 && correctedHistory.facts.corrected && correctedRecap.grade == 1 &&
                correctedRecap.facts.corrected && !recap.facts.corrected,
            "a corrected review should show grade 1 and say so on both");
    proved(out, "corrected, it shows the grade in force and says so on both; the grade in force writes nothing");

    // A voice review with a question and no transcript, appended straight to the log instead of
    // through the recorder.
    ReviewLogEntry silent =
        ReviewLogEntry::make(reviewed + 120, card.id(), "voice", Source::ai, Grade::again);
    silent.question = asked;
    ReviewLog::append(silent, config.localLogURL);
    ReviewLog::append(ReviewLogEntry::make(reviewed + 180, card.id(), "visual", Source::self, Grade::again),
                      config.localLogURL);
    // Expected newest first: item 0 is the review on screen, 1 the unheard answer, 2 the walk.
    // Four entries were logged but three items are wanted, as the correction belongs to the walk's
    // item.
    std::vector<Store::HistoryItem> items;
    if (recorder.store())
        for (const Store::HistoryItem& item : recorder.store()->historyItems())
            if (item.root.card_id == card.id()) items.push_back(item);
    // Both times move together here, unlike in correctedResult, so this stands as a review of its
    // own and not as a correction.
    TutorEngine::Result unheard = result;
    unheard.transcript.clear();
    unheard.grade = Grade::again;
    unheard.entryTs = reviewed + 120;
    unheard.originalTs = reviewed + 120;
    // An empty heard text means an answer was awaited and nothing was heard; an absent one means
    // there is no heard line at all. The size is tested first, so items[1] is not read from a
    // shorter list.
    require(items.size() == 3 && items[1].root.mode == "voice" &&
                ReviewShown::make(items[1], recorder).heard == std::optional<std::string>("") &&
                ReviewShown::make(unheard, recorder).heard == std::optional<std::string>(""),
            "an answer nothing was heard of should say so, on both");
    const ReviewShown onScreen = ReviewShown::make(items[0], recorder);
    require(!onScreen.heard && !onScreen.facts.voice, "a review on screen should have no heard line");
    proved(out, "an answer nothing was heard of says so on both; a review on screen has no heard line");
}

} // namespace vellorin::CLI
