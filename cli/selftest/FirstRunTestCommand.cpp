/*
 * Walks through a new user's first hours in simulated homes: the starter deck, the collection made
 * from it, its new cards on a voice walk, its replacement or extension by an Anki package, the
 * choice of language and the decks made from notes. One Run object carries the sandbox, the
 * starting instant and the exported package from step to step, so the steps have a fixed order:
 * firstCollection leaves the French home that replacing exports, and additivePackage reads that
 * export. Most steps act as the app would, by appending lines to a home's logs, and then load the
 * Store again, because a Store already in memory does not see what was appended.
 */
#include "cli/selftest/FirstRunTestCommand.hpp"

#include "cli/command/Command.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "core/anki/AnkiExport.hpp"
#include "core/anki/AnkiImport.hpp"
#include "core/anki/CollectionSetup.hpp"
#include "core/anki/SetupSources.hpp"
#include "core/anki/StarterDeck.hpp"
#include "core/base/Files.hpp"
#include "core/base/Text.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/CardText.hpp"
#include "core/content/ContentStore.hpp"
#include "core/csv/AnkiDeckImport.hpp"
#include "core/csv/CSVImportPlan.hpp"
#include "core/csv/CSVImportSettings.hpp"
#include "core/csv/CSVImportWritten.hpp"
#include "core/csv/NotesDeckImport.hpp"
#include "core/csv/TextPDF.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/stats/StatsCalendar.hpp"
#include "core/store/Store.hpp"
#include "core/store/StudyQueues.hpp"
#include "core/walk/WalkReminderPlan.hpp"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>

namespace vellorin::FirstRunTestCommand {

namespace {

namespace fs = std::filesystem;
using Failure = CLI::TestFailure;

// Seconds since the epoch with their fraction, the unit that log lines and queue queries take
// here. Checks that must agree on one instant use Run::start instead of calling this again.
double clockNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The separator goes in only once the text has something in it, so an empty list gives an empty
// string and a single part comes back bare. Used mostly for the detail shown beside a check.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

// ["a", "b"]
std::string bracketed(const std::vector<std::string>& parts) {
    std::vector<std::string> quoted;
    for (const std::string& part : parts) quoted.push_back("\"" + part + "\"");
    return "[" + joined(quoted, ", ") + "]";
}

// Words split at the space character only; runs of spaces and spaces at either end make no empty word.
size_t wordCount(std::string_view text) {
    // A word is counted at its first character, when inWord turns true, so "a  b" gives 2 and an
    // empty text gives 0. A tab or line break does not end a word.
    size_t count = 0;
    bool inWord = false;
    for (char c : text) {
        if (c == ' ') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

// Looks up with find because the map is const and a missing field must read as empty rather than
// be inserted or throw.
std::string field(const BundleCard& card, const std::string& name) {
    auto found = card.fields.find(name);
    return found == card.fields.end() ? std::string() : found->second;
}

// The pointers lead into store.cards. They must not be used after the Store is assigned again, so
// callers fetch a new list after each reload.
std::vector<const BundleCard*> liveCards(const Store& store) {
    std::vector<const BundleCard*> live;
    for (const BundleCard& card : store.cards)
        if (!card.deleted) live.push_back(&card);
    return live;
}

// Keeps the order of the cards, so comparing two of these lists checks the sequence as well as the
// membership.
std::vector<int64_t> idsOf(const std::vector<BundleCard>& cards) {
    std::vector<int64_t> ids;
    for (const BundleCard& card : cards) ids.push_back(card.cid);
    return ids;
}

// The cards due for a voice walk of the deck (none: the whole collection) at
// `now`, then the new cards the walk may introduce.
struct Walk {
    std::vector<BundleCard> due;
    std::vector<BundleCard> fresh;
    // Due cards come before new ones, and comparisons with an expected list of ids depend on that
    // order.
    std::vector<BundleCard> all() const {
        std::vector<BundleCard> cards = due;
        cards.insert(cards.end(), fresh.begin(), fresh.end());
        return cards;
    }
    size_t size() const { return due.size() + fresh.size(); }
};

// Builds both halves from the same Store and the same instant, so they describe one moment. The
// Walk holds its own cards, not pointers into the Store.
Walk walkOf(const Store& store, const std::optional<std::string>& deck, double now) {
    return {store.dueQueue(now, deck, true, Store::learnAheadSeconds, std::nullopt),
            StudyQueues(store).walkNewQueue(deck, now)};
}

// Matches by card id alone, so a card copied out before a reload can still be looked for in queues
// built after it.
bool holds(const std::vector<BundleCard>& cards, int64_t id) {
    return std::any_of(cards.begin(), cards.end(), [&](const BundleCard& card) { return card.cid == id; });
}

// One spoken review graded by the tutor, as a walk records it.
void answer(int64_t cardID, int64_t grade, double at, const SyncConfig& config) {
    // Only the log file changes here. The answer shows in a Store loaded afterwards, not in one
    // the caller already holds.
    ReviewLogEntry entry = SelfTest::spokenReview(at, grade, cardID);
    entry.total_ms = 2400;
    ReviewLog::append(entry, config.localLogURL);
}

// Fills in only the deck and the time. The caller sets the one option under test, and the options
// left unset are how the tests prove that a line about limits does not disturb the walk setting,
// nor the reverse.
ContentRecord deckSettings(const std::string& deck, double at) {
    ContentRecord line;
    line.ts = at;
    line.iso = ContentRecord::isoText(at);
    line.kind = "deck";
    line.deck = deck;
    return line;
}

// Sorted because a directory iterator gives entries in no fixed order, and two listings are
// compared as a whole. Names in `leaving` are dropped. Unlike entriesIn, this throws when the
// folder cannot be listed.
std::vector<std::string> namesIn(const fs::path& folder, const std::set<std::string>& leaving = {}) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (!leaving.contains(name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Entries of a folder; none when it cannot be listed.
std::optional<size_t> entriesIn(const fs::path& folder) {
    // The error_code overloads keep a missing folder from throwing. An error halfway also ends the
    // loop, and the test after it turns the partial count into no answer, so a caller can tell an
    // empty folder (0) from an absent one.
    std::error_code error;
    size_t count = 0;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) ++count;
    if (error) return std::nullopt;
    return count;
}

std::string languageCode(TeacherLanguage language) { return std::string(language.rawValue()); }

// --- the fixtures ---------------------------------------------------------------

const char* const pastedNotes = "# Cell Biology & History\n"
                                "- Mitochondria: The powerhouse of the cell that generates ATP\n"
                                "• Sfumato — technique picturale aux contours flous de Léonard de Vinci\n"
                                "Q: What is the capital city of Australia?\n"
                                "A: Canberra\n"
                                "| Question | Answer |\n"
                                "| --- | --- |\n"
                                "| In what year did the French Revolution begin? | 1789 |\n"
                                "The {{c1::Parthenon}} stands on the Athenian {{c2::Acropolis}}.";

// Five lines meant to give three cards: the heading gives none, the question and answer lines give
// one together, and the two definitions give one each. Changing a line here changes the count that
// notesDeck expects.
const char* const pdfLines[] = {
    "# Neuroanatomy 101",
    "Hippocampus: Brain structure essential for consolidating declarative memory.",
    "Q: Which cranial nerve is responsible for vision?",
    "A: The optic nerve (CN II)",
    "Broca's area \xE2\x80\x94 Region in the frontal lobe linked to speech production.",
};

// --- the run -------------------------------------------------------------------

struct Run {
    std::ostream& out;
    // One sandbox serves the whole run. Each step enters or points to its own home inside it, so
    // cards and logs written in one step do not reach the next.
    SelfTest::Sandbox sandbox{"firstruntest", "First Run"};
    // Set once by run before the first step. The tests add small offsets to it, such as start +
    // 90, to place events in order without waiting.
    double start = 0;
    // Set by the French pass of firstCollection and required by replacing, which fails at once
    // without it.
    std::optional<fs::path> frenchHome;
    // Written by replacing and read again by additivePackage, so it must stay in the sandbox
    // between those two steps.
    fs::path package;
    // Removed at every exit once they exist: the refused import's staging, the added package's.
    std::optional<PreparedCollection> refused;
    std::optional<AnkiDeckImport::LoadedPackage> added;

    explicit Run(std::ostream& out) : out(out) {}
    // The destructor's body runs before the members are destroyed, so both clean-ups happen while
    // the sandbox still exists. The error_code form of remove_all keeps a failed deletion from
    // throwing out of a destructor, which would end the program.
    ~Run() {
        if (added) added->cleanup();
        if (refused) {
            std::error_code ignored;
            fs::remove_all(refused->directory, ignored);
        }
    }

    void check(const std::string& name, bool ok, const std::string& detail = "") {
        SelfTest::check(out, name, ok, detail);
    }

    void starterDeck();
    void firstCollection();
    void newCardsOnTheWalk();
    void replacing();
    void additivePackage();
    void reminders();
    void firstLanguage();
    void reminderPrompt();
    void notesDeck();
};

// Checks the built-in card lists themselves, before any collection is made from them. Offending
// texts are gathered first and reported together, so one run shows every card to correct in that
// language.
void Run::starterDeck() {
    for (TeacherLanguage language : {TeacherLanguage::fr, TeacherLanguage::en}) {
        const std::string label(language.label());
        const auto& cards = StarterDeck::cards(language);
        check(label + ": thirty questions", cards.size() == 30, std::to_string(cards.size()));
        // Questions are compared as plain, folded and trimmed text, so two that differ only in
        // markup or outer spaces collapse into one entry. With thirty cards, a set of 29 means one
        // question was repeated.
        std::set<std::string> fronts;
        for (const StarterDeck::Card& card : cards)
            fronts.insert(std::string(text::trimmed(text::folded(CardText::plain(card.front)))));
        check(label + ": no question asked twice", fronts.size() == 30);
        // The trailing underscores are there because short and long are keywords.
        std::vector<std::string> short_;
        std::vector<std::string> long_;
        for (const StarterDeck::Card& card : cards) {
            // Five words is the least that passes: "What is the largest ocean?" has exactly five,
            // "Who painted it?" has three and is reported.
            if (wordCount(card.front) < 5) short_.emplace_back(card.front);
            const size_t words = wordCount(card.back);
            // An answer has one to five words. The empty case needs its own test, because a count
            // of 0 would pass the upper bound.
            if (card.back.empty() || words > 5) long_.emplace_back(card.back);
        }
        check(label + ": every question is a sentence", short_.empty(), joined(short_, " | "));
        check(label + ": every answer is said in a breath", long_.empty(), joined(long_, " | "));
    }
}

// Makes the starter collection once per language, each in its own home, and compares what the
// Store reports with the built-in list and with the first walk. Nothing is answered here, so every
// card is still new throughout.
void Run::firstCollection() {
    for (TeacherLanguage language : {TeacherLanguage::fr, TeacherLanguage::en}) {
        const std::string label(language.label());
        SelfTest::Home& home = sandbox.enter("starter-" + languageCode(language));
        CollectionSetup::startSample(home.support, language);
        const Store store = Store::load(*home.sync);
        const std::string deck(StarterDeck::deckName(language));
        const std::vector<const BundleCard*> live = liveCards(store);
        const Walk walk = walkOf(store, deck, start);

        const std::vector<std::string> tops = store.topDecks();
        check(label + ": the collection opens on one deck holding the thirty",
              tops == std::vector<std::string>{deck} && live.size() == 30 &&
                  std::all_of(live.begin(), live.end(), [&](const BundleCard* card) { return card->home_deck == deck; }),
              joined(tops, ", "));

        // A card counts as unusable if the Store will not ask it, or if either spoken side is
        // empty. Any one of the three would leave a gap in a voice walk.
        const auto cannot = std::count_if(live.begin(), live.end(), [&](const BundleCard* card) {
            return !store.isAskable(*card) || card->spoken_question.empty() || card->expected_answer.empty();
        });
        check(label + ": every card can be asked out loud", cannot == 0, std::to_string(cannot) + " cannot");

        // This queue has to contain all thirty cards in written order. It then serves as the
        // reference from which the first walk's expected ids are cut.
        const std::vector<BundleCard> fresh = store.newQueue(deck, std::nullopt);
        std::vector<std::string> freshFronts;
        for (const BundleCard& card : fresh) freshFronts.push_back(field(card, "Front"));
        std::vector<std::string> written;
        for (const StarterDeck::Card& card : StarterDeck::cards(language)) written.emplace_back(card.front);
        check(label + ": new cards come in the order they were written", freshFronts == written);

        check(label + ": the deck's options say the walk introduces its cards", store.introducesNewOnWalk(deck));

        const int64_t limit = store.deckLimits(deck).newPerDay;
        // Clamped while still signed, so a negative limit becomes 0 instead of a huge size_t. A
        // limit of 20 gives 20, and a limit of 50 gives 30, since the deck has no more cards.
        const size_t expected = static_cast<size_t>(std::clamp<int64_t>(limit, 0, 30));
        std::vector<int64_t> firstIDs = idsOf(fresh);
        // The minimum matters because resize would otherwise lengthen a short list with zero ids,
        // hiding the real difference behind invented ones.
        firstIDs.resize(std::min(firstIDs.size(), expected));
        check(label + ": a first walk asks today's new cards, no more than the daily limit",
              walk.size() == expected && idsOf(walk.all()) == firstIDs,
              std::to_string(walk.size()) + " of 30, limit " + std::to_string(limit));

        // On an untouched collection the walk has no due cards, so its whole size must equal the
        // new count that the study button shows.
        const Store::StudyCounts counts = StudyQueues(store).studyCounts(deck, start, StudyScope::all);
        check(label + ": the button's number is the walk's, and nothing is held back from the screen",
              walk.due.empty() && walk.fresh.size() == walk.size() &&
                  static_cast<int64_t>(walk.size()) == counts.new_);

        // The same walk built at the real clock rather than at start. Equal ids show that the
        // checks made at the fixed instant also hold for a walk begun now.
        check(label + ": the walk the engine starts is that queue",
              idsOf(walkOf(store, deck, clockNow()).all()) == idsOf(walk.all()));

        // replacing checks the opposite case: after an import from Anki, hasAnkiLimits has to be
        // true for the imported deck.
        check(label + ": its daily limits are Anki's defaults, and not called imported",
              !store.hasAnkiLimits(deck) && limit == 20);
        if (language == TeacherLanguage::fr) frenchHome = home.support;
    }
}

// Follows the per-deck choice of introducing new cards on the walk. Each change is a line appended
// with a later time than the one before (start + 1, 2, 100, 100.5, 101, 102), followed by a
// reload. A line inserted out of order could alter which setting is in force at the later checks.
void Run::newCardsOnTheWalk() {
    SelfTest::Home& home = sandbox.enter("walk-new");
    CollectionSetup::startSample(home.support, TeacherLanguage::en);
    Store store = Store::load(*home.sync);
    const std::vector<Store::CreatableNotetype> creatable = store.creatableNotetypes();
    auto basic = std::find_if(creatable.begin(), creatable.end(),
                              [](const Store::CreatableNotetype& type) { return type.meta.name == "Basic"; });
    if (basic == creatable.end()) throw Failure("a collection made here should offer Basic");

    // The deck's own lines come first in the list, ahead of its card, and they are appended to the
    // log in that order.
    std::vector<ContentRecord> lines = Authoring::createDeck("Mine", store.deckNames(), start + 1);
    Authoring::TakenIDs taken = Authoring::takenIDs(store.cards);
    const int64_t note = Authoring::mintID(taken, start + 2);
    // The note's id is marked as taken before the card's id is minted from the same instant.
    // Without this the two could be given the same number.
    taken.insert(note);
    const FieldMap fields = {{"Front", "Which river runs through the city of Paris?"}, {"Back", "The Seine"}};
    // One line is written for each card the note produces, and all of them share the note id and
    // the full fields. The checks below count on this note giving a single card.
    for (int64_t ord : Authoring::ordinals(basic->meta, fields)) {
        const int64_t cardID = Authoring::mintID(taken, start + 2);
        taken.insert(cardID);
        ContentRecord line;
        line.ts = start + 2;
        line.iso = ContentRecord::isoText(line.ts);
        line.kind = "card";
        line.card_id = cardID;
        line.note_id = note;
        line.op = "create";
        line.deck = "Mine";
        line.notetype_id = basic->id;
        line.ord = ord;
        line.fields = fields;
        lines.push_back(std::move(line));
    }
    for (const ContentRecord& line : lines) ContentStore::append(line, home.config.contentURL);
    store = Store::load(*home.sync);
    auto mineAt = std::find_if(store.cards.begin(), store.cards.end(),
                               [](const BundleCard& card) { return card.home_deck == "Mine"; });
    if (mineAt == store.cards.end()) throw Failure("the card written into Mine is missing");
    // Copied because the iterator points into store.cards, which the next reload replaces, while
    // the id is needed until the end of the method.
    const BundleCard mine = *mineAt;

    const Walk whole = walkOf(store, std::nullopt, start);
    const Walk ofMine = walkOf(store, "Mine", start);
    // The card must be askable and still absent, which shows that the deck's setting holds it back
    // and not the card's content. The queues must also report it: one locked card, in the deck
    // Mine.
    check("a deck that never said so keeps its new cards off the walk",
          !store.introducesNewOnWalk("Mine") && store.isAskable(mine) && !holds(whole.all(), mine.cid) &&
              ofMine.all().empty() && ofMine.due.size() + ofMine.fresh.size() == 0 &&
              StudyQueues(store).askableNewLockedForWalk("Mine", start) == 1 &&
              StudyQueues(store).decksWithLockedWalkNew(std::nullopt, start) ==
                  std::vector<std::string>{"Mine"});

    const std::vector<BundleCard> wholeCards = whole.all();
    check("the whole collection's walk is the starter deck's new cards alone",
          std::all_of(wholeCards.begin(), wholeCards.end(),
                      [](const BundleCard& card) { return card.home_deck == "General knowledge"; }));

    const std::vector<BundleCard> starterWalk = walkOf(store, "General knowledge", start).all();
    // Checked before front is called, which is undefined on an empty vector.
    if (starterWalk.empty()) throw Failure("the starter deck's walk has no card to answer");
    const BundleCard first = starterWalk.front();
    // The answer is stamped at start and the queues are then asked at start + 90, by which time
    // the card has to be back among the due ones.
    answer(first.cid, 1, start, home.config);
    store = Store::load(*home.sync);
    const BundleCard* answered = store.card(first.cid);
    check("a new card answered on a walk is in learning and comes back on it",
          answered && !store.isNew(*answered) && holds(walkOf(store, "General knowledge", start + 90).due, first.cid));

    // The answered card has left the new queue but still counts against the day: with the starter
    // limit of 20, 19 remain. The cast keeps the comparison between signed numbers.
    const int64_t left =
        static_cast<int64_t>(StudyQueues(store).walkNewQueue("General knowledge", start + 90).size());
    check("and it used one of the day's new cards", left == store.deckLimits("General knowledge").newPerDay - 1,
          std::to_string(left) + " left today");

    ContentRecord off = deckSettings("General knowledge", start + 100);
    off.walk_new = false;
    ContentStore::append(off, home.config.contentURL);
    store = Store::load(*home.sync);
    const Walk afterOff = walkOf(store, "General knowledge", start + 200);
    // Turning the setting off stops introductions only. A card already in learning stays due, so
    // the walk has exactly that one card and no fresh ones.
    check("turned off, the walk asks only the card already met",
          idsOf(afterOff.all()) == std::vector<int64_t>{first.cid} && afterOff.fresh.empty());

    // Its limits set, its walk setting never: the new cards stay off the walk.
    ContentRecord limitsOnly = deckSettings("Mine", start + 100.5);
    limitsOnly.new_per_day = 7;
    ContentStore::append(limitsOnly, home.config.contentURL);
    store = Store::load(*home.sync);
    // The limit of 7 proves that the line was read, so the walk setting stays off because it was
    // not set, not because the line was ignored.
    check("a deck whose limits were set but whose walk setting never was keeps its new cards off the walk",
          !store.introducesNewOnWalk("Mine") && walkOf(store, "Mine", start + 200).all().empty() &&
              store.deckLimits("Mine").newPerDay == 7);

    ContentRecord on = deckSettings("Mine", start + 101);
    on.walk_new = true;
    ContentStore::append(on, home.config.contentURL);
    store = Store::load(*home.sync);
    check("turned on for another deck, the walk introduces that deck's card",
          idsOf(walkOf(store, "Mine", start + 200).all()) == std::vector<int64_t>{mine.cid});

    ContentRecord limits = deckSettings("Mine", start + 102);
    limits.new_per_day = 5;
    ContentStore::append(limits, home.config.contentURL);
    store = Store::load(*home.sync);
    // This line sets new_per_day and leaves walk_new unset. The earlier choice must survive, so an
    // unset option means no change, not off.
    check("a change of daily limits leaves the choice as it was",
          store.introducesNewOnWalk("Mine") && store.deckLimits("Mine").newPerDay == 5);

    // The object has no voiceNew entry. Reading it must give 0 for that number rather than fail,
    // and must keep the other numbers.
    const nlohmann::json cached =
        nlohmann::json::parse(R"([{"name":"HdA","new":3,"learning":1,"review":7,"voiceDue":5}])");
    std::vector<Store::DeckSummary> summaries;
    for (const nlohmann::json& object : cached) summaries.push_back(Store::DeckSummary::fromJson(object));
    check("a deck list cached by the previous build still opens",
          summaries.size() == 1 && summaries[0].voiceDue == 5 && summaries[0].voiceNew == 0);
}

// Takes one home through the conditions under which its collection may be replaced, then a failing
// import, a successful one and a refused one. The order matters: the failure is tried while
// replacement is permitted, and the refusal needs the collection that the successful import left.
void Run::replacing() {
    if (!frenchHome) throw Failure("the French starter sandbox is missing");
    // The package fixture: the French starter collection, exported from its own home.
    SelfTest::Home& french = sandbox.enter(frenchHome->filename().string());
    package = sandbox.folder() / "from-anki.colpkg";
    AnkiExport::write(package, *french.sync, {AnkiExport::Format::colpkg, true});

    SelfTest::Home& home = sandbox.enter("replace");
    const fs::path support = home.support;
    // A lambda, so the question is asked afresh after each change to the shared folder or to the
    // collection.
    auto madeHere = [&] { return CollectionSetup::isMadeHere(support); };
    check("a device with no collection is not one made here", !madeHere());

    CollectionSetup::startSample(support, TeacherLanguage::en);
    Store store = Store::load(*home.sync);
    const std::vector<BundleCard> walk = walkOf(store, std::nullopt, start).all();
    if (walk.empty()) throw Failure("the starter collection's first walk has no card to answer");
    const BundleCard first = walk.front();
    answer(first.cid, 3, start, home.config);
    // The device identity, the credentials folder and the audio cache are put in place so that the
    // replacement has something it must leave alone. The device id is also the name of this
    // device's log in the shared folder below.
    writeFileAtomically(support / "device.json", R"({"deviceID":"mac-firstruntest-replace","name":"First Run Test"})");
    fs::create_directories(support / "credentials");
    fs::create_directories(support / "tts-cache");
    // Read now because the shared folder that belongs to this collection is named after this id,
    // and the replacement later sets the data folder aside.
    const std::string collectionID = readFile(support / "data" / "collection-id");

    check("shared through a folder that is not its own, a collection made here may not be replaced", !madeHere());

    const fs::path collections = sandbox.folder() / "icloud" / "Collections";
    const fs::path another = collections / randomUUID();
    fs::create_directories(another / "devices");
    SyncConfig::setSyncRootOverride(another);
    check("in a folder named after another collection, it may not", !madeHere());

    const fs::path own = collections / collectionID;
    fs::create_directories(own / "devices");
    // Only this device's log is in the folder, so the collection is shared with nobody yet. The
    // second log written below is what changes the answer.
    writeFileAtomically(own / "devices" / "mac-firstruntest-replace.jsonl", "");
    SyncConfig::setSyncRootOverride(own);
    check("in the folder iCloud Drive names after it, alone there, it may", madeHere());

    writeFileAtomically(own / "devices" / "iphone-somebody.jsonl", "");
    check("once another device has joined that folder, it may not", !madeHere());

    // Both the override and the environment variable have to go, since either could still name a
    // shared folder. The test that follows makes sure none is resolved, or the next check would be
    // about the wrong situation.
    SyncConfig::setSyncRootOverride(std::nullopt);
    sandbox.unset("VERUDUVA_SYNC_DIR");
    if (SyncConfig::resolveSyncRoot()) throw Failure("the sandbox still resolves a shared folder");
    check("a collection started from the starter deck, shared nowhere, is one made here", madeHere());

    // An import that fails.
    const fs::path broken = support / "import-broken";
    writeFileAtomically(broken / "bundle.json", "not a collection");
    // The staging folder is left out of both listings, so the comparison covers only the
    // collection's own home, whatever becomes of the staging.
    const std::vector<std::string> before = namesIn(support, {"import-broken"});
    bool threw = false;
    try {
        PreparedCollection failing;
        failing.directory = broken;
        CollectionSetup::replace(failing, support, clockNow());
    } catch (const std::exception&) {
        threw = true;
    }
    std::vector<std::string> after = namesIn(support, {"import-broken"});
    std::vector<std::string> afterWithout = after;
    std::erase(afterWithout, "set-aside");
    // A failed attempt may leave the set-aside folder behind, but only empty: an entry in it would
    // mean that part of the collection had been moved and not brought back.
    const std::optional<size_t> setAsideEntries = entriesIn(support / "set-aside");
    store = Store::load(*home.sync);
    check("an import that fails leaves the collection made here exactly where it was",
          threw && afterWithout == before && (!setAsideEntries || *setAsideEntries == 0) &&
              liveCards(store).size() == 30,
          joined(after, " "));

    // The real replacement.
    fs::remove_all(broken);
    const PreparedCollection prepared = AnkiImport::prepare(package, support);
    // replace returns the folder where the old collection now lies, and the next checks look
    // inside it.
    const fs::path setAside = CollectionSetup::replace(prepared, support, clockNow());
    const std::vector<std::string> asideNames = namesIn(setAside);
    auto named = [&](const char* name) {
        return std::find(asideNames.begin(), asideNames.end(), name) != asideNames.end();
    };
    check("the collection made here is set aside whole: its cards, what was written, its reviews",
          named("data") && named("content.jsonl") && named("review_log.jsonl") &&
              fs::exists(setAside / "data" / "bundle.json"),
          joined(asideNames, " "));
    // Looks for the id of the card answered earlier, as text in the log, which shows that the log
    // holds that review and is not merely a file of the right name.
    check("its review is in the log set aside, not lost",
          readFile(setAside / "review_log.jsonl").find(std::to_string(first.cid)) != std::string::npos);
    check("what belongs to the device stays: its identity, its tutor credentials, the audio it holds",
          fs::exists(support / "device.json") && fs::exists(support / "credentials") &&
              fs::exists(support / "tts-cache"));
    check("no log of the old collection is left to be laid over the new one",
          !fs::exists(support / "content.jsonl") && !fs::exists(support / "review_log.jsonl"));

    store = Store::load(*home.sync);
    std::vector<const BundleCard*> live = liveCards(store);
    const std::vector<std::string> tops = store.topDecks();
    // Both starter collections hold thirty cards, so the count alone could not tell them apart.
    // The deck's name shows which one is in place.
    check("the import is the collection now: its thirty French cards, none of the English ones",
          live.size() == 30 && tops == std::vector<std::string>{"Culture générale"},
          std::to_string(live.size()) + " cards in " + joined(tops, ", "));
    check("a collection that came from Anki is not one made here", !madeHere());
    check("its deck's daily limits are the ones Anki's file gave it", store.hasAnkiLimits("Culture générale"));

    std::vector<int64_t> imported;
    for (const BundleCard* card : live) imported.push_back(card->cid);
    std::sort(imported.begin(), imported.end());

    // Kept in the member, not a local, so that the destructor removes its staging folder, even if
    // a check ends the run early.
    refused = AnkiImport::prepare(package, support);
    bool refusedReplace = false;
    try {
        CollectionSetup::replace(*refused, support, clockNow());
    } catch (const std::exception&) {
        refusedReplace = true;
    }
    store = Store::load(*home.sync);
    std::vector<int64_t> still;
    for (const BundleCard* card : liveCards(store)) still.push_back(card->cid);
    std::sort(still.begin(), still.end());
    // The set-aside folder still has the single entry from the first replacement, so the refused
    // one moved nothing. The ids are sorted on both sides because only membership matters.
    check("a collection that came from Anki is never replaced",
          refusedReplace && still == imported && namesIn(support / "set-aside").size() == 1);
}

void Run::additivePackage() {
    SelfTest::Home& home = sandbox.enter("additive-apkg");
    CollectionSetup::startSample(home.support, TeacherLanguage::en);
    Store store = Store::load(*home.sync);
    // Held in the member so that its unpacked media stays available for attachMedia and is cleaned
    // up when Run ends.
    added = AnkiDeckImport::read(package, std::nullopt);
    const CSVImport::Settings settings = CSVImport::Settings::suggested(added->csv, store, std::nullopt);
    const CSVImport::Plan plan = AnkiDeckImport::attachMedia(
        CSVImport::plan(added->csv, added->csv.rows(settings.separator), settings, store,
                        CSVImport::duplicateIndex(store)),
        added->mediaDir, store.userMediaDir());
    const CSVImport::Written written = CSVImport::write(plan, store, start, "test-apkg");
    // The plan and the written records are only values until they are appended. The reload after
    // this loop is what brings the thirty French cards in beside the thirty English ones, 60 in
    // all.
    for (const ContentRecord& record : written.records) ContentStore::append(record, store.contentURL);
    store = Store::load(*home.sync);
    std::vector<std::string> tops = store.topDecks();
    std::sort(tops.begin(), tops.end());
    check("an Anki package imported additively keeps existing cards and adds the new deck",
          liveCards(store).size() == 60 && tops == std::vector<std::string>{"Culture générale", "General knowledge"},
          std::to_string(store.cards.size()) + " cards across " + bracketed(tops));

    const std::vector<WalkReminder::ScheduledDay> days =
        WalkReminder::plannedDays(store, start, 9, 0, 3, StatsCalendar::current());
    // The list must not be empty, because all_of is true of an empty one. Twenty is the daily
    // limit of new cards that firstCollection finds on the starter deck.
    check("walk reminders schedule future days with walkable cards and exact counts",
          !days.empty() && std::all_of(days.begin(), days.end(),
                                       [](const WalkReminder::ScheduledDay& day) { return day.count == 20; }));
}

void Run::firstLanguage() {
    using Presence = TeacherLanguage::CollectionPresence;
    struct Row {
        std::vector<std::string> languages;
        Presence presence;
        TeacherLanguage expected;
    };
    // The order of the languages matters: with English before French the result is English. A
    // regional form such as fr-CA counts as French, an unsupported or empty list gives English,
    // and a collection already present gives French whatever the list says.
    const Row rows[] = {
        {{"en-US"}, Presence::absent, TeacherLanguage::en},
        {{"fr-FR", "en-US"}, Presence::absent, TeacherLanguage::fr},
        {{"fr-CA"}, Presence::absent, TeacherLanguage::fr},
        {{"en-GB", "fr-FR"}, Presence::absent, TeacherLanguage::en},
        {{"de-DE"}, Presence::absent, TeacherLanguage::en},
        {{}, Presence::absent, TeacherLanguage::en},
        {{"en-US"}, Presence::present, TeacherLanguage::fr},
        {{"de-DE"}, Presence::present, TeacherLanguage::fr},
    };
    for (const Row& row : rows) {
        // Each row that matches is passed over and the first that does not throws with its own
        // description, so reaching the check after the loop already means that all rows held.
        if (TeacherLanguage::initial(row.presence, row.languages) == row.expected) continue;
        throw Failure("a device set to " + bracketed(row.languages) + " " +
                      (row.presence == Presence::present ? "holding a collection" : "with nothing yet") +
                      " should be given " + std::string(row.expected.label()));
    }
    check("a new device takes its own language, French only where the device is French; one that already holds a "
          "collection keeps French",
          true);
}

void Run::reminderPrompt() {
    // One case is offered, and each of the other three differs from it in a single argument, so
    // each argument is shown to be enough by itself to withhold the prompt.
    check("the end-of-walk reminder prompt is offered after a completed walk until enabled or dismissed",
          WalkReminder::offersPrompt(1, false, false) && !WalkReminder::offersPrompt(1, true, false) &&
              !WalkReminder::offersPrompt(1, false, true) && !WalkReminder::offersPrompt(0, false, false));
}

// Comes last in run because the process-wide SyncManager is bound to this folder from here on. A
// later step using it would work on this collection, not its own.
void Run::notesDeck() {
    const fs::path folder = sandbox.folder() / "notes-deck";
    fs::create_directories(folder);
    sandbox.point(folder);
    CollectionSetup::startEmpty(folder);
    // The process-wide manager is made here, for this home, and serves it from now on.
    SyncManager& sync = SyncManager::shared();
    Store store = Store::load(sync);

    const CSVFile csv = NotesDeckImport::csvFile(pastedNotes, "BioNotes", "Course Notes");
    const CSVImport::Settings settings = CSVImport::Settings::suggested(csv, store, "Course Notes");
    const CSVImport::Plan plan =
        CSVImport::plan(csv, csv.rows(settings.separator), settings, store, CSVImport::duplicateIndex(store));
    const CSVImport::Written written = CSVImport::write(plan, store, clockNow(), "firstruntest-notes");
    for (const ContentRecord& record : written.records) ContentStore::append(record, folder / "content.jsonl");
    // Without this line the deck would keep its new cards off the walk, as newCardsOnTheWalk
    // shows, and the walk below would be empty.
    ContentRecord walkNew = deckSettings("Course Notes", clockNow());
    walkNew.walk_new = true;
    ContentStore::append(walkNew, folder / "content.jsonl");
    store = Store::load(sync);
    const std::vector<BundleCard> walk = walkOf(store, "Course Notes", start).all();
    auto answers = [&](const char* text) {
        return std::any_of(walk.begin(), walk.end(), [&](const BundleCard& card) {
            return card.expected_answer.find(text) != std::string::npos;
        });
    };
    // Six cards: one each from the two definitions, the question and answer pair and the table
    // row, and two from the cloze sentence, which has the deletions c1 and c2.
    check("pasted notes (Term: Definition, Q/A, Markdown table, and Cloze) become a walkable deck",
          plan.newCards() == 6 && walk.size() == 6 && answers("Canberra") && answers("Parthenon"),
          std::to_string(walk.size()) + " cards ready for the walk");

    // True of a plan that adds nothing, so each use stands beside a check on the number of new
    // cards.
    auto askableAdding = [](const CSVImport::Plan& made) {
        const std::vector<const CSVImport::Plan::Row*> adding = made.adding();
        return std::all_of(adding.begin(), adding.end(), [](const CSVImport::Plan::Row* row) { return row->askable; });
    };
    const fs::path pdf = folder / "Neuroanatomy_101.pdf";
    // One page of 500 by 400 points, the text set 24 points in from the top left corner.
    std::string page;
    // The line break goes in only between lines, so the page starts with the heading itself.
    for (const char* line : pdfLines) page += std::string(page.empty() ? "" : "\n") + line;
    writeFileAtomically(pdf, TextPDF::document({page}, {500, 400, 24, 35, 11, 14}));
    const NotesDeckImport::PDFText read = NotesDeckImport::readPDFText(pdf, std::nullopt);
    const CSVFile csv2 = NotesDeckImport::csvFile(read.text, pdf.filename().string(), read.deckName);
    const CSVImport::Settings settings2 = CSVImport::Settings::suggested(csv2, store, std::nullopt);
    const CSVImport::Plan plan2 =
        CSVImport::plan(csv2, csv2.rows(settings2.separator), settings2, store, CSVImport::duplicateIndex(store));
    check("a PDF document is read by PDFKit into askable cards named after the file",
          settings2.deck == "Neuroanatomy 101" && plan2.newCards() == 3 && askableAdding(plan2),
          std::to_string(plan2.newCards()) + " cards in “" + settings2.deck + "”");

    const NotesDeckImport::GeneratedDeck generated{
        "USMLE Pharmacology",
        {{"What is the antidote for acetaminophen overdose?", "N-acetylcysteine."},
         {"Which receptor do cardioselective beta-blockers target?", "Beta-1 adrenergic receptor."}}};
    // This overload returns the deck's name along with the file, and the name is handed to
    // suggested, which must keep it as the target deck.
    const auto [file, deck] = NotesDeckImport::csvFile(generated, "AI topic", std::nullopt);
    const CSVImport::Settings settings3 = CSVImport::Settings::suggested(file, store, deck);
    // This plan, like the PDF one, is checked but not written, so the Store still holds what was
    // loaded after the pasted notes were added.
    const CSVImport::Plan plan3 =
        CSVImport::plan(file, file.rows(settings3.separator), settings3, store, CSVImport::duplicateIndex(store));
    check("AI-generated cards become a walkable deck and retire the starter-only recap prompt once imported",
          settings3.deck == "USMLE Pharmacology" && plan3.newCards() == 2 && askableAdding(plan3) &&
              !StarterDeck::isOnlyDeck(&store),
          std::to_string(plan3.newCards()) + " cards in “" + settings3.deck + "”");
}

} // namespace

void run(std::ostream& out) {
    Run test(out);
    // Flushed so that the sandbox's name is on screen before a step can fail or stall. The closing
    // line is reached only if no step has thrown.
    out << "first-run self-test (sandbox: " << test.sandbox.name() << ")\n";
    out.flush();
    test.start = clockNow();
    test.starterDeck();
    test.firstCollection();
    test.newCardsOnTheWalk();
    test.replacing();
    test.additivePackage();
    test.firstLanguage();
    test.reminderPrompt();
    test.notesDeck();
    out << "first-run self-test passed\n";
}

} // namespace vellorin::FirstRunTestCommand
