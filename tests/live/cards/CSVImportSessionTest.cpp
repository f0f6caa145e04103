// The add-cards session: replanning on effective changes only, the parse
// cache, the column mapping rules and refreshing against a newer collection.
#include "live/cards/CSVImportSession.hpp"

#include "tests/core/csv/CSVImportSupport.hpp"

#include <QCoreApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

using namespace vellorin;
using namespace vellorin::csv_test;
using Kind = CSVImport::Plan::Outcome::Kind;
using Sep = CSVFile::Separator;

namespace {

// Tallies the session's five change signals. Counting begins at construction, so whatever the
// session did while being built is left out. The connections capture `this` and last as long as
// the session, so a Counts must not be copied or moved while signals can still fire.
struct Counts {
    int settings = 0, plan = 0, parsed = 0, store = 0, index = 0;
    explicit Counts(CSVImportSession& session) {
        QObject::connect(&session, &CSVImportSession::settingsChanged, &session, [this] { ++settings; });
        QObject::connect(&session, &CSVImportSession::planChanged, &session, [this] { ++plan; });
        QObject::connect(&session, &CSVImportSession::parsedChanged, &session, [this] { ++parsed; });
        QObject::connect(&session, &CSVImportSession::storeChanged, &session, [this] { ++store; });
        QObject::connect(&session, &CSVImportSession::indexChanged, &session, [this] { ++index; });
    }
};

// Two records and no header line: row 0 is chat/cat and row 1 is chien/dog, which the row indexes
// below rely on. It contains no comma, so splitting at commas leaves one column per line.
const char* const tabFile = "chat\tcat\nchien\tdog\n";

} // namespace

TEST(CSVImportSession, EqualEditChangesNothing) {
    CSVImportSession session(file(tabFile), storeWith({}), "French");
    Counts counts(session);
    EXPECT_EQ(session.settings().separator, Sep::tab);
    EXPECT_EQ(session.plan().adding().size(), 2u);
    // The deck is already "French" from the constructor, so this set has to be recognised as equal
    // before any signal goes out. The empty edit on the next line must likewise be judged by its
    // result, not by the call.
    session.binding(&CSVImport::Settings::deck).set("French");
    session.change([](CSVImport::Settings&) {});
    EXPECT_EQ(counts.settings + counts.plan + counts.parsed, 0);
    session.binding(&CSVImport::Settings::deck).set("Spanish");
    EXPECT_EQ(counts.settings, 1);
    EXPECT_EQ(counts.plan, 1);
    EXPECT_EQ(session.plan().rows[0].deck, "Spanish");
}

TEST(CSVImportSession, EachSeparatorIsSplitOnce) {
    CSVImportSession session(file(tabFile), storeWith({}), std::nullopt);
    Counts counts(session);
    auto separator = session.binding(&CSVImport::Settings::separator);
    // The constructor has already split the file at tabs, so going back to tab and then to comma
    // again reuses cached rows. Each of the three switches still makes a new plan.
    separator.set(Sep::comma);
    separator.set(Sep::tab);
    separator.set(Sep::comma);
    EXPECT_EQ(counts.parsed, 1) << "only comma was new";
    EXPECT_EQ(counts.plan, 3);
    EXPECT_EQ(separator.get(), Sep::comma);
}

TEST(CSVImportSession, HandMadeColumnsSurviveOnlyUnrelatedChanges) {
    CSVImportSession session(file(tabFile), storeWith({}), "French");
    const auto front = session.column("Front");
    const auto back = session.column("Back");
    // -1 means no column: it reads back as -1, yet the field's entry is erased from `columns`
    // instead of being stored.
    back.set(-1);
    EXPECT_EQ(back.get(), -1);
    EXPECT_FALSE(session.settings().columns.contains("Back"));
    front.set(1);
    for (auto edit : std::vector<std::function<void(CSVImport::Settings&)>>{
             [](auto& s) { s.deck = "Other"; }, [](auto& s) { s.html = !s.html; },
             [](auto& s) { s.formatting = !s.formatting; },
             [](auto& s) { s.existing = CSVImport::Settings::Existing::update; }})
        session.change(edit);
    EXPECT_EQ(session.settings().columns, (std::map<std::string, int>{{"Front", 1}}));
    EXPECT_EQ(session.plan().rows[0].fields.at("Front"), "cat");

    // Changing what the first row means rebuilds the mapping by position: the hand-made {Front: 1}
    // is discarded and the unmapped Back returns at column 1.
    session.binding(&CSVImport::Settings::firstRowNames).set(true);
    EXPECT_EQ(session.settings().columns, (std::map<std::string, int>{{"Front", 0}, {"Back", 1}}));
    session.column("Back").set(0);
    // The new note type has other fields, so the choice just made for Back cannot carry over; Text
    // and Back Extra take columns 0 and 1 in order.
    session.binding(&CSVImport::Settings::notetypeID).set(int64_t{20});
    EXPECT_EQ(session.fields(), (std::vector<std::string>{"Text", "Back Extra"}));
    EXPECT_EQ(session.settings().columns, (std::map<std::string, int>{{"Text", 0}, {"Back Extra", 1}}));
    session.binding(&CSVImport::Settings::notetypeID).set(int64_t{99});
    EXPECT_TRUE(session.fields().empty());
}

TEST(CSVImportSession, RefreshReplansAgainstTheNewCollection) {
    CSVImportSession session(file(tabFile), storeWith({}), "French");
    session.column("Back").set(-1);
    const CSVImport::Settings before = session.settings();
    Counts counts(session);
    // The new collection holds chien/dog, so row 1 turns into exists, even with Back unmapped,
    // while row 0 stays an add. The hand-made mapping must survive and the file is not split
    // again.
    session.refresh(storeWith({basicCard(100, 100, "chien", "dog")}));
    EXPECT_EQ(session.settings(), before);
    EXPECT_EQ(session.plan().rows[1].outcome.kind, Kind::exists);
    EXPECT_EQ(session.plan().rows[0].outcome.kind, Kind::add);
    EXPECT_EQ(counts.store, 1);
    EXPECT_EQ(counts.index, 1);
    EXPECT_EQ(counts.plan, 1);
    EXPECT_EQ(counts.settings + counts.parsed, 0);
    EXPECT_EQ(session.store().cards.size(), 1u);
}

TEST(CSVImportSession, OnAPoolOnlyTheNewestRequestIsTakenIn) {
    static int argc = 1;
    static char name[] = "live_cards_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    CSVImportSession session(file(tabFile), storeWith({}), "French");
    Counts counts(session);
    QThreadPool pool;
    session.planOn(&pool);
    session.binding(&CSVImport::Settings::deck).set("Spanish");
    session.binding(&CSVImport::Settings::separator).set(Sep::comma);
    session.binding(&CSVImport::Settings::separator).set(Sep::tab);
    EXPECT_TRUE(session.planning());
    EXPECT_EQ(session.plan().rows[0].deck, "French") << "nothing taken in before the event loop runs";
    // Both steps are needed, in this order: waiting finishes the pool's work, but the plan is
    // taken in only when this thread handles its events.
    pool.waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(session.planning());
    EXPECT_EQ(counts.plan, 1) << "the older requests are dropped";
    EXPECT_EQ(session.settings().deck, "Spanish");
    EXPECT_EQ(session.settings().separator, Sep::tab);
    EXPECT_EQ(session.plan().rows[0].deck, "Spanish");
    session.refresh(storeWith({basicCard(100, 100, "chien", "dog")}));
    pool.waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(session.plan().rows[1].outcome.kind, Kind::exists);
}
