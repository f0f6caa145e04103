// The main window on the offscreen platform over a generated collection: it
// shows before the load, then the decks with their counts; every sidebar
// entry opens its screen; registered screens replace the placeholders; a
// recorded review recounts the decks; the drawn window is not blank; and the
// next start shows the deck list kept, holding clicks until its load ends.
#include "ui/backup/BackupScreens.hpp"
#include "ui/shell/MainWindow.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "core/collection/CollectionDay.hpp"
#include "core/collection/ISO.hpp"
#include "core/content/ContentRecord.hpp"
#include "core/store/StudyQueues.hpp"
#include "core/store/SyntheticCollection.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/StudyMode.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/ui/Drawn.hpp"
#include "tests/ui/UiApplication.hpp"
#include "ui/kit/Grades.hpp"
#include "ui/kit/PlaceholderScreen.hpp"
#include "tests/core/collection/ReviewLine.hpp"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QWheelEvent>
#include <array>
#include <cmath>
#include <ctime>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <set>

namespace vellorin {
namespace {

using Kind = SidebarSelection::Kind;
using testing_support::review;
using testing_support::StoreSandbox;

using testing_support::ensureApplication;

using testing_support::waitFor;

struct MainWindowTest : ::testing::Test {
    MainWindowTest() {
        sandbox.settings->setString("teacherLanguage", "en");
        registry.setFactory(Screen::deck, [this](const ScreenContext& context) -> QWidget* {
            decksOpened.push_back(context.deck);
            if (deckScreenMade) deckScreenMade();
            auto* label = new QLabel(QString::fromStdString(context.deck.value_or("*")));
            label->setObjectName("registeredDeckScreen");
            return label;
        });
    }

    void writeCollection() {
        SyntheticCollection collection;
        collection.cardCount = 400;
        collection.reviewCount = 1'500;
        collection.deviceCount = 2;
        collection.write(sandbox.support(), sandbox.shared());
    }

    void loadAndWait() {
        auto task = model.load();
        ASSERT_TRUE(waitFor([&] { return task.isReady(); }));
    }

    // A review this computer has not shared yet, and the status computed after it.
    // The window reloads on its activation, which may come late on a busy machine, and every load ends
    // in a push: a test that changes the files waits for both, or they would take its change along.
    void settle() {
        if (window.isVisible())
            ASSERT_TRUE(waitFor([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
        ASSERT_TRUE(waitFor([&] { return !model.loading() && !model.backupRunning() && !model.pendingBackup(); }));
    }

    void appendUnsharedReview() {
        ASSERT_NO_FATAL_FAILURE(settle());
        ReviewLogEntry entry;
        entry.ts = static_cast<double>(std::time(nullptr));
        entry.iso = ISO::plain().format(entry.ts);
        entry.card_id = model.store()->cards.front().id();
        entry.mode = "visual";
        entry.final_grade = 3;
        sandbox.appendReview(entry);
        auto refresh = model.refreshSyncStatus();
        ASSERT_TRUE(waitFor([&] { return refresh.isReady(); }));
    }

    // The title of the placeholder beside the sidebar, or empty.
    QString placeholderTitle() const {
        auto* placeholder = dynamic_cast<PlaceholderScreen*>(window.currentScreen());
        return placeholder ? placeholder->title() : QString();
    }

    // The first due card of the first deck, and a button answer of Good to a card.
    std::vector<BundleCard> firstDeckQueue(double now) const {
        const std::optional<std::string> deck =
            StudyQueues(*model.store()).summaries(now, false, StudyScope::all).at(0).name;
        return StudyQueues(*model.store()).studyQueue(deck, now, StudyScope::all).main;
    }

    // The deck rows are those of `summaries`, with their counts.
    void expectRowsOf(const std::vector<Store::DeckSummary>& summaries) const {
        ASSERT_EQ(deckRows().size(), summaries.size());
        for (std::size_t index = 0; index < summaries.size(); ++index) {
            SCOPED_TRACE(*summaries[index].name);
            EXPECT_EQ(deckRows()[index]->text, *summaries[index].name);
            const Store::DeckSummary& summary = summaries[index];
            EXPECT_EQ(*deckRows()[index]->counts,
                      (Store::StudyCounts{summary.new_, summary.learning, summary.review}));
        }
    }

    // The deck rows' counts among `rows`, and the loaded collection's, in the list's order.
    static std::vector<Store::StudyCounts> countsIn(const std::vector<SidebarRow>& rows) {
        std::vector<Store::StudyCounts> counts;
        for (const SidebarRow& row : rows)
            if (row.counts) counts.push_back(*row.counts);
        return counts;
    }
    std::vector<Store::StudyCounts> loadedCounts() const {
        std::vector<Store::StudyCounts> counts;
        for (const Store::DeckSummary& summary :
             StudyQueues(*model.store())
                 .summaries(static_cast<double>(std::time(nullptr)), false, StudyScope::all))
            counts.push_back({summary.new_, summary.learning, summary.review});
        return counts;
    }

    std::vector<const SidebarRow*> deckRows() const {
        std::vector<const SidebarRow*> rows;
        for (const SidebarRow& row : window.sidebarRowsShown())
            if (row.counts) rows.push_back(&row);
        return rows;
    }

    // The application comes before every widget of the fixture.
    bool applicationReady = (ensureApplication(), true);
    StoreSandbox sandbox;
    AppModel model{*sandbox.sync};
    StudyMode mode{*sandbox.settings};
    ScreenRegistry registry;
    std::vector<std::optional<std::string>> decksOpened;
    std::function<void()> deckScreenMade;
    MainWindow window{model, mode, registry};
};

TEST_F(MainWindowTest, ShowsTheDecksNavigatesEveryScreenAndRecountsAfterAReview) {
    writeCollection();
    window.show();
    EXPECT_EQ(window.content(), WindowContent::loading);
    EXPECT_FALSE(window.importAction()->isEnabled());
    loadAndWait();
    ASSERT_EQ(window.content(), WindowContent::collection);
    EXPECT_TRUE(window.importAction()->isEnabled());

    std::vector<Store::DeckSummary> summaries =
        StudyQueues(*model.store())
            .summaries(static_cast<double>(std::time(nullptr)), false, StudyScope::all);
    ASSERT_FALSE(summaries.empty());
    expectRowsOf(summaries);

    // The whole collection's deck screen is the registered one.
    ASSERT_EQ(decksOpened.size(), 1u);
    EXPECT_FALSE(decksOpened[0]);

    struct Entry {
        Kind kind;
        const char* title;
    };
    for (Entry entry : {Entry{Kind::history, "History"}, Entry{Kind::stats, "Stats"},
                        Entry{Kind::backup, "Backup & sync"}, Entry{Kind::account, "Voice tutor"}}) {
        window.select(SidebarSelection::fixed(entry.kind));
        EXPECT_EQ(placeholderTitle(), entry.title);
    }
    // Choosing a deck in the list builds a fresh deck screen for it; losing the selection shows the whole collection.
    int firstDeckRow = 2;
    window.deckList()->setCurrentRow(firstDeckRow);
    ASSERT_EQ(decksOpened.size(), 2u);
    EXPECT_EQ(decksOpened[1], summaries[0].name);
    window.select(std::nullopt);
    ASSERT_EQ(decksOpened.size(), 3u);
    EXPECT_FALSE(decksOpened[2]);

    // A review through the app model recounts the sidebar.
    int64_t before = deckRows()[0]->counts->review + deckRows()[0]->counts->learning + deckRows()[0]->counts->new_;
    const QWidget* rowBefore = window.deckList()->itemWidget(window.deckList()->item(firstDeckRow));
    std::vector<BundleCard> queue =
        StudyQueues(*model.store()).studyQueue(summaries[0].name, std::time(nullptr), StudyScope::all).main;
    ASSERT_FALSE(queue.empty());
    ReviewLogEntry entry;
    entry.ts = static_cast<double>(std::time(nullptr));
    entry.iso = ISO::plain().format(entry.ts);
    entry.card_id = queue[0].id();
    entry.mode = "visual";
    entry.grade_source = "button";
    entry.final_grade = 3;
    model.record(entry);
    int64_t after = deckRows()[0]->counts->review + deckRows()[0]->counts->learning + deckRows()[0]->counts->new_;
    EXPECT_EQ(after, before - 1);
    // The list draws the new counts, not only its rows, in the row already drawn.
    EXPECT_EQ(window.deckList()->itemWidget(window.deckList()->item(firstDeckRow)), rowBefore);
    const Store::StudyCounts counted = *deckRows()[0]->counts;
    QStringList drawn;
    for (QLabel* label : window.deckList()->itemWidget(window.deckList()->item(firstDeckRow))->findChildren<QLabel*>("count"))
        drawn << label->text();
    EXPECT_EQ(drawn, (QStringList{QString::number(counted.new_), QString::number(counted.learning),
                                         QString::number(counted.review)}));

    // Visual only holds askable cards back: the hint shows and the counts follow at once.
    mode.setScope(StudyScope::visualOnly);
    std::vector<Store::DeckSummary> visual =
        StudyQueues(*model.store())
            .summaries(static_cast<double>(std::time(nullptr)), false, StudyScope::visualOnly);
    EXPECT_EQ(deckRows()[0]->counts->review, visual[0].review);
}

// At the start the deck list is what the learner waits for: when the
// collection arrives, the list is drawn with its counts before the screen
// beside it is built.
TEST_F(MainWindowTest, AnArrivingCollectionDrawsItsDeckListBeforeTheScreenBesideIt) {
    writeCollection();
    window.show();
    int drawnWithDecks = 0;
    struct PaintCount : QObject {
        std::function<void()> painted;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) painted();
            return false;
        }
    } paints;
    paints.painted = [&] {
        if (window.content() == WindowContent::collection && !deckRows().empty()) ++drawnWithDecks;
    };
    window.deckList()->viewport()->installEventFilter(&paints);
    std::optional<int> drawnBeforeScreen;
    std::vector<SidebarRow> rowsBeforeScreen;
    deckScreenMade = [&] {
        if (drawnBeforeScreen) return;
        drawnBeforeScreen = drawnWithDecks;
        rowsBeforeScreen = window.sidebarRowsShown();
    };
    loadAndWait();
    deckScreenMade = nullptr;
    ASSERT_EQ(decksOpened.size(), 1u);
    ASSERT_TRUE(drawnBeforeScreen);
    EXPECT_GT(*drawnBeforeScreen, 0);
    EXPECT_EQ(countsIn(rowsBeforeScreen), loadedCounts());
}

// The application starts the load before its window exists: a window made
// while the collection is read, or once it is published, shows its counts.
TEST_F(MainWindowTest, AWindowMadeDuringOrAfterTheLoadShowsTheLoadedCounts) {
    writeCollection();
    for (bool afterThePublication : {false, true}) {
        SCOPED_TRACE(afterThePublication ? "made after the publication" : "made during the load");
        auto task = model.load();
        if (afterThePublication) ASSERT_TRUE(waitFor([&] { return task.isReady(); }));
        ScreenRegistry screens;
        MainWindow late(model, mode, screens);
        late.show();
        EXPECT_EQ(late.content(), afterThePublication ? WindowContent::collection : WindowContent::loading);
        ASSERT_TRUE(waitFor([&] { return task.isReady(); }));
        ASSERT_EQ(late.content(), WindowContent::collection);
        ASSERT_TRUE(waitFor([&] { return !late.recounting(); }));
        EXPECT_FALSE(loadedCounts().empty());
        EXPECT_EQ(countsIn(late.sidebarRowsShown()), loadedCounts());
        EXPECT_NE(late.currentScreen(), nullptr);
    }
}

// The window takes the title of the pane on screen that names itself, and its own name back after.
TEST_F(MainWindowTest, TheWindowIsTitledByThePaneOnScreen) {
    writeCollection();
    ScreenRegistry screens;
    registerBackupScreens(screens);
    MainWindow titled(model, mode, screens);
    titled.show();
    loadAndWait();
    ASSERT_EQ(titled.content(), WindowContent::collection);
    titled.select(SidebarSelection::fixed(Kind::backup));
    EXPECT_EQ(titled.windowTitle(), "Backup & sync");
    titled.select(SidebarSelection::fixed(Kind::history));
    EXPECT_EQ(titled.windowTitle(), "Veruduva");
}

// A collection loaded again is counted off the main thread; an answer
// recorded before those counts arrive is in them, once.
TEST_F(MainWindowTest, AnAnswerWhileALoadedCollectionIsCountedIsCountedOnce) {
    writeCollection();
    window.show();
    loadAndWait();
    const double now = static_cast<double>(std::time(nullptr));
    std::vector<BundleCard> queue = firstDeckQueue(now);
    ASSERT_FALSE(queue.empty());
    bool answered = false;
    QObject::connect(&model, &AppModel::storeChanged, [&] {
        if (answered || !window.recounting()) return;
        answered = true;
        model.record(review().card(queue[0].cid).at(now).source("button"));
    });
    // Something to read again: a load over unchanged files keeps the store it has. A count that ends
    // before the load's signal has gone round leaves nothing to answer into: the load is made again.
    ASSERT_NO_FATAL_FAILURE(settle());
    for (int tries = 0; tries < 20 && !answered; ++tries) {
        sandbox.appendContent(R"({"deck":"Elsewhere )" + std::to_string(tries) +
                              R"(","iso":"2026-01-01T00:00:00Z","kind":"deck","op":"create","ts":1767225600})");
        loadAndWait();
    }
    ASSERT_TRUE(answered);
    ASSERT_TRUE(waitFor([&] { return !window.recounting(); }));
    expectRowsOf(StudyQueues(*model.store()).summaries(now, false, StudyScope::all));
}

// A reload after an undo or an edit made here shows its counts as it
// publishes, not once a background recount lands.
TEST_F(MainWindowTest, AnUndoAndARetiredCardShowTheirCountsAtOnce) {
    writeCollection();
    window.show();
    loadAndWait();
    const double now = static_cast<double>(std::time(nullptr));
    std::vector<BundleCard> queue = firstDeckQueue(now);
    ASSERT_GE(queue.size(), 2u);
    const ReviewLogEntry answer = review().card(queue[0].cid).at(now).source("button");
    model.record(answer);
    const std::vector<Store::DeckSummary> unanswered =
        StudyQueues(*model.store()).summaries(now, false, StudyScope::all);

    ReviewLogEntry undo = answer;
    undo.ts = now + 1;
    undo.iso = ISO::plain().format(undo.ts);
    undo.grade_source = "override";
    undo.final_grade = 0;
    undo.overrides_ts = answer.ts;
    model.appendAndReload(undo);
    {
        SCOPED_TRACE("undo");
        const std::vector<Store::DeckSummary> undone =
            StudyQueues(*model.store()).summaries(now, false, StudyScope::all);
        EXPECT_NE(undone.at(0).review + undone[0].learning + undone[0].new_,
                  unanswered.at(0).review + unanswered[0].learning + unanswered[0].new_);
        expectRowsOf(undone);
    }
    ASSERT_TRUE(waitFor([&] { return !window.recounting(); }));
    ASSERT_TRUE(model.setRetired(true, queue[1].id()));
    {
        SCOPED_TRACE("retired");
        expectRowsOf(StudyQueues(*model.store()).summaries(now, false, StudyScope::all));
    }
    ASSERT_TRUE(waitFor([&] { return !window.recounting(); }));
    expectRowsOf(StudyQueues(*model.store()).summaries(now, false, StudyScope::all));
}

// A screen reader reads each deck row's name and counts, and the new counts once an answer changes them:
// the rows are drawn by widgets of their own, which leave the list's items without text.
TEST_F(MainWindowTest, DeckRowsAreReadOutWithTheirCounts) {
    writeCollection();
    window.show();
    loadAndWait();
    auto expectSpoken = [&] {
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(window.deckList());
        ASSERT_TRUE(list);
        const std::vector<SidebarRow>& rows = window.sidebarRowsShown();
        ASSERT_EQ(list->childCount(), static_cast<int>(rows.size()));
        int decks = 0;
        for (std::size_t index = 0; index < rows.size(); ++index) {
            if (!rows[index].counts) continue;
            ++decks;
            const Store::StudyCounts& counts = *rows[index].counts;
            EXPECT_EQ(list->child(static_cast<int>(index))->text(QAccessible::Name).toStdString(),
                      rows[index].text + ", " + std::to_string(counts.new_) + " new, " +
                          std::to_string(counts.learning) + " learning, " + std::to_string(counts.review) +
                          " due");
        }
        EXPECT_GT(decks, 0);
    };
    expectSpoken();
    const double now = static_cast<double>(std::time(nullptr));
    const std::vector<BundleCard> queue = firstDeckQueue(now);
    ASSERT_FALSE(queue.empty());
    const std::vector<SidebarRow> before = window.sidebarRowsShown();
    model.record(review().card(queue[0].cid).at(now).source("button"));
    ASSERT_TRUE(waitFor([&] { return !window.recounting(); }));
    ASSERT_FALSE(countsIn(before) == countsIn(window.sidebarRowsShown()));
    expectSpoken();
}

// An answer redraws a deck row's counts in place: each takes the colour of what it now says
// (grey at 0), and the row is read out with the new numbers.
TEST(DeckCountsLabelTest, CountsSetAgainTakeTheirNewColoursAndName) {
    testing_support::ensureApplication();
    DeckCountsLabel label(3, 0, 5);
    const CountKind kinds[3] = {CountKind::new_, CountKind::learning, CountKind::review};
    for (const std::array<int64_t, 3> counts : {std::array<int64_t, 3>{0, 2, 5}, std::array<int64_t, 3>{3, 0, 5},
                                                std::array<int64_t, 3>{0, 0, 1000}}) {
        label.set(counts[0], counts[1], counts[2]);
        const QList<QLabel*> labels = label.findChildren<QLabel*>("count");
        ASSERT_EQ(labels.size(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(labels[i]->text(), QString::number(counts[i]));
            const QString colour = counts[i] == 0 ? QString("rgba(142,142,147,0.45)") : countColor(kinds[i]).name();
            EXPECT_EQ(labels[i]->styleSheet(), "color: " + colour + ";") << i;
        }
        const QString said = label.accessibleName();
        // One element for a screen reader: its sentence, not three bare numbers.
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&label);
        EXPECT_EQ(read->childCount(), 0);
        EXPECT_EQ(read->text(QAccessible::Name), said);
        EXPECT_TRUE(said.startsWith(QString::number(counts[0]) + " ")) << said.toStdString();
        EXPECT_TRUE(said.contains(" " + QString::number(counts[1]) + " ")) << said.toStdString();
        EXPECT_TRUE(said.contains(" " + QString::number(counts[2]) + " ")) << said.toStdString();
    }
}

// Contrast of two colours as screens show them: 1 for the same colour, 21 for black on white.
double contrast(QColor a, QColor b) {
    auto luminance = [](QColor c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast with `background` among the pixels the list draws in `area` of its viewport.
double inkContrast(QListWidget& list, const QRect& area, QColor background) {
    const QImage image = list.viewport()->grab().toImage();
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) best = std::max(best, contrast(image.pixelColor(x, y), background));
    return best;
}

// The same among the pixels a widget of a row draws over the list.
double inkContrast(QListWidget& list, QWidget& part, QColor background) {
    return inkContrast(list, QRect(part.mapTo(list.viewport(), QPoint()), part.size()), background);
}

// The heading over the decks was drawn in the colour of a disabled row, under 2:1 on the list.
TEST_F(MainWindowTest, TheDecksHeadingIsReadable) {
    writeCollection();
    window.resize(1040, 720);
    window.show();
    loadAndWait();
    QListWidget& list = *window.deckList();
    auto* heading = qobject_cast<QLabel*>(list.itemWidget(list.item(1)));
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->text(), "Decks");
    EXPECT_GE(inkContrast(list, *heading, list.palette().color(QPalette::Base)), 3.0);
}

// A deck row drawn on the selection colour is drawn in the selection's text colour, as the
// plain rows are, and takes its count colours back once another row is selected.
TEST_F(MainWindowTest, ASelectedDeckRowIsReadableOnTheSelectionColour) {
    writeCollection();
    window.resize(1040, 720);
    window.show();
    loadAndWait();
    // The window's reload on its activation, late on a busy machine, and the count after it draw the rows
    // again: the row is taken once they are done.
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(waitFor([&] { return !window.recounting(); }));
    QListWidget& list = *window.deckList();
    const QColor selection = list.palette().color(QPalette::Highlight);
    const int deckRow = 2;
    QWidget& row = *list.itemWidget(list.item(deckRow));
    list.setCurrentRow(deckRow);
    QApplication::processEvents();
    // The counts of the first deck: a zero stays fainter than the others, yet readable.
    for (QWidget* part : row.findChildren<QLabel*>()) {
        SCOPED_TRACE(part->objectName().toStdString() + " " + static_cast<QLabel*>(part)->text().toStdString());
        const bool faint = static_cast<QLabel*>(part)->text() == "0";
        EXPECT_GE(inkContrast(list, *part, selection), faint ? 2.0 : 3.0);
    }
    const QLabel& name = *row.findChild<QLabel*>("rowName");
    EXPECT_EQ(name.palette().color(name.foregroundRole()), list.palette().color(QPalette::HighlightedText));
    // An answer redraws the counts in the row as it is.
    const std::vector<BundleCard> queue = firstDeckQueue(static_cast<double>(std::time(nullptr)));
    ASSERT_FALSE(queue.empty());
    model.record(review().card(queue[0].cid).at(static_cast<double>(std::time(nullptr))).source("button"));
    ASSERT_EQ(list.itemWidget(list.item(deckRow)), &row);
    for (QLabel* count : row.findChildren<QLabel*>("count"))
        if (count->text() != "0") EXPECT_GE(inkContrast(list, *count, selection), 3.0) << count->text().toStdString();

    window.select(SidebarSelection::fixed(Kind::backup));
    QApplication::processEvents();
    const CountKind kinds[3] = {CountKind::new_, CountKind::learning, CountKind::review};
    const QList<QLabel*> counts = row.findChildren<QLabel*>("count");
    ASSERT_EQ(counts.size(), 3);
    for (int i = 0; i < 3; ++i)
        if (counts[i]->text() != "0") EXPECT_EQ(counts[i]->styleSheet(), "color: " + countColor(kinds[i]).name() + ";");
    EXPECT_EQ(row.findChild<QLabel*>("rowName")->foregroundRole(), QPalette::WindowText);
}

TEST_F(MainWindowTest, EveryEntryButTheDecksShowsASymbolOfOneSizeWhateverTheIconTheme) {
    // A desktop without a theme, as under a bare X server: the style's symbols stand in. The voice
    // tutor's was drawn smaller than the others, so its name stood out of their line.
    const QString theme = QIcon::themeName();
    QIcon::setThemeName("no-such-theme");
    writeCollection();
    window.resize(1040, 720);
    window.show();
    loadAndWait();
    QListWidget& list = *window.deckList();
    std::set<int> sizes; // the longer side: a symbol that is not square stands in the same box
    auto symbols = [&] {
        int shownCount = 0;
        for (int at = 0; at < list.count(); ++at) {
            QListWidgetItem& item = *list.item(at);
            if (!(item.flags() & Qt::ItemIsEnabled)) continue; // a section header
            QWidget* own = list.itemWidget(&item);
            const bool deck = own && own->findChild<QWidget*>("deckCounts");
            const QLabel* symbol = own ? own->findChild<QLabel*>("rowIcon") : nullptr;
            const bool shown = own ? symbol && !symbol->pixmap().isNull() : !item.icon().isNull();
            SCOPED_TRACE(item.text().toStdString());
            EXPECT_EQ(shown, !deck);
            if (own) EXPECT_TRUE(item.icon().isNull()) << "a second symbol under the row's own";
            if (shown) {
                const QSize size = own ? symbol->pixmap().deviceIndependentSize().toSize()
                                       : item.icon().actualSize(list.iconSize());
                sizes.insert(std::max(size.width(), size.height()));
            }
            shownCount += shown;
        }
        return shownCount;
    };
    EXPECT_GE(symbols(), 6); // the whole collection, the two actions, history, stats, backup, voice tutor
    // The backup entry with its warning mark is a row of its own widget.
    ASSERT_NO_FATAL_FAILURE(appendUnsharedReview());
    ASSERT_FALSE(model.sync().isHealthy());
    QApplication::processEvents();
    EXPECT_GE(symbols(), 6);
    EXPECT_EQ(sizes.size(), 1u);
    QIcon::setThemeName(theme);
}

// The support address comes from a setting with no default: without it the entry shows no empty "()".
TEST_F(MainWindowTest, ContactSupportNamesTheAddressOnlyWhenOneIsSet) {
    auto* contact = window.findChild<QAction*>("contactSupport");
    ASSERT_TRUE(contact);
    TeacherLanguage::setCurrent(TeacherLanguage::en);
    EXPECT_TRUE(waitFor([&] { return contact->text() == "Contact Support"; })) << contact->text().toStdString();
    sandbox.settings->setString("supportEmail", "help@example.org");
    TeacherLanguage::setCurrent(TeacherLanguage::fr);
    EXPECT_TRUE(waitFor([&] { return contact->text() == QString::fromUtf8("Contacter l’assistance (help@example.org)"); }))
        << contact->text().toStdString();
    TeacherLanguage::setCurrent(TeacherLanguage::en);
}

// The offscreen screen (800 by 600) has less room than the window's own size and minimum, as a
// 1600 by 1000 screen has at a scale factor of 2: the window opens on it whole.
TEST_F(MainWindowTest, TheWindowOpensWithinTheFreeAreaOfASmallerScreen) {
    const QRect room = window.screen()->availableGeometry();
    EXPECT_TRUE(room.contains(window.geometry()))
        << window.width() << "x" << window.height() << " on " << room.width() << "x" << room.height();
    EXPECT_LE(window.minimumWidth(), room.width());
    EXPECT_LE(window.minimumHeight(), room.height());
    window.show();
    EXPECT_TRUE(room.contains(window.geometry()));
}

TEST_F(MainWindowTest, TheDrawnWindowIsNotBlank) {
    writeCollection();
    window.show();
    loadAndWait();
    ASSERT_EQ(window.content(), WindowContent::collection);
    QImage image = window.grab().toImage();
    ASSERT_FALSE(image.isNull());
    image.save(QString::fromStdString((sandbox.support() / "main-window.png").string()));
    const testing_support::Drawn looks = testing_support::drawn(image);
    EXPECT_TRUE(looks.looksDrawn()) << looks.colours << " colours, " << looks.unlike << " unlike";
}

TEST_F(MainWindowTest, ABrokenCollectionShowsTheErrorAndNoCollectionTheWelcome) {
    sandbox.writeBundle(nlohmann::json{{"cards", 3}});
    window.show();
    loadAndWait();
    EXPECT_EQ(window.content(), WindowContent::loadError);
    QStringList texts;
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->isVisible()) texts << label->text();
    EXPECT_TRUE(texts.contains("Couldn't load the collection")) << texts.join("|").toStdString();

    std::filesystem::remove(sandbox.bundlePath());
    loadAndWait();
    EXPECT_EQ(window.content(), WindowContent::welcome);
    EXPECT_EQ(placeholderTitle(), "Welcome");
}

TEST_F(MainWindowTest, SheetsOpenOverTheWindowAndTheAddCardsSheetClearsItsRequest) {
    writeCollection();
    window.show();
    loadAndWait();
    window.select(SidebarSelection::fixed(Kind::stats));
    window.importAction()->trigger();
    EXPECT_TRUE(model.importingCSV());
    auto* sheet = window.findChild<QDialog*>("sheet");
    ASSERT_NE(sheet, nullptr);
    // The placeholder has no meta-object of its own, so findChild cannot tell it apart.
    PlaceholderScreen* placeholder = nullptr;
    for (QWidget* child : sheet->findChildren<QWidget*>())
        if (!placeholder) placeholder = dynamic_cast<PlaceholderScreen*>(child);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->title(), "Add cards");
    sheet->reject();
    EXPECT_FALSE(model.importingCSV());
}

// A learner without a mouse presses the action rows with the keys a button takes.
TEST_F(MainWindowTest, ReturnEnterOrSpaceOnAnActionRowPressesIt) {
    writeCollection();
    window.show();
    loadAndWait();
    auto rowOf = [&](SidebarRow::Action action) {
        const std::vector<SidebarRow>& rows = window.sidebarRowsShown();
        for (std::size_t index = 0; index < rows.size(); ++index)
            if (rows[index].action == action) return static_cast<int>(index);
        return -1;
    };
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        window.deckList()->setCurrentRow(rowOf(SidebarRow::Action::newDeck));
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(window.deckList(), &press);
        auto* sheet = window.findChild<QDialog*>("sheet");
        ASSERT_NE(sheet, nullptr);
        PlaceholderScreen* placeholder = nullptr;
        for (QWidget* child : sheet->findChildren<QWidget*>())
            if (!placeholder) placeholder = dynamic_cast<PlaceholderScreen*>(child);
        ASSERT_NE(placeholder, nullptr);
        EXPECT_EQ(placeholder->title(), "New deck");
        sheet->reject();
        delete sheet;

        window.deckList()->setCurrentRow(rowOf(SidebarRow::Action::importNotes));
        QApplication::sendEvent(window.deckList(), &press);
        EXPECT_TRUE(model.importingCSV());
        sheet = window.findChild<QDialog*>("sheet");
        ASSERT_NE(sheet, nullptr);
        sheet->reject();
        delete sheet;
    }
}

// Return or Enter on a focused button of the window presses it, as Space does; with a modifier it
// is left to the screen.
TEST_F(MainWindowTest, ReturnOrEnterOnAFocusedButtonPressesIt) {
    writeCollection();
    window.show();
    loadAndWait();
    QApplication::setActiveWindow(&window);
    auto scopeButton = [&](StudyScope scope) {
        const std::string_view name = rawValue(scope);
        return window.findChild<QPushButton*>(QString::fromUtf8(name.data(), qsizetype(name.size())));
    };
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        StudyScope pressed, expected;
    };
    for (const Case& c :
         {Case{Qt::Key_Return, Qt::NoModifier, StudyScope::visualOnly, StudyScope::visualOnly},
          Case{Qt::Key_Enter, Qt::KeypadModifier, StudyScope::all, StudyScope::all},
          Case{Qt::Key_Return, Qt::ControlModifier, StudyScope::visualOnly, StudyScope::all}}) {
        SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
        QPushButton* button = scopeButton(c.pressed);
        ASSERT_NE(button, nullptr);
        button->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), button);
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
        QApplication::sendEvent(button, &press);
        EXPECT_EQ(mode.scope(), c.expected);
    }
}

// A click in the list's empty space, or a Ctrl+click on the chosen row, leaves the screen as it is, and so
// must leave its row marked: the sidebar would otherwise show no screen chosen beside the one shown.
TEST_F(MainWindowTest, AClickThatChoosesNoRowKeepsTheShownScreensRowMarked) {
    writeCollection();
    window.show();
    loadAndWait();
    window.select(SidebarSelection::fixed(Kind::history));
    QListWidget& list = *window.deckList();
    const int historyRow = list.currentRow();
    ASSERT_GE(historyRow, 0);
    const QRect last = list.visualItemRect(list.item(list.count() - 1));
    const QPoint belowTheRows(last.center().x(), last.bottom() + 30);
    ASSERT_TRUE(list.viewport()->rect().contains(belowTheRows));
    struct Case {
        const char* name;
        QPoint at;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Case& click : {Case{"a click below the rows", belowTheRows, Qt::NoModifier},
                              Case{"a Ctrl+click on the chosen row", list.visualItemRect(list.item(historyRow)).center(),
                                   Qt::ControlModifier}}) {
        SCOPED_TRACE(click.name);
        list.item(historyRow)->setSelected(true);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, click.at, list.viewport()->mapToGlobal(click.at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, click.modifiers);
            QApplication::sendEvent(list.viewport(), &event);
        }
        EXPECT_EQ(placeholderTitle(), "History");
        EXPECT_TRUE(list.item(historyRow)->isSelected());
    }
}

} // namespace
} // namespace vellorin

namespace vellorin {
namespace {

// The counts done today are of the day the collection was read on. A window left open past the
// day's end reads it again at its next tick: the day's limits used up the day before are free again.
TEST(MainWindowDayTest, TheFirstTickOfANewDayReadsTheCollectionAgainAndFreesTheDaysLimits) {
    ensureApplication();
    StoreSandbox sandbox;
    sandbox.settings->setString("teacherLanguage", "en");
    const double now = static_cast<double>(std::time(nullptr));
    double clock = now - 86'400;
    sandbox.writeBundle(testing_support::bundleJson({testing_support::cardJson(101, "Geo"),
                                                     testing_support::cardJson(102, "Geo"),
                                                     testing_support::cardJson(103, "Geo")}));
    ContentRecord limit = ContentRecord::deckLine("Geo", "", clock - 120);
    limit.op.reset();
    limit.reviews_per_day = 1;
    sandbox.appendContent(encodeJsonLine(limit));
    ReviewLogEntry answer;
    answer.ts = clock - 60;
    answer.iso = ISO::plain().format(answer.ts);
    answer.card_id = CardID(101);
    answer.mode = "visual";
    answer.grade_source = "button";
    answer.final_grade = 3;
    sandbox.appendReview(answer);

    AppModel model{*sandbox.sync, [&clock] { return clock; }};
    StudyMode mode{*sandbox.settings};
    ScreenRegistry registry;
    MainWindow window{model, mode, registry};
    auto reviewsShown = [&]() -> std::optional<int64_t> {
        for (const SidebarRow& row : window.sidebarRowsShown())
            if (row.counts && row.text == "Geo") return row.counts->review;
        return std::nullopt;
    };
    auto load = model.load();
    ASSERT_TRUE(waitFor([&] { return load.isReady() && !window.recounting() && reviewsShown(); }));
    // Read yesterday: its one review took the day's one slot.
    EXPECT_EQ(reviewsShown(), 0);

    clock = now;
    window.refreshTick();
    EXPECT_TRUE(waitFor([&] { return !model.loading() && !window.recounting() && reviewsShown() == 1; }));
    EXPECT_EQ(model.store()->dayStart,
              startOfCollectionDay(collectionDay(now, model.store()->crt), model.store()->crt));
}

// The status reads every log: coming back to the application while the
// launch's load reads takes it only once that load has ended.
TEST_F(MainWindowTest, ComingBackDuringALoadChecksTheSyncStatusOnceTheLoadHasEnded) {
    writeCollection();
    std::promise<void> gate;
    model.setLoader([opened = gate.get_future().share(), &sync = *sandbox.sync] {
        opened.wait();
        return Store::load(sync);
    });
    auto task = model.load();
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    testing_support::runEventsFor(300);
    EXPECT_FALSE(model.sync().checked);
    gate.set_value();
    ASSERT_TRUE(waitFor([&] { return task.isReady(); }));
    EXPECT_TRUE(waitFor([&] { return model.sync().checked; }));
}

TEST_F(MainWindowTest, TheSyncingRowShowsDuringAManualSyncAndTheBackupEntryFollowsTheStatus) {
    writeCollection();
    window.show();
    loadAndWait();
    auto backupMarked = [&] {
        for (const SidebarRow& row : window.sidebarRowsShown())
            if (row.selection == SidebarSelection::fixed(Kind::backup)) return row.warning;
        return false;
    };
    auto* syncingRow = window.findChild<QWidget*>("syncing");
    ASSERT_TRUE(syncingRow);
    EXPECT_TRUE(syncingRow->isHidden());

    auto sync = model.syncNow();
    EXPECT_FALSE(syncingRow->isHidden());
    ASSERT_TRUE(waitFor([&] { return sync.isReady(); }));
    EXPECT_TRUE(syncingRow->isHidden());
    EXPECT_TRUE(model.sync().checked);
    EXPECT_EQ(backupMarked(), !model.sync().isHealthy());

    // A review this computer has not shared yet makes the status unhealthy.
    ASSERT_NO_FATAL_FAILURE(appendUnsharedReview());
    EXPECT_FALSE(model.sync().isHealthy());
    EXPECT_TRUE(backupMarked());
}

TEST_F(MainWindowTest, PullingTheDeckListPastItsTopSyncsOncePerPull) {
    writeCollection();
    window.show();
    loadAndWait();
    QWidget* list = window.deckList()->viewport();
    // One notch of the wheel pulls 20 points; a pull ends once the wheel is still.
    auto turn = [&](int notches) {
        for (int i = 0; i < notches; ++i) {
            QWheelEvent wheel(QPointF(10, 10), list->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(list, &wheel);
        }
    };
    turn(2);
    EXPECT_EQ(window.pull().pull(), 40);
    EXPECT_TRUE(window.pullHint()->isVisible());
    EXPECT_FALSE(model.syncing());
    turn(1);
    EXPECT_TRUE(model.syncing());
    EXPECT_FALSE(window.pullHint()->isVisible());
    turn(3); // still pulled: no second sync
    ASSERT_TRUE(waitFor([&] { return !model.syncing() && window.pull().pull() == 0; }));
    EXPECT_TRUE(window.pull().armed());
    EXPECT_FALSE(window.pullHint()->isVisible());
    turn(3);
    EXPECT_TRUE(model.syncing());
    ASSERT_TRUE(waitFor([&] { return !model.syncing(); }));
}

} // namespace
} // namespace vellorin

namespace vellorin {
namespace {

// The next start of the application over the same folders: its load waits
// for the gate, as a long read would, while its window shows what the last
// start kept.
struct NextStart {
    NextStart(SyncManager& sync, StudyMode& mode, const ScreenRegistry& registry, std::shared_future<void> opened)
        : model(sync), loading((model.setLoader([opened, &sync] {
                                    opened.wait();
                                    return Store::load(sync);
                                }),
                                model.load())),
          window(model, mode, registry) {
        window.show();
    }

    AppModel model;
    QCoro::Task<void> loading;
    MainWindow window;
};

struct KeptDeckListTest : MainWindowTest {
    // The first start: loaded, counted, pushed, kept.
    void firstStart() {
        writeCollection();
        window.show();
        loadAndWait();
        ASSERT_TRUE(waitFor([&] { return !window.recounting(); }));
        ASSERT_NO_FATAL_FAILURE(settle());
        ASSERT_TRUE(waitFor([&] { return !window.keepsDeckListSoon(); }));
    }
    ~KeptDeckListTest() override { open(); }
    void open() {
        if (!opened) gate.set_value();
        opened = true;
    }
    std::shared_future<void> gated() { return gate.get_future().share(); }

    std::promise<void> gate;
    bool opened = false;
};

int rowWhere(const MainWindow& window, const std::function<bool(const SidebarRow&)>& wanted) {
    const std::vector<SidebarRow>& rows = window.sidebarRowsShown();
    for (std::size_t index = 0; index < rows.size(); ++index)
        if (wanted(rows[index])) return static_cast<int>(index);
    return -1;
}

// The next start draws the kept list at once, with the busy cursor; a deck
// chosen and a sheet asked for meanwhile wait for the load, then happen.
TEST_F(KeptDeckListTest, TheNextStartShowsTheKeptListAndHoldsWhatIsClickedUntilTheLoadEnds) {
    ASSERT_NO_FATAL_FAILURE(firstStart());
    const std::vector<Store::StudyCounts> shown = countsIn(window.sidebarRowsShown());
    ASSERT_EQ(shown, loadedCounts());
    const size_t opened = decksOpened.size();

    NextStart next(*sandbox.sync, mode, registry, gated());
    ASSERT_EQ(next.window.content(), WindowContent::keptDeckList);
    EXPECT_EQ(countsIn(next.window.sidebarRowsShown()), shown);
    EXPECT_EQ(next.window.cursor().shape(), Qt::BusyCursor);
    auto* otherScope = next.window.findChild<QPushButton*>("visual");
    ASSERT_NE(otherScope, nullptr);
    EXPECT_FALSE(otherScope->isEnabled());

    const int deck = rowWhere(next.window, [](const SidebarRow& row) { return row.counts.has_value(); });
    ASSERT_GE(deck, 0);
    const std::string deckName = next.window.sidebarRowsShown()[deck].text;
    next.window.deckList()->setCurrentRow(deck);
    const int newDeck =
        rowWhere(next.window, [](const SidebarRow& row) { return row.action == SidebarRow::Action::newDeck; });
    emit next.window.deckList()->itemClicked(next.window.deckList()->item(newDeck));
    testing_support::runEventsFor(200);
    EXPECT_EQ(next.window.findChild<QDialog*>("sheet"), nullptr);
    EXPECT_EQ(decksOpened.size(), opened);
    EXPECT_TRUE(next.window.holdsAction());

    open();
    ASSERT_TRUE(waitFor([&] { return next.loading.isReady(); }));
    EXPECT_EQ(next.window.content(), WindowContent::collection);
    EXPECT_NE(next.window.cursor().shape(), Qt::BusyCursor);
    EXPECT_TRUE(otherScope->isEnabled());
    EXPECT_EQ(countsIn(next.window.sidebarRowsShown()), shown);
    ASSERT_EQ(decksOpened.size(), opened + 1);
    EXPECT_EQ(decksOpened.back(), deckName);
    EXPECT_NE(next.window.findChild<QDialog*>("sheet"), nullptr);
    EXPECT_FALSE(next.window.holdsAction());
}

// What the list shows after each kind of change is kept as the collection
// then reads: the next start shows exactly the counts its load makes.
TEST_F(KeptDeckListTest, TheListKeptAfterEachChangeIsTheOneTheNextLoadCounts) {
    ASSERT_NO_FATAL_FAILURE(firstStart());
    const double now = static_cast<double>(std::time(nullptr));
    std::optional<ReviewLogEntry> answered;
    struct Change {
        const char* name;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"a review",
         [&] {
             answered = review().card(firstDeckQueue(now).at(0).cid).at(now).source("button");
             model.record(*answered);
         }},
        {"its undo",
         [&] {
             ReviewLogEntry undo = *answered;
             undo.ts = now + 1;
             undo.iso = ISO::plain().format(undo.ts);
             undo.grade_source = "override";
             undo.final_grade = 0;
             undo.overrides_ts = answered->ts;
             model.appendAndReload(undo);
         }},
        {"an import's content lines",
         [&] {
             const std::string deck =
                 *StudyQueues(*model.store()).summaries(now, false, StudyScope::all).at(0).name;
             ContentRecord limit = ContentRecord::deckLine(deck, "", now + 2);
             limit.op.reset();
             limit.new_per_day = 1;
             auto task = model.appendContentInBackground({limit});
             ASSERT_TRUE(waitFor([&] { return task.isReady(); }));
         }},
        {"another device's review merged",
         [&] {
             const std::vector<BundleCard> queue = firstDeckQueue(now);
             std::filesystem::path peerLog;
             for (const auto& entry : std::filesystem::directory_iterator(sandbox.shared() / "devices"))
                 if (entry.path().extension() == ".jsonl" &&
                     entry.path().filename().string().find(".content.") == std::string::npos &&
                     !entry.path().filename().string().starts_with(sandbox.sync->config.deviceID))
                     peerLog = entry.path();
             ASSERT_FALSE(peerLog.empty());
             sandbox.appendReview(review().card(queue.at(1).cid).at(now + 3).source("button"), peerLog);
             loadAndWait();
         }},
    };
    std::vector<Store::StudyCounts> before = countsIn(window.sidebarRowsShown());
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        ASSERT_NO_FATAL_FAILURE(change.make());
        ASSERT_TRUE(waitFor([&] { return !window.recounting(); }));
        // A change is pushed soon after (an answer once the learner leaves): what the push writes keeps the list.
        auto push = model.flushBackup(false);
        ASSERT_TRUE(waitFor([&] { return push.isReady(); }));
        ASSERT_NO_FATAL_FAILURE(settle());
        ASSERT_TRUE(waitFor([&] { return !window.keepsDeckListSoon(); }));
        const std::vector<Store::StudyCounts> shown = countsIn(window.sidebarRowsShown());
        EXPECT_NE(shown, before);
        before = shown;

        NextStart next(*sandbox.sync, mode, registry, gated());
        EXPECT_EQ(next.window.content(), WindowContent::keptDeckList);
        EXPECT_EQ(countsIn(next.window.sidebarRowsShown()), shown);
        open();
        ASSERT_TRUE(waitFor([&] { return next.loading.isReady(); }));
        EXPECT_EQ(countsIn(next.window.sidebarRowsShown()), shown);
        // One application at a time: the next start's push ends, and this one reads what it wrote.
        ASSERT_TRUE(waitFor([&] { return !next.model.backupRunning() && !next.model.pendingBackup(); }));
        gate = {};
        opened = false;
        loadAndWait();
        ASSERT_TRUE(waitFor([&] { return !window.recounting(); }));
        ASSERT_NO_FATAL_FAILURE(settle());
    }
}

// Answers are kept once they pause; one given just before the window closes is kept as it closes.
TEST_F(KeptDeckListTest, AnAnswerGivenJustBeforeLeavingIsKept) {
    ASSERT_NO_FATAL_FAILURE(firstStart());
    const double now = static_cast<double>(std::time(nullptr));
    std::vector<Store::StudyCounts> answered;
    {
        // Declared as the application declares them: the window goes first.
        AppModel lastModel(*sandbox.sync);
        MainWindow last(lastModel, mode, registry);
        last.show();
        auto loading = lastModel.load();
        ASSERT_TRUE(waitFor([&] {
            return loading.isReady() && !last.recounting() && !lastModel.backupRunning() &&
                   !lastModel.pendingBackup() && !last.keepsDeckListSoon();
        }));
        lastModel.record(review().card(firstDeckQueue(now).at(0).cid).at(now).source("button"));
        answered = countsIn(last.sidebarRowsShown());
        ASSERT_NE(answered, countsIn(window.sidebarRowsShown()));
        EXPECT_TRUE(last.keepsDeckListSoon());
    }
    NextStart next(*sandbox.sync, mode, registry, gated());
    EXPECT_EQ(next.window.content(), WindowContent::keptDeckList);
    EXPECT_EQ(countsIn(next.window.sidebarRowsShown()), answered);
    open();
    ASSERT_TRUE(waitFor([&] { return next.loading.isReady(); }));
}

// A kept list whose collection changed since is not shown: the loading page is.
TEST_F(KeptDeckListTest, AListKeptBeforeItsCollectionChangedIsNotShown) {
    ASSERT_NO_FATAL_FAILURE(firstStart());
    sandbox.appendContent(
        R"({"deck":"Elsewhere","iso":"2026-01-01T00:00:00Z","kind":"deck","op":"create","ts":1767225600})");
    NextStart next(*sandbox.sync, mode, registry, gated());
    EXPECT_EQ(next.window.content(), WindowContent::loading);
    open();
    ASSERT_TRUE(waitFor([&] { return next.loading.isReady(); }));
    EXPECT_EQ(next.window.content(), WindowContent::collection);
}

} // namespace
} // namespace vellorin
