// The content self-test's family of History searches: three notes and five
// reviews written through the application's own paths, 250 filler reviews of
// the collection's cards, the History screen's search model driven as the
// screen drives it, and the time of a search over 20,000 reviews.
#include "cli/selftest/HistorySearchChecks.hpp"

#include "cli/command/Command.hpp"
#include "cli/selftest/ContentRows.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/collection/ISO.hpp"
#include "core/content/Authoring.hpp"
#include "core/history/HistorySearch.hpp"
#include "core/history/ReviewHistory.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/sync/SyncManager.hpp"
#include "live/app/HistoryFinder.hpp"
#include "live/app/SandboxRecorder.hpp"
#include "live/client/Await.hpp"

#include <chrono>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace vellorin::CLI {

namespace {

using Source = ReviewLogEntry::Source;

namespace fs = std::filesystem;
using namespace ContentRows;

// The one deck that receives both the searched notes and the filler note.
constexpr const char* historyDeck = "Zzz History";

// Gives ["a", "b"] for two labels and [] for none, so a failure message shows an empty result
// plainly.
std::string quotedList(const std::vector<std::string>& labels) {
    std::vector<std::string> quoted;
    for (const std::string& label : labels) quoted.push_back("\"" + label + "\"");
    return fmt::format("[{}]", fmt::join(quoted, ", "));
}

// Converts from seconds; 0.0123 s with one decimal reads "12.3 ms".
std::string milliseconds(std::chrono::duration<double> duration, int fraction) {
    return fmt::format("{:.{}f} ms", duration.count() * 1000, fraction);
}

// What the checks share: the content lines gathered before they are written, the names given to
// the searched cards, and one finder that keeps its query and rows from one expectation to the
// next.
struct HistoryFamily {
    std::ostream& out;
    const Store& start;
    SandboxRecorder& recorder;
    Authoring::TakenIDs taken;
    std::vector<ContentRecord> content;
    std::map<int64_t, std::string> labels;
    HistoryFinder finder{nullptr};

    // Makes the lines of one note and returns its card IDs in the order noteLines gives them.
    // Nothing is written here: the lines gather in content, and the cards are in the store only
    // after the caller appends them. Each line must carry a card ID, and it is read before the
    // line is moved away.
    std::vector<int64_t> note(const Store::CreatableNotetype& notetype, const FieldMap& fields) {
        std::vector<int64_t> cards;
        for (ContentRecord& line : noteLines(notetype, historyDeck, fields, taken, Authoring::nowSeconds())) {
            cards.push_back(*line.card_id);
            content.push_back(std::move(line));
        }
        return cards;
    }

    // Types the query and names the rows shown, in their order. Rows of cards without a label are
    // dropped silently, so a stray hit on a filler card does not show up here; the count and row
    // checks further down would catch it.
    std::vector<std::string> found(const std::string& query) {
        finder.setQuery(query);
        std::vector<std::string> names;
        for (const Store::HistoryItem& item : finder.shown())
            if (auto label = labels.find(item.root.card_id.value); label != labels.end())
                names.push_back(label->second);
        return names;
    }

    // The order is compared as well as the names, so an expectation has to list the newest review
    // first.
    void expect(const std::string& query, const std::vector<std::string>& expected, const std::string& reason) {
        const std::vector<std::string> got = found(query);
        if (got != expected)
            throw TestFailure("«" + query + "» found " + quotedList(got) + ", not " + quotedList(expected) + ": " +
                              reason);
    }
};

// Prepares a card's words with the search's own functions, so that picking filler and checking
// occlusion cards see the text as a search does.
std::string foldedWords(const BundleCard& card) {
    return HistorySearch::fold(HistorySearch::words(card));
}

} // namespace

void historySearchChecks(const fs::path& root, std::ostream& out) {
    const fs::path support = root / "support";
    const fs::path cloud = root / "cloud";
    fs::create_directories(cloud / "devices");
    fs::create_directories(support);
    const SyncConfig config = sandboxConfig(support, cloud, "mac-historytest", "History Test");
    SyncManager sync(config);
    SandboxRecorder recorder(sync);
    // With no store loaded, both notetypes stay empty, and the one test below covers that case
    // together with a missing notetype. The copy of the store after it relies on this.
    const std::optional<Store::CreatableNotetype> basic =
        recorder.store() ? creatable(*recorder.store(), "Basic") : std::nullopt;
    const std::optional<Store::CreatableNotetype> cloze =
        recorder.store() ? creatable(*recorder.store(), "Cloze") : std::nullopt;
    if (!basic || !cloze) throw TestFailure("no Basic and Cloze notetypes to write the searched cards in");
    // A copy from before the family's notes are written. Filler, occlusion cards and, unless it is
    // empty, the timing all draw on the collection as it was found.
    const Store start = *recorder.store();

    HistoryFamily family{out, start, recorder, cardIDs(start), {}, {}};
    // The deck's own lines come first in content and the notes are added behind them, so one
    // append writes the deck ahead of its cards.
    family.content = Authoring::createDeck(historyDeck, start.deckNames(), Authoring::nowSeconds());
    // The bold tags and the entity are there on purpose: a search must find the word inside the
    // markup and must not find "nbsp".
    const auto painting =
        family.note(*basic, {{"Front", "Qui a peint <b>Guernica</b>&nbsp;?"}, {"Back", std::string(painter) + ", 1937"}});
    const std::string statueFront = std::string("Quel chef-d’œuvre de ") + sculptor + " montre un athlète ?";
    const auto statue = family.note(*basic, {{"Front", statueFront}, {"Back", "Le Discobole"}});
    // Two numbered blanks make two cards from one note, the first for c1 and the second for c2.
    // The text after the second pair of colons is a hint, which is searched too.
    const auto blanks = family.note(
        *cloze, {{"Text", "La {{c1::guerre de Corinthe}} oppose Sparte à {{c2::Athènes et Thèbes::deux cités}}."},
                 {"Back Extra", "De 395 à 387 av. J.-C."}});
    // Gets no label. It is reviewed only if the collection offers no other card for the filler.
    const auto filler = family.note(*basic, {{"Front", "Carte de remplissage"}, {"Back", "Rien"}});
    if (painting.size() != 1 || statue.size() != 1 || blanks.size() != 2 || filler.size() != 1)
        throw TestFailure("the searched notes made the wrong cards");
    recorder.appendContentAndReload(family.content);
    family.labels = {{painting[0], "Guernica"}, {statue[0], sculptor}, {blanks[0], "blank 1"}, {blanks[1], "blank 2"}};

    // Ten days back, as 864,000 is 10 times 86,400. The filler starts a day after that and its
    // last review falls at 86,400 + 249 × 30 = 93,870 seconds, so every review made here still
    // lies in the past.
    const double t0 = Authoring::nowSeconds() - 864'000;
    // Its words "statue" and "lanceur" stand in the question, not in the Front or the "Le
    // Discobole" of the Back, so a later search proves that the question is indexed.
    ReviewLogEntry heard = ReviewLogEntry::make(t0 + 60, CardID(statue[0]), "voice", Source::ai, Grade::good);
    heard.transcript = "C'est le Discobole, je crois.";
    heard.question = std::string("Quelle statue de ") + sculptor + " représente un lanceur ?";
    ReviewLogEntry wrong =
        ReviewLogEntry::make(t0 + 120, CardID(blanks[0]), "voice", Source::ai, Grade::again);
    wrong.transcript = "La guerre du Péloponnèse";
    ReviewLogEntry corrected =
        ReviewLogEntry::make(t0 + 3'600, CardID(blanks[0]), "voice", Source::override, Grade::good);
    // Equal to the timestamp of the wrong answer, which is how the correction names the review it
    // replaces. Both are computed from the same sum, so they match exactly.
    corrected.overrides_ts = t0 + 120;
    // Five lines but four reviews, since the correction belongs to the wrong answer. They are not
    // appended in time order either: the correction at 3,600 seconds goes in before the review at
    // 180.
    for (const ReviewLogEntry& entry :
         {ReviewLogEntry::make(t0, CardID(painting[0]), "visual", Source::self, Grade::good), heard, wrong,
          corrected, ReviewLogEntry::make(t0 + 180, CardID(blanks[1]), "visual", Source::self, Grade::good)})
        ReviewLog::append(entry, config.localLogURL);
    // Already folded, without capitals or accents, to be compared with folded card text. Every
    // query that expects certain rows, or none, holds at least one of these words, and a search
    // needs all its words, so a card without them cannot turn up. A new query needs a word added
    // here.
    static const std::vector<std::string> searched = {"guernica", "athlete", "oeuvre", "statue",  "lanceur",
                                                      "discobole", "picasso", "sparte", "corinthe", "cites",
                                                      "387",       "peloponnese", "nbsp", "c1"};
    std::vector<int64_t> fillerCards;
    for (const BundleCard& card : start.cards) {
        // At most 250 cards, one for each filler review. Deleted cards are passed over.
        if (fillerCards.size() == 250) break;
        if (card.deleted) continue;
        const std::string folded = foldedWords(card);
        if (std::none_of(searched.begin(), searched.end(),
                         [&](const std::string& word) { return folded.find(word) != std::string::npos; }))
            fillerCards.push_back(card.cid);
    }
    // A small collection's cards are reviewed more than once, and one just
    // made lends the filler card written with the notes: every review is a
    // row of its own, so History still holds 254 of them.
    if (fillerCards.empty()) fillerCards.push_back(filler[0]);
    // Thirty seconds apart, so that no two timestamps are equal and the strict order below can
    // hold. With 100 filler cards, review 100 starts again at the first card.
    for (size_t index = 0; index < 250; ++index)
        ReviewLog::append(ReviewLogEntry::make(t0 + 86'400 + 30.0 * index,
                                               CardID(fillerCards[index % fillerCards.size()]), "visual",
                                               Source::self, Grade::good),
                          config.localLogURL);
    // History shows what its store was loaded from: load the lines written above.
    recorder.appendContentAndReload({});

    const std::vector<Store::HistoryItem> history =
        recorder.store() ? recorder.store()->historyItems() : std::vector<Store::HistoryItem>{};
    // 250 filler reviews and the four of the searched cards. The correction must not appear as a
    // row of its own, or there would be 255. A store that failed to load gives an empty list and
    // fails here as well.
    bool newestFirst = history.size() == 254;
    for (size_t index = 1; newestFirst && index < history.size(); ++index)
        newestFirst = history[index - 1].root.ts > history[index].root.ts;
    if (!newestFirst)
        throw TestFailure("History should hold all 254 reviews, newest first: " + std::to_string(history.size()));
    blockingWait(family.finder.reload(recorder.store()));

    // Read before any query is set. The finder must list the same reviews in the same order as the
    // store, compared by timestamp, and must be done indexing.
    const std::vector<Store::HistoryItem> all = family.finder.shown();
    bool listed = all.size() == history.size() && !family.finder.indexing();
    for (size_t index = 0; listed && index < all.size(); ++index) listed = all[index].root.ts == history[index].root.ts;
    if (!listed) throw TestFailure("with nothing typed, History should list every review");
    // Counted from 1, with 0 for not found, so the test below also fails when the review is
    // missing. The painting was reviewed at the start time, before all the others, which makes it
    // number 254 of 254.
    size_t position = 0;
    for (size_t index = 0; index < history.size() && !position; ++index)
        if (history[index].root.card_id == CardID(painting[0])) position = index + 1;
    if (position <= 200) throw TestFailure("the Guernica review should be older than the newest 200");
    family.expect("GUERNICA", {"Guernica"}, fmt::format("review #{} of {}, and markup", position, history.size()));
    // The count takes in unlabelled rows too, so it would show a filler card that matched. The
    // English wording means English must be in force when the family starts.
    if (const std::string summary = family.finder.summary(); summary != "1 review of 1 card")
        throw TestFailure("the count reads «" + summary + "»");
    // The text is fetched and English set again before the comparison, so a failure does not leave
    // the language on French.
    TeacherLanguage::setOverride(TeacherLanguage::fr);
    const std::string french = family.finder.summary();
    TeacherLanguage::setOverride(TeacherLanguage::en);
    if (french != "1 révision sur 1 carte") throw TestFailure("the French count reads «" + french + "»");
    proved(out, fmt::format("a review older than the newest 200 is found (#{} of {}), past the card's markup", position,
                           history.size()));

    const std::vector<std::string> statueCard = {sculptor};
    // The second blank was reviewed at 180 seconds and the first at 120. The first blank's later
    // correction does not move it up, because rows are ordered by the original review.
    const std::vector<std::string> bothBlanks = {"blank 2", "blank 1"};
    family.expect("athlete", statueCard, "accents do not count");
    family.expect("OEUVRE", statueCard, "œ is o and e");
    family.expect("chef d'oeuvre", statueCard, "an apostrophe and a hyphen are only gaps");
    family.expect("« Chef-d’Œuvre »", statueCard, "curly quotes, as the phone's keyboard types them");
    family.expect("nbsp", {}, "an entity is not a word");
    proved(out, "accents, case, ligatures, punctuation and entities are looked through");
    family.expect("statue lanceur", statueCard, "the question the walk asked is searched");
    family.expect("je crois discobole", statueCard, "what he said and what the card says, together");
    // "je crois" alone would match the statue's transcript, so an empty result shows that one
    // missing word is enough to exclude a row.
    family.expect("je crois picasso", {}, "every word has to be there");
    family.expect("sparte corinthe", bothBlanks, "both blanks of the note say both");
    family.expect("deux cites", bothBlanks, "a cloze's hint is words");
    family.expect("387 av J.-C.", bothBlanks, "its Back Extra too");
    family.expect("c1", {}, "{{c1:: is syntax");
    proved(out, "what the walk asked and what he answered are searched with the card, every word required");

    family.finder.setQuery("peloponnese");
    const std::vector<Store::HistoryItem> rows = family.finder.shown();
    // The row joins two log lines: the grade and its source come from the correction, the
    // transcript from the wrong answer it corrects. Grade 3 is the Good given in the correction.
    if (rows.size() != 1 || rows[0].effective.final_grade != 3 || rows[0].effective.grade_source != "override" ||
        rows[0].root.transcript != std::optional<std::string>("La guerre du Péloponnèse")) {
        std::vector<std::string> pairs;
        for (const Store::HistoryItem& row : rows)
            pairs.push_back(fmt::format("({}, \"{}\")", row.effective.final_grade, row.root.transcript.value_or("")));
        throw TestFailure(fmt::format("a corrected answer should be one row, grade 3, found by his words: [{}]",
                                      fmt::join(pairs, ", ")));
    }
    ReviewLogEntry again =
        ReviewLogEntry::make(Authoring::nowSeconds(), CardID(blanks[0]), "", Source::override, Grade::easy);
    again.mode = rows[0].root.mode;
    // Names the correction now in force, not the original review, so corrections form a chain. The
    // timestamp here is the start time plus 3,600 seconds.
    again.overrides_ts = rows[0].effective.ts;
    recorder.appendAndReload(again);
    // Begun but not yet waited for, so the next check sees the finder while its index is being
    // made again. The query is still "peloponnese".
    QCoro::Task<void> rebuilding = family.finder.reload(recorder.store());
    // Asks the finder afresh at each call, which lets the same check run both during the rebuild
    // and after it.
    const auto grades = [&] {
        std::vector<int64_t> shown;
        for (const Store::HistoryItem& row : family.finder.shown()) shown.push_back(row.effective.final_grade);
        return shown;
    };
    if (grades() != std::vector<int64_t>{4} || family.finder.indexing())
        throw TestFailure(fmt::format("a grade corrected mid-search should show at once: [{}], indexing {}",
                                      fmt::join(grades(), ", "), family.finder.indexing()));
    // The same row is looked at once more after the rebuild, since the new index replaces what was
    // shown in the meantime.
    blockingWait(std::move(rebuilding));
    if (grades() != std::vector<int64_t>{4}) throw TestFailure("the corrected row changed once the index was made again");
    proved(out, "a corrected answer is one row with its grade in force, and a correction mid-search shows at once");

    // Taken from the collection as found. One without such cards skips this part and prints no
    // line for it.
    std::vector<const BundleCard*> occlusions;
    for (const BundleCard& card : start.cards)
        if (card.notetype == "Image Occlusion") occlusions.push_back(&card);
    if (!occlusions.empty()) {
        // The first counts cards whose searchable words contain the mask syntax, which must be
        // none. The second counts those with any words at all and is only reported.
        size_t byGeometry = 0, worded = 0;
        for (const BundleCard* card : occlusions) {
            const std::string folded = foldedWords(*card);
            if (folded.find("image occlusion") != std::string::npos) ++byGeometry;
            if (!folded.empty()) ++worded;
        }
        if (byGeometry) throw TestFailure(std::to_string(byGeometry) + " occlusion cards are searched by their mask geometry");
        // A copy with a header of known words, so the check does not depend on what the user's own
        // cards say and changes nothing in the collection.
        BundleCard headed = *occlusions.front();
        if (!headed.fields.empty()) headed.fields["Header"] = "La Grèce des cités";
        Store::HistoryItem item{ReviewLogEntry::make(1.0, headed.id(), "visual", Source::self, Grade::good),
                                {}};
        item.root.iso.clear();
        item.effective = item.root;
        const std::vector<Store::HistoryItem> one = {item};
        // A search over one review and one card. The last argument maps the card's ID to its
        // position in the card list, here 0.
        const HistorySearch search(one, {headed}, {{headed.cid, 0}});
        const bool byHeader = !search.filter(one, "grece cites").empty();
        const bool byMasks = !search.filter(one, "image occlusion rect").empty();
        if (!byHeader || byMasks)
            throw TestFailure(fmt::format("an occlusion card should be found by its header ({}) and never by its mask "
                                          "geometry ({})",
                                          byHeader, byMasks));
        proved(out, fmt::format("an occlusion card is found by its header, never by its masks; {} of his {} have words "
                               "beside the picture",
                               worded, occlusions.size()));
    }

    // Spaces, an apostrophe and a hyphen fold to no words at all. Such a query must act like an
    // empty one, not like one that matches nothing.
    family.finder.setQuery(" ’ - ");
    if (!HistorySearch::terms(" ’ - ").empty() || family.finder.shownCount() != family.finder.reviews().size())
        throw TestFailure("punctuation alone should leave the whole history listed");

    // Timed over the collection as the family found it, or as it left it when that was empty.
    const Store& timed = start.cards.empty() ? *recorder.store() : start;
    std::vector<Store::HistoryItem> items;
    items.reserve(20'000);
    for (int n = 0; n < 20'000; ++n) {
        // Goes round the cards as often as needed, so a small collection still yields 20,000
        // reviews. The list must not be empty, as the remainder divides by its size; the choice of
        // store above sees to that.
        const BundleCard& card = timed.cards[static_cast<size_t>(n) % timed.cards.size()];
        ReviewLogEntry entry = ReviewLogEntry::make(n, card.id(), "voice", Source::ai, Grade::good);
        entry.iso.clear();
        // Every third review, 6,667 of them, carries a spoken answer, so that the index holds
        // transcripts besides card text.
        if (n % 3 == 0) {
            entry.transcript = "je crois que c'est " + firstCharacters(card.expected_answer, 40);
        }
        items.push_back({entry, entry});
    }
    using Clock = std::chrono::steady_clock;
    // Covers building the history, the index and the places together. This time is only reported;
    // the limit below applies to searches.
    const auto building = Clock::now();
    const ReviewHistory timedHistory(std::move(items));
    const HistorySearch index(timedHistory, timed.cards, timed.cardsByID);
    const HistorySearch::Places places = index.places(timedHistory);
    const std::chrono::duration<double> built = Clock::now() - building;
    std::chrono::duration<double> worst{0};
    // One word, two words, a single letter, words found in the made-up transcripts, and nonsense.
    // The slowest of them is what counts.
    for (const char* query : {"guerre", "sparte corinthe", "e", "je crois", "xyzzy nothing"}) {
        const auto began = Clock::now();
        // Positions, as the History screen asks: the rows themselves are not copied.
        (void)index.matching(places, query);
        worst = std::max<std::chrono::duration<double>>(worst, Clock::now() - began);
    }
    // Fifty milliseconds, for the slowest query and not the average, because the search is meant
    // to keep up with typing.
    if (worst.count() >= 0.05)
        throw TestFailure(fmt::format("a search of 20,000 reviews took {} seconds, too slow to type in", worst.count()));
    proved(out, fmt::format("20,000 reviews of all {} cards: indexed in {} off the main actor, a search in {} at worst",
                           timed.cards.size(), milliseconds(built, 0), milliseconds(worst, 1)));
}

} // namespace vellorin::CLI
