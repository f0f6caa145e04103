// The statistics screen over the real app model: what its charts and texts
// show is the report to the digit (the report the screen keeps, the report of
// its basis, and the command line's `cards stats` at the same moment), for a
// generated collection with a year of history and for real Anki packages;
// the pointer's readout over a bar of every chart; deck and period changes
// from the kept basis; the loading caption; and the window's and the deck
// screen's ways into it. Set VELLORIN_STATS_SHOTS to a folder to keep a
// picture of every section.
#include "ui/stats/StatsView.hpp"
#include "ui/stats/StatsWidgets.hpp"

#include "cli/CardsCLI.hpp"
#include "cli/CollectionCLI.hpp"
#include "core/base/Diag.hpp"
#include "core/base/Environment.hpp"
#include "core/base/Files.hpp"
#include "core/content/Authoring.hpp"
#include "core/store/SyntheticCollection.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/StudyMode.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/ui/Drawn.hpp"
#include "tests/ui/TabStops.hpp"
#include "tests/ui/UiApplication.hpp"
#include "ui/kit/ScreenRegistry.hpp"
#include "ui/shell/MainWindow.hpp"
#include "ui/study/DeckScreen.hpp"

#include <QAccessible>
#include <QAreaSeries>
#include <QBarSeries>
#include <QBarSet>
#include <QComboBox>
#include <QCursor>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolButton>
#include <cstdlib>
#include <gtest/gtest.h>
#include <numeric>
#include <sstream>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using testing_support::ensureApplication;
using testing_support::waitFor;

// The folder comes from a compile-time macro. Only the test of real packages reads it, and that
// test skips itself when the folder is absent.
const fs::path fixtures = fs::path(VELLORIN_SHARED_DIR) / "fixtures" / "anki";
constexpr double day = 86'400;

// The expected texts are built as std::string by StatsFormat and the calendar, so the Qt texts are
// converted before the comparison. A failed check then prints both sides as plain text.
std::string utf8(const QString& text) { return text.toStdString(); }

// The first widget of that class under `parent` (the screens have no meta-object of their own).
template <class Widget> Widget* inside(const QObject* parent, const char* name = nullptr) {
    // Without a meta-object of their own these classes cannot be asked for through findChildren,
    // so the search lists plain widgets and tests each with dynamic_cast. A null name accepts any
    // object name, and nullptr comes back when nothing matches.
    for (QWidget* child : parent->findChildren<QWidget*>())
        if (auto* found = dynamic_cast<Widget*>(child); found && (!name || child->objectName() == name)) return found;
    return nullptr;
}

void mouse(QWidget* target, QEvent::Type type, QPoint at) {
    // A move names no button as its cause, while a press or release names the left one. The held
    // buttons passed after it are the left one for a press only, since after a release nothing is
    // held down.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), button,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack
    // and its direct effects are there when this returns.
    QApplication::sendEvent(target, &event);
}

// The columns an area series draws: four corners each.
struct Column {
    // The edges are in the values of the chart's axes, not in pixels: from and to along x, bottom
    // and top along y. A stacked piece has a bottom above zero.
    double from, to, bottom, top;
};
// Corners come in the order left foot, left top, right top, right foot. Points (2.1, 0), (2.1, 5),
// (2.9, 5), (2.9, 0) give from 2.1, to 2.9, bottom 0, top 5. The loop bound leaves out an
// incomplete group at the end, and an empty series gives no columns.
std::vector<Column> columnsOf(const QAreaSeries* series) {
    std::vector<Column> out;
    const QList<QPointF> upper = series->upperSeries()->points();
    for (qsizetype i = 0; i + 3 < upper.size(); i += 4)
        out.push_back({upper[i].x(), upper[i + 2].x(), upper[i].y(), upper[i + 1].y()});
    return out;
}
// Pointing at a bar moves the other bars from the full series to the dimmed one, so only both
// together are the whole chart. Sorting by the left edge restores the order along the axis, which
// callers need when they take a column by its index, such as the hour of the day.
std::vector<Column> columnsOf(const ColumnChart& chart) {
    std::vector<Column> all = columnsOf(chart.full());
    for (const Column& column : columnsOf(chart.dimmed())) all.push_back(column);
    std::sort(all.begin(), all.end(), [](const Column& a, const Column& b) { return a.from < b.from; });
    return all;
}

// The texts a chart draws at its size: the axis labels and the legend, as laid out for painting.
// Labels drawn whole must not run into the others of their axis (one group of items).
QStringList drawnTexts(StatsChartView& chart) {
    // Painting once makes the chart lay out its labels at the present size. Read before that, the
    // scene could still hold the texts and places of an earlier layout.
    chart.grab();
    QStringList texts;
    std::vector<std::pair<QGraphicsItem*, QRectF>> inked;
    for (QGraphicsItem* item : chart.scene()->items()) {
        auto* text = dynamic_cast<QGraphicsTextItem*>(item);
        if (!text || !text->isVisible() || text->toPlainText().isEmpty()) continue;
        texts << text->toPlainText();
        // A text item's rectangle includes the document's margin on each side. Taking it off
        // leaves the room of the letters, so two labels whose empty margins overlap do not count
        // as running into each other.
        const double margin = text->document()->documentMargin();
        const QRectF ink = text->sceneBoundingRect().adjusted(margin, margin, -margin, -margin);
        // Each label is compared with those already seen under the same parent item. Labels of
        // another axis or of the legend have another parent and are left out of the comparison.
        for (const auto& [group, other] : inked)
            if (group == text->parentItem()) EXPECT_FALSE(ink.intersects(other)) << utf8(text->toPlainText());
        inked.emplace_back(text->parentItem(), ink);
    }
    return texts;
}

// The charts of the screen, each with the section that reads it out.
std::vector<std::pair<StatsChartView*, StatsSection*>> chartsOf(const StatsBodyView& body) {
    // A section can hold more than one chart, as the hours section does with its counts and its
    // shares, so a section may appear in several pairs.
    std::vector<std::pair<StatsChartView*, StatsSection*>> charts;
    for (StatsSection* section : body.sections())
        for (QChartView* view : section->findChildren<QChartView*>())
            if (auto* chart = dynamic_cast<StatsChartView*>(view)) charts.emplace_back(chart, section);
    return charts;
}

// The range is half open: from 2 to 3 counts day 2 alone. Neighbouring columns can therefore be
// summed without counting a day twice, and entries before the first day are left out.
int64_t dueIn(const CollectionStats& report, double from, double to) {
    int64_t sum = 0;
    for (const auto& entry : report.futureDue)
        if (double(entry.day) >= from && double(entry.day) < to) sum += entry.cards;
    return sum;
}

// A test first fills the sandbox with yearOfHistory() or importPackage(). Both end in use(), which
// builds the sync manager and the loaded model for one device. Only then can open() make a screen,
// because it dereferences the model.
struct StatsViewTest : ::testing::Test {
    StatsViewTest() {
        Diag::setDirectoryOverride(sandbox.support());
        // The expected texts below are English, so the language is fixed before a screen is made.
        // Tests of French texts overwrite this setting before they call open().
        sandbox.settings->setString("teacherLanguage", "en");
    }
    // The override is process-wide state, so it is taken back here, before the sandbox member and
    // its folder are destroyed.
    ~StatsViewTest() override { Diag::setDirectoryOverride(std::nullopt); }

    // 600 cards answered over the last year on two devices, the last answers a few minutes ago.
    void yearOfHistory(int reviews = 9'000) {
        const double now = Authoring::nowSeconds();
        SyntheticCollection plan;
        plan.seed = 40;
        plan.cardCount = 600;
        plan.reviewCount = reviews;
        plan.deviceCount = 2;
        plan.contentEditCount = 20;
        // With a whole number of days the boundary between two days would fall on this very
        // moment, and the answers of five minutes ago would belong to yesterday. The extra six
        // hours keep the last answers within today.
        plan.crt = int64_t(now - 420 * day - 6 * 3600); // today began six hours ago
        plan.firstReviewAt = now - 365 * day;
        plan.lastReviewAt = now - 300;
        // The history is spread over two devices, and the app then runs as the first of them. The
        // figures must therefore include answers made on a device other than its own.
        use(plan.write(sandbox.support(), sandbox.shared()).deviceIDs[0]);
    }

    void importPackage(const fs::path& package) {
        std::ostringstream out;
        ASSERT_EQ(CollectionCLI::run({"import", package.string()}, out), 0) << out.str();
        use("DEVICE-A");
    }

    // The command line reads the same device's files and the same shared folder.
    void use(const std::string& device) {
        // The device's file is written before the sync manager is built, with the same ID and name
        // that the manager is given below, so the command line and the model act as one device.
        writeFileAtomically(sandbox.support() / "device.json",
                            nlohmann::json{{"deviceID", device}, {"name", "test computer"}}.dump());
        environment = std::make_unique<Environment::Override>(std::map<std::string, std::string>{
            {"HOME", sandbox.home().string()},
            {"XDG_CONFIG_HOME", (sandbox.folder.path() / "config").string()},
            {"XDG_DATA_HOME", (sandbox.folder.path() / "xdg").string()},
            {"VERUDUVA_HOME", sandbox.support().string()},
            {"VERUDUVA_SYNC_DIR", sandbox.shared().string()}});
        sync = std::make_unique<SyncManager>(
            SyncConfig::inSupportFolder(sandbox.support(), sandbox.shared(), DeviceIdentity{device, "test computer"}),
            SyncServices{nullptr, nullptr, [](const std::string&) {}, [] { return std::optional<fs::path>(); }});
        model = std::make_unique<AppModel>(*sync);
        // Without this the model holds no collection and a screen would stay on its loading
        // caption, as the test of a model not yet loaded shows.
        model->reload();
    }

    // The screen builds its report and its sections over several turns of the event loop, so this
    // waits for both before returning. The wait is an EXPECT because an ASSERT cannot be used in a
    // function that returns a value. The screen refers to the model and must be destroyed before
    // it.
    std::unique_ptr<StatsView> open(std::optional<std::string> deck = std::nullopt, QSize size = {1100, 900}) {
        auto view = std::make_unique<StatsView>(*model, std::move(deck), calendar);
        view->resize(size);
        view->show();
        EXPECT_TRUE(waitFor([&] { return view->body() && view->body()->complete(); }));
        QApplication::processEvents();
        return view;
    }

    // Every figure of every section against the report's fields.
    void expectScreenShowsReport(const StatsView& view) {
        // The sections take a new report or period one per turn of the event loop.
        ASSERT_TRUE(waitFor([&] { return view.body()->current(); }));
        // The references are taken after the wait, so they belong to the report that the sections
        // now show.
        const CollectionStats& report = *view.report();
        const StatsBodyView& body = *view.body();
        const StatsPeriod period = view.period();
        SCOPED_TRACE(CollectionStats::rawValue(period) + " " + report.deck.value_or("whole"));

        // The tiles are read by position: cards, answers, current streak, today. A change of their
        // order on the screen has to be made here as well.
        const auto& tiles = body.headline()->tiles();
        EXPECT_EQ(utf8(tiles[0]->value()->text()), calendar.integer(report.cardCounts.total()));
        EXPECT_EQ(utf8(tiles[0]->detail()->text()), calendar.integer(report.cardCounts.mature) + " mature");
        EXPECT_EQ(utf8(tiles[1]->value()->text()), calendar.integer(report.answersInAnki + report.answersHere));
        EXPECT_EQ(utf8(tiles[2]->value()->text()), StatsFormat::count(report.streak.current, "day", calendar));
        EXPECT_EQ(utf8(tiles[3]->value()->text()), StatsFormat::count(report.today.answers, "review", calendar));
        // isVisibleTo asks whether the note would show if the page did, so the answer does not
        // depend on the state of the windows above it.
        EXPECT_EQ(body.historyNote()->isVisibleTo(&body), report.historyMissing);

        const QStringList today = body.section<TodayView>()->lines();
        if (report.today.answers == 0) {
            // A day without answers has one line in place of four. The branch also keeps the lines
            // below from being read by an index that does not exist.
            EXPECT_EQ(today, QStringList{"No cards have been studied today."});
        } else {
            ASSERT_EQ(today.size(), 4);
            EXPECT_TRUE(today[0].startsWith(QString::fromStdString(
                "Studied " + StatsFormat::count(report.today.answers, "card", calendar) + " in ")));
            // The failed answers are those of today that were not correct: 20 answers with 17
            // correct must read "Again count: 3 (".
            EXPECT_TRUE(today[1].startsWith(
                QString("Again count: %1 (").arg(report.today.answers - report.today.correct)));
        }

        const auto& counts = report.cardCounts;
        // The order is that of the table's rows, with the total last. The comparison goes by
        // index, so the two must change together.
        const int64_t shown[] = {counts.new_, counts.learning, counts.relearning, counts.young, counts.mature,
                                 counts.suspended, counts.total()};
        const auto rows = body.section<CardCountsView>()->rows();
        ASSERT_EQ(rows.size(), 7u);
        for (size_t i = 0; i < 7; ++i) EXPECT_EQ(utf8(rows[i][1]), calendar.integer(shown[i])) << i;

        const auto retention = body.section<RetentionView>()->rows();
        ASSERT_EQ(retention.size(), 6u);
        const auto& all = report.trueRetention.all;
        // The last row's last cell joins young and mature cards. With 40 young and 50 mature
        // passed, and 5 failed of each, it must read 90/100. Without any review it holds a dash,
        // as there is nothing to divide.
        const int64_t allReviews = all.youngPassed + all.youngFailed + all.maturePassed + all.matureFailed;
        EXPECT_EQ(utf8(retention[5].back()), allReviews ? calendar.integer(all.youngPassed + all.maturePassed) +
                                                              "/" + calendar.integer(allReviews)
                                                        : "\u2014");

        // Future due: each column holds the cards due on its days.
        const ColumnChart& future = *body.section<FutureDueView>()->chart();
        const auto due = columnsOf(future);
        // The number of days the chart covers. For the whole time it runs to the last day with
        // cards due, that day included, and is never shorter than 30 days. A last due day of 450
        // gives 451, and an empty report gives 30.
        const int64_t horizon = period == StatsPeriod::month ? 30 : period == StatsPeriod::threeMonths ? 90
                                : period == StatsPeriod::year
                                    ? 365
                                    : std::max<int64_t>(30, (report.futureDue.empty() ? 0 : report.futureDue.back().day) + 1);
        // Up to 100 days a column is one day, up to 400 it is a week, beyond that 30 days. So 30
        // and 90 days give single days, 365 gives weeks, and 451 gives columns of 30 days.
        const double size = horizon <= 100 ? 1 : horizon <= 400 ? 7 : 30;
        int64_t charted = 0;
        for (const Column& column : due) {
            // A column is drawn a tenth of its width short on each side. A week from day 7 to 14
            // stands at 7.7 to 13.3, and adding 0.7 on both sides gives 7 and 14 again. Rounding
            // removes the floating-point remainder, and a start before today is raised to day 0.
            const double start = std::max(0.0, std::round(column.from - 0.1 * size));
            const double end = std::round(column.to + 0.1 * size);
            EXPECT_EQ(int64_t(column.top), dueIn(report, start, end)) << start;
            charted += int64_t(column.top);
        }
        // Comparing column by column cannot notice a column that is missing altogether. The sum
        // over the whole range does.
        EXPECT_EQ(charted, dueIn(report, 0, double(horizon)));

        // Reviews: each kind's piece is that kind's answers over the column's days.
        const int64_t first = period == StatsPeriod::month         ? -29
                              : period == StatsPeriod::threeMonths ? -89
                              : period == StatsPeriod::year        ? -364
                                                                   : std::min<int64_t>(report.streak.firstDay.value_or(0), 0);
        // The span includes today, hence the 1: a first day of -89 makes 90 days and single-day
        // columns, -364 makes 365 days and weeks, and -400 makes 401 days and columns of 30.
        const double binSize = 1 - first <= 100 ? 1 : 1 - first <= 400 ? 7 : 30;
        int64_t stacked = 0;
        for (QAbstractSeries* series : body.section<ReviewsView>()->chart()->chart()->series()) {
            auto* area = static_cast<QAreaSeries*>(series);
            // The names of the dimmed series end in a space, as the readout test below relies on.
            // Trimming lets a kind's full and dimmed series be checked alike. A name that is none
            // of the four compared below is counted as filtered.
            const std::string kind = utf8(area->name().trimmed());
            for (const Column& column : columnsOf(area)) {
                // The kinds are stacked, so a piece's count is its top less its bottom: from 12 to
                // 19 is 7 answers. The edges are floating-point sums and are rounded to the
                // nearest whole number.
                const int64_t height = std::llround(column.top - column.bottom);
                stacked += height;
                // A column that begins before the period is checked from the period's first day
                // on, so older answers are not expected in it.
                const double start = std::max(double(first), std::round(column.from - binSize / 10));
                const double end = std::round(column.to + binSize / 10);
                int64_t expected = 0;
                for (const auto& entry : report.days)
                    if (double(entry.day) >= start && double(entry.day) < end)
                        expected += kind == "Learning"     ? entry.learn
                                    : kind == "Relearning" ? entry.relearn
                                    : kind == "Young"      ? entry.young
                                    : kind == "Mature"     ? entry.mature
                                                           : entry.filtered;
                EXPECT_EQ(height, expected) << kind << " at " << column.from;
            }
        }
        // The total catches answers that are drawn in no column, which the comparison piece by
        // piece cannot see.
        EXPECT_EQ(stacked, report.reviewSummary(period).answers);

        const auto histograms = body.histograms();
        // The order must be that of body.histograms(), as the two lists are walked with one index.
        const std::vector<CollectionStats::Bucket>* buckets[] = {&report.intervals, &report.stability,
                                                                 &report.difficulty, &report.retrievability};
        for (size_t i = 0; i < 4; ++i) {
            int64_t cards = 0;
            for (const auto& bucket : *buckets[i]) cards += bucket.cards;
            int64_t drawn = 0;
            for (const Column& column : columnsOf(*histograms[i]->chart())) drawn += int64_t(column.top);
            // Only the sums are compared, so this holds whatever the limits of the buckets are.
            // The label for an empty chart must show exactly when the report has no buckets.
            EXPECT_EQ(drawn, cards) << i;
            EXPECT_EQ(histograms[i]->emptyLabel()->isVisibleTo(histograms[i]), buckets[i]->empty());
        }

        const auto& hours = report.hours[period];
        const int64_t hourTotal = std::accumulate(hours.begin(), hours.end(), int64_t(0),
                                                  [](int64_t sum, const auto& hour) { return sum + hour.total; });
        // Without any answer in the period there is nothing to compare, and the check that all 24
        // columns exist is passed over. With at least one answer, the hours without any still have
        // a column, of height 0.
        if (hourTotal > 0) {
            const auto columns = columnsOf(*body.section<HoursView>()->chart());
            ASSERT_EQ(columns.size(), 24u);
            for (size_t h = 0; h < 24; ++h) EXPECT_EQ(int64_t(columns[h].top), hours[h].total) << h;
            const auto points = body.section<HoursView>()->share()->line()->points();
            // The line has a point only for hours with answers, since a share of none is
            // undefined. The points therefore need a counter of their own: with answers at hours 4
            // and 9 only, point 1 belongs to hour 9. Three correct of four must stand at 75.
            size_t point = 0;
            for (size_t h = 0; h < 24; ++h)
                if (hours[h].total > 0) {
                    ASSERT_LT(point, size_t(points.size()));
                    EXPECT_DOUBLE_EQ(points[qsizetype(point++)].y(), double(hours[h].correct) / double(hours[h].total) * 100);
                }
        }

        const auto& buttons = report.buttons[period];
        if (!ButtonsSection::empty(buttons)) {
            // There is one set of bars for each of the four answer buttons. Within a set, position
            // 0 is learning, 1 young and 2 mature.
            const auto sets = body.section<ButtonsView>()->chart()->bars()->barSets();
            ASSERT_EQ(sets.size(), 4);
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(int64_t(sets[k]->at(0)), buttons.learning[size_t(k)]);
                EXPECT_EQ(int64_t(sets[k]->at(1)), buttons.young[size_t(k)]);
                EXPECT_EQ(int64_t(sets[k]->at(2)), buttons.mature[size_t(k)]);
            }
        }

        // The period's limits need the first day on which a card was added, and nothing stands for
        // no such day. Both limits belong to the range, unlike the half-open one of dueIn().
        const auto [lower, upper] = report.dayRange(period, report.added.empty()
                                                                ? std::nullopt
                                                                : std::optional(report.added.front().day));
        int64_t added = 0, addedDrawn = 0;
        for (const auto& entry : report.added)
            if (entry.day >= lower && entry.day <= upper) added += entry.cards;
        for (const Column& column : columnsOf(*body.section<AddedView>()->chart())) addedDrawn += int64_t(column.top);
        EXPECT_EQ(addedDrawn, added);

        const auto lines = body.section<CalendarView>()->summary()->lines();
        ASSERT_EQ(lines.size(), 3);
        EXPECT_TRUE(lines[1].endsWith(QString::fromStdString(StatsFormat::count(report.streak.longest, "day", calendar))));
    }

    // The command line's report at the screen's moment.
    nlohmann::json commandLineReport(const StatsView& view) {
        std::ostringstream out;
        std::istringstream in;
        char now[64];
        // Seventeen significant digits bring a double back exactly. With fewer, the command line
        // would count from a slightly different moment, and figures that depend on the time could
        // differ in their last digits.
        std::snprintf(now, sizeof now, "%.17g", view.basis()->now);
        std::vector<std::string> words = {"stats", "--now", now, "--timezone", "UTC"};
        // The deck is passed only when the screen shows one. Without the option the command line
        // reports on the whole collection, as the screen does.
        if (view.deck()) words.insert(words.end(), {"--deck", *view.deck()});
        EXPECT_EQ(CardsCLI::run(words, out, in), 0) << out.str();
        return nlohmann::json::parse(out.str())["stats"];
    }

    // Members are built in the order they are declared, so this one stands first: its initialiser
    // makes the application exist before anything else in the fixture. In the same way the model
    // comes after the sync manager it is built on, and is destroyed before it.
    bool ready = (ensureApplication(), true);
    testing_support::StoreSandbox sandbox;
    std::unique_ptr<Environment::Override> environment;
    std::unique_ptr<SyncManager> sync;
    std::unique_ptr<AppModel> model;
    // A fixed locale and time zone make numbers, dates and day limits the same on every machine.
    // The command line is given the same zone.
    const StatsCalendar calendar{"en_US", "UTC"};
};

TEST_F(StatsViewTest, AYearOfHistoryIsShownAsTheReportForEveryDeckAndPeriod) {
    yearOfHistory();
    auto view = open();
    // The address is kept to show later that a change of deck computes a new report from the same
    // basis and does not read the collection again.
    const CollectionStats::Basis* basis = view->basis();
    for (const std::optional<std::string>& deck : {std::optional<std::string>(), std::optional<std::string>("Deutsch")}) {
        view->setDeck(deck);
        // The screen keeps showing the former report until the new one is ready, so the wait is
        // for a report of the chosen deck, not just for any report.
        ASSERT_TRUE(waitFor([&] { return view->report()->deck == deck; }));
        EXPECT_EQ(view->basis(), basis); // the kept basis serves every deck
        // The screen's report is compared with one computed here from the same basis, and next
        // with the command line's, which builds its own basis from the files.
        EXPECT_EQ(view->report()->toJson(), CollectionStats(*basis, deck).toJson());
        EXPECT_EQ(view->report()->toJson(), commandLineReport(*view));
        for (StatsPeriod period : CollectionStats::allPeriods) {
            view->setPeriod(period);
            EXPECT_FALSE(view->showsProgress());
            expectScreenShowsReport(*view);
        }
    }
    // These guard against comparing empty with empty: the last deck shown must itself have many
    // answers and a long history, or the equal figures above would prove little.
    EXPECT_GT(view->report()->answersHere, 1000);
    EXPECT_LT(view->report()->streak.firstDay.value_or(0), -300);
}

TEST_F(StatsViewTest, RealAnkiPackagesAreShownAsTheCommandLinesReport) {
    if (!fs::is_directory(fixtures)) GTEST_SKIP() << "no Anki fixtures at " << fixtures;
    for (const char* file : {"srs_mixed-legacy-2.apkg", "ankidroid_templates.apkg"}) {
        SCOPED_TRACE(file);
        // The next import ends in use(), which replaces the sync manager. The old model was built
        // on the former one, so it has to go first.
        model.reset();
        // Emptying the support folder keeps the first package's files there from being counted
        // with the second.
        fs::remove_all(sandbox.support());
        importPackage(fixtures / file);
        auto view = open();
        EXPECT_GT(view->report()->answersInAnki, 0);
        EXPECT_EQ(view->report()->toJson(), commandLineReport(*view));
        for (StatsPeriod period : CollectionStats::allPeriods) {
            view->setPeriod(period);
            expectScreenShowsReport(*view);
        }
    }
}

// The pointer on a bar of each chart shows that bar's line in place of the summary.
TEST_F(StatsViewTest, PointingAtABarReadsItOut) {
    yearOfHistory();
    auto view = open();
    const CollectionStats& report = *view->report();
    StatsBodyView& body = *view->body();
    auto hover = [](StatsChartView& chart, double x, double y) {
        // A graphics view receives mouse events through its viewport, so the event goes there. The
        // position is computed from the chart's own values, so the test does not depend on its
        // size in pixels.
        mouse(chart.viewport(), QEvent::MouseMove, chart.positionOf(x, y));
        QApplication::processEvents();
    };
    auto leave = [](StatsChartView& chart) {
        QEvent left(QEvent::Leave);
        QApplication::sendEvent(&chart, &left);
    };

    FutureDueView& future = *body.section<FutureDueView>();
    ASSERT_TRUE(future.chart()->isVisible());
    // The column of day 2 runs from 2 to 3, so 2.5 is its middle. A height of 0 is the foot of the
    // bar and is on the chart however few cards are due.
    hover(*future.chart(), 2.5, 0);
    EXPECT_EQ(utf8(future.readout()), StatsFormat::binLabel(2, 3, report, calendar) + ": " +
                                          StatsFormat::count(dueIn(report, 2, 3), "review", calendar));
    // The chart opens with 30 columns of one day. The one under the pointer stays lit, which
    // leaves 29 dimmed. When the pointer leaves, none may remain so.
    EXPECT_EQ(columnsOf(future.chart()->dimmed()).size(), 29u);
    EXPECT_FALSE(future.summary()->isVisible());
    leave(*future.chart());
    EXPECT_TRUE(future.readout().isEmpty());
    EXPECT_EQ(columnsOf(future.chart()->dimmed()).size(), 0u);

    ReviewsView& reviews = *body.section<ReviewsView>();
    hover(*reviews.chart(), -0.5, 0);
    std::optional<CollectionStats::Day> yesterday;
    for (const auto& entry : report.days)
        if (entry.day == -1) yesterday = entry;
    ASSERT_TRUE(yesterday);
    const std::string expectedDay = StatsFormat::binLabel(-1, 0, report, calendar) + ": ";
    EXPECT_TRUE(utf8(reviews.readout()).starts_with(expectedDay)) << utf8(reviews.readout());
    if (yesterday->young)
        EXPECT_NE(utf8(reviews.readout()).find("young " + calendar.integer(yesterday->young)), std::string::npos)
            << utf8(reviews.readout());
    // The switch from counts to minutes happens while the bar is still pointed at, so the readout
    // must change without a further move of the pointer.
    reviews.timeButton()->click();
    // Answers without a recorded time count no minutes.
    EXPECT_NE(utf8(reviews.readout()).find(yesterday->millis() > 0 ? " min" : "nothing"), std::string::npos)
        << utf8(reviews.readout());

    for (HistogramView* histogram : body.histograms()) {
        SCOPED_TRACE(utf8(histogram->objectName()));
        // A histogram without cards shows its empty label in place of the chart. It has no first
        // column to point at.
        if (!histogram->chart()->isVisible()) continue;
        const auto columns = columnsOf(*histogram->chart());
        const Column& first = columns.front();
        hover(*histogram->chart(), (first.from + first.to) / 2, 0);
        EXPECT_TRUE(utf8(histogram->readout()).ends_with(": " + StatsFormat::count(int64_t(first.top), "card", calendar)))
            << utf8(histogram->readout());
    }

    HoursView& hours = *body.section<HoursView>();
    const auto& byHour = report.hours[view->period()];
    // An hour's column is centred on its number, so 8.6 is nearest to 9 and lies in the column
    // from 8.5 to 9.5. The readout must name the hour from 9 to 10.
    hover(*hours.chart(), 8.6, 0);
    EXPECT_EQ(utf8(hours.readout()), HoursSection::readout(byHour, 9, calendar));
    EXPECT_TRUE(utf8(hours.readout()).starts_with("9h\u201310h: " + StatsFormat::count(byHour[9].total, "review", calendar)));

    AddedView& added = *body.section<AddedView>();
    // In the month's view the oldest column is day -29, drawn from -29 to -28. When no card was
    // added on that day, the expected count stays 0.
    hover(*added.chart(), -28.5, 0);
    int64_t first = 0;
    for (const auto& entry : report.added)
        if (entry.day == -29) first = entry.cards;
    EXPECT_EQ(utf8(added.readout()), StatsFormat::binLabel(-29, -28, report, calendar) + ": " +
                                         StatsFormat::count(first, "card", calendar));

    CalendarView& year = *body.section<CalendarView>();
    const auto centre = year.heatmap()->centreOf(-1);
    ASSERT_TRUE(centre);
    mouse(year.heatmap(), QEvent::MouseMove, *centre);
    EXPECT_EQ(utf8(year.dayLabel()->text()),
              StatsFormat::date(statsNoon(report, -1), "yMMMEd", calendar) + ": " +
                  StatsFormat::count(yesterday->answers(), "review", calendar));
    // A press on the day ends its readout, and the prompt comes back although the pointer has not
    // moved.
    mouse(year.heatmap(), QEvent::MouseButtonPress, *centre);
    EXPECT_EQ(utf8(year.dayLabel()->text()), "Point at a day");
}

// The calendar's caption is drawn at the caption size however often the screen is drawn again.
TEST_F(StatsViewTest, TheCalendarsCaptionKeepsItsSize) {
    yearOfHistory();
    auto view = open();
    CalendarView& year = *view->body()->section<CalendarView>();
    const double caption = year.dayLabel()->font().pointSizeF();
    // The size is taken from the section's font. If each redraw scaled the label's own font again,
    // 10 points would become 8.5, then about 7.2, and so on, which the repeated changes of period
    // below would bring out.
    EXPECT_NEAR(caption, year.font().pointSizeF() * 0.85, 0.01);
    for (int turn = 0; turn < 2; ++turn)
        for (StatsPeriod period : CollectionStats::allPeriods) {
            view->setPeriod(period);
            ASSERT_TRUE(waitFor([&] { return view->body()->current(); }));
        }
    EXPECT_EQ(year.dayLabel()->font().pointSizeF(), caption);
}

// Each button a screen reader lands on says what it does, in the teacher's language: the
// calendar's year buttons show only an arrow.
// A screen reader steps through the calendar's days: each square says its whole date and its count.
TEST_F(StatsViewTest, TheCalendarsDaysAreNamedForAScreenReader) {
    yearOfHistory();
    auto view = open();
    const CollectionStats& report = *view->report();
    YearHeatmapView* heatmap = view->body()->section<CalendarView>()->heatmap();
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(heatmap);
    ASSERT_TRUE(grid);
    const auto cells = heatmap->dayCells();
    // The accessible children stand for the day squares in the same order as dayCells(), so an
    // index found in one list can be used in the other.
    ASSERT_EQ(grid->childCount(), int(cells.size()));
    std::optional<int> yesterday;
    for (int k = 0; k < int(cells.size()); ++k)
        if (cells[size_t(k)].first == -1) yesterday = k;
    ASSERT_TRUE(yesterday);
    QAccessibleInterface* day = grid->child(*yesterday);
    ASSERT_TRUE(day);
    EXPECT_EQ(grid->indexOfChild(day), *yesterday);
    EXPECT_EQ(utf8(day->text(QAccessible::Name)), StatsFormat::date(statsNoon(report, -1), "yMMMMEEEEd", calendar));
    EXPECT_EQ(utf8(day->text(QAccessible::Value)), StatsFormat::count(heatmap->countOf(-1), "review", calendar));
    // A day without answers would let the comparison above pass on a zero, so the day has to have
    // some.
    EXPECT_GT(heatmap->countOf(-1), 0);
    // Both the rectangle and childAt() use screen coordinates. The comparison is of addresses, so
    // the grid must hand out the same object for a day each time it is asked.
    EXPECT_EQ(grid->childAt(day->rect().center().x(), day->rect().center().y()), day);
}

// At the smallest size a tile's texts end in an ellipsis rather than being cut; the whole texts stay.
TEST_F(StatsViewTest, ATilesTextsEndInAnEllipsisWhereTheyDoNotFit) {
    StatTile tile;
    tile.setTexts("Longest streak of every deck", "1,234,567 reviews", "since the first day of the year");
    // A widget gets resize events only once shown.
    tile.show();
    // At this width none of the three texts fits: each has to be shortened to 82 pixels or less,
    // ellipsis included.
    tile.resize(110, tile.sizeHint().height());
    QCoreApplication::processEvents();
    for (QLabel* part : {tile.label(), tile.value(), tile.detail()}) {
        EXPECT_TRUE(part->text().endsWith(QChar(0x2026))) << utf8(part->text());
        EXPECT_LE(part->fontMetrics().horizontalAdvance(part->text()), 110 - 28) << utf8(part->text());
    }
    // The tooltip carries the three whole texts, one to a line, while they are cut. Once the tile
    // is wide enough for them it has to be empty again.
    EXPECT_EQ(tile.toolTip(), "Longest streak of every deck\n1,234,567 reviews\nsince the first day of the year");
    tile.resize(600, tile.height());
    QCoreApplication::processEvents();
    EXPECT_EQ(tile.label()->text(), "Longest streak of every deck");
    EXPECT_EQ(tile.detail()->text(), "since the first day of the year");
    EXPECT_TRUE(tile.toolTip().isEmpty());
}

TEST_F(StatsViewTest, EveryButtonHasAName) {
    yearOfHistory();
    for (const char* language : {"en", "fr"}) {
        sandbox.settings->setString("teacherLanguage", language);
        auto view = open();
        CalendarView& year = *view->body()->section<CalendarView>();
        // The button shows no text that a screen reader could fall back on, so its name has to be
        // set separately and in the chosen language.
        EXPECT_EQ(year.previous()->text(), QString());
        for (QAbstractButton* button : view->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(view.get())) continue;
            QAccessibleInterface* said = QAccessible::queryAccessibleInterface(button);
            ASSERT_TRUE(said);
            // Two word characters in a row are asked for, so an empty name, a lone arrow or a
            // single letter does not pass.
            EXPECT_TRUE(said->text(QAccessible::Name).contains(QRegularExpression("\\w\\w")))
                << language << " " << utf8(button->objectName());
        }
        const QString previous =
            QAccessible::queryAccessibleInterface(year.previous())->text(QAccessible::Name);
        EXPECT_EQ(utf8(previous), language == std::string("en") ? "Previous year" : "Année précédente");
    }
}

// The pointer put over a bar by the platform, then taken off the chart: moved onto the card's
// title, or left where it is while the screen scrolls the chart away. Either ends the readout.
TEST_F(StatsViewTest, AReadoutEndsWhenThePointerIsNoLongerOnTheChart) {
    yearOfHistory();
    auto view = open(std::nullopt, {757, 700});
    StatsBodyView& body = *view->body();
    auto* scroll = view->findChild<QScrollArea*>("statsScroll");
    ASSERT_TRUE(scroll);
    struct Case {
        StatsSection* section;
        StatsChartView* chart;
        double x;
    };
    // The points are those of the test above: the middle of yesterday, of day 2 and of day -29,
    // and the column of hour 9.
    std::vector<Case> cases = {{body.section<ReviewsView>(), body.section<ReviewsView>()->chart(), -0.5},
                               {body.section<FutureDueView>(), body.section<FutureDueView>()->chart(), 2.5},
                               {body.section<AddedView>(), body.section<AddedView>()->chart(), -28.5},
                               {body.section<HoursView>(), body.section<HoursView>()->chart(), 8.6}};
    for (HistogramView* histogram : body.histograms()) {
        if (!histogram->chart()->isVisibleTo(histogram)) continue;
        const Column first = columnsOf(*histogram->chart()).front();
        cases.push_back({histogram, histogram->chart(), (first.from + first.to) / 2});
    }
    // A readout in place of the summary lines changes the height of the sections: the page is laid out again.
    auto settle = [](const QWidget& chart) {
        std::optional<QPoint> before;
        // The events are processed until the chart's place on the screen is the same before and
        // after a turn, for 20 turns at most. The empty first value differs from any point, so at
        // least one turn is made.
        for (int i = 0; i < 20 && chart.mapToGlobal(QPoint()) != before; ++i) {
            before = chart.mapToGlobal(QPoint());
            QApplication::processEvents();
        }
    };
    // Halfway up the plot, over the bar at x.
    auto over = [](const StatsChartView& chart, double x) {
        // The horizontal place comes from the chart's values and the vertical one from the middle
        // of the plot, mapped through the scene. The result is in screen coordinates, which
        // QCursor::setPos needs.
        const QRectF plot = chart.chart()->plotArea();
        return chart.viewport()->mapToGlobal(
            QPoint(chart.positionOf(x, 0).x(), chart.mapFromScene(chart.chart()->mapToScene(plot.center())).y()));
    };
    for (const Case& c : cases)
        for (const bool scrolled : {false, true}) {
            SCOPED_TRACE(utf8(c.section->objectName()) + (scrolled ? " scrolled away" : " left"));
            QScrollBar& bar = *scroll->verticalScrollBar();
            bar.setValue(c.chart->mapTo(scroll->widget(), QPoint()).y() - 20);
            settle(*c.chart);
            // The real cursor is moved instead of an event being sent, so the enter, move and
            // leave events come from the platform in its own order.
            QCursor::setPos(over(*c.chart, c.x));
            settle(*c.chart);
            ASSERT_FALSE(c.section->readout().isEmpty());
            EXPECT_FALSE(c.section->summary()->isVisible());
            if (scrolled) {
                // The page is moved by a whole viewport, towards the end that is farther away. At
                // 2,900 of 3,000 a step down would stop after 100 pixels and leave the chart under
                // the pointer, while a step up of 700 takes it away.
                bar.setValue(bar.value() + (bar.value() > bar.maximum() / 2 ? -1 : 1) * scroll->viewport()->height());
            } else {
                QCursor::setPos(c.section->mapToGlobal(QPoint(20, 8)));
            }
            settle(*c.chart);
            EXPECT_TRUE(c.section->readout().isEmpty());
            EXPECT_TRUE(c.section->summary()->isVisibleTo(c.section));
        }
    // The dimmed bars of the reviews chart are lit again.
    for (QAbstractSeries* series : body.section<ReviewsView>()->chart()->chart()->series())
        if (series->name().endsWith(' ')) EXPECT_TRUE(columnsOf(static_cast<QAreaSeries*>(series)).empty());
}

// At the size the window gives the screen, every chart's labels are drawn whole; the
// lower hours chart, the shortest, labels its marks with whole percentages.
TEST_F(StatsViewTest, ChartLabelsAreDrawnWhole) {
    yearOfHistory();
    auto view = open(std::nullopt, {757, 700});
    const QRegularExpression percent("^\\d+%$");
    for (StatsPeriod period : {StatsPeriod::month, StatsPeriod::year}) {
        view->setPeriod(period);
        ASSERT_TRUE(waitFor([&] { return view->body()->current(); }));
        for (auto [chart, section] : chartsOf(*view->body())) {
            // A chart that its section hides for want of data has no labels to check.
            if (!chart->isVisibleTo(section)) continue;
            SCOPED_TRACE(utf8(section->objectName()));
            const QStringList texts = drawnTexts(*chart);
            // At least three texts must be found, or the loop over them would pass without
            // checking a label. drawnTexts() has by now also checked that they do not overlap.
            EXPECT_GE(texts.size(), 3);
            for (const QString& text : texts) EXPECT_FALSE(text.contains("...") || text.contains(QChar(0x2026))) << utf8(text);
        }
        const QStringList shares = drawnTexts(*view->body()->section<HoursView>()->share());
        EXPECT_GE(shares.size(), 2);
        for (const QString& text : shares) EXPECT_TRUE(percent.match(text).hasMatch()) << utf8(text);
    }
}

// At the size the window gives the screen, every text of the true-retention table is drawn whole:
// the French row names, the longest, and counts of six digits.
TEST_F(StatsViewTest, RetentionTextsAreDrawnWhole) {
    sandbox.settings->setString("teacherLanguage", "fr");
    // So many reviews are needed for the counts to reach six digits. The length check below
    // confirms it: both sides must be 15 bytes. The commas come from the fixture's en_US calendar,
    // although the screen's texts are French.
    yearOfHistory(150'000);
    auto view = open(std::nullopt, {757, 700});
    RetentionView& retention = *view->body()->section<RetentionView>();
    ASSERT_EQ(utf8(retention.rows().back().back()).size(), std::string("100,000/100,000").size());
    const auto labels = retention.findChildren<QLabel*>();
    ASSERT_GT(labels.size(), 24);
    for (const QLabel* label : labels) {
        const QFontMetrics metrics(label->font());
        const QRect room = label->contentsRect();
        // The text is measured at the label's width in a rectangle so high that it does not limit
        // the result, which gives the full height of the wrapped lines. A label that does not wrap
        // is judged by its width alone.
        const QRect needed = metrics.boundingRect(QRect(0, 0, room.width(), 10'000), Qt::TextWordWrap, label->text());
        EXPECT_TRUE(label->wordWrap() ? needed.height() <= room.height()
                                      : metrics.horizontalAdvance(label->text()) <= room.width())
            << utf8(label->text()) << " in " << room.width() << " x " << room.height();
    }
}

// The lower hours chart as wide as its card in the window: a few answers in one hour or two
// give it a narrow span, so several marks share its 80 px.
TEST(HoursShareChartTest, MarksAreLabelledWithWholePercentages) {
    ensureApplication();
    const QRegularExpression percent("^\\d+%$");
    // The cases are a share that is no whole number (five of six, 83.3), a single hour at the
    // upper end, two hours close together, the widest span from 50 to 100, and no points at all.
    // The empty case must still have labelled marks.
    const std::vector<std::vector<QPointF>> cases = {{{4, 5.0 / 6 * 100}}, {{4, 100}}, {{9, 75}, {10, 80}}, {{0, 50}, {23, 100}}, {}};
    for (const auto& points : cases) {
        SCOPED_TRACE(points.size() ? points.front().y() : -1);
        HoursShareChart chart(80);
        chart.resize(315, 80);
        chart.setPoints(points, std::nullopt, Qt::darkGreen);
        chart.show();
        QApplication::processEvents();
        const QStringList texts = drawnTexts(chart);
        EXPECT_GE(texts.size(), 2);
        for (const QString& text : texts) EXPECT_TRUE(percent.match(text).hasMatch()) << utf8(text);
    }
}

TEST_F(StatsViewTest, DecksArePickedFromTheKeptBasisAndPeriodsRecomputeNothing) {
    // This screen is made without open(), because the test needs the time before the first report
    // is ready.
    yearOfHistory();
    // A sub-deck's screen lists it last, after the top decks, and picks it.
    auto view = std::make_unique<StatsView>(*model, std::string("Deutsch::Vocabulary"), calendar);
    QComboBox& picker = *view->deckPicker();
    EXPECT_EQ(picker.itemText(0), "Whole collection");
    EXPECT_EQ(picker.itemText(picker.count() - 1), "Deutsch::Vocabulary");
    // The picker is filled from the model by the constructor, so the deck is already chosen before
    // the screen is shown.
    EXPECT_EQ(picker.currentIndex(), picker.count() - 1);
    EXPECT_NE(picker.findText("Deutsch"), -1);
    // Each deck's entry carries its full name as data as well as text, so both searches must end
    // at the same row.
    EXPECT_EQ(picker.findText("Deutsch"), picker.findData("Deutsch"));
    // A deck picked while the first build runs is the one shown when it ends.
    view->show();
    // A small collection's build can end before show() returns.
    if (!view->report()) {
        EXPECT_TRUE(view->showsProgress());
        EXPECT_EQ(utf8(view->caption()->text()), "Counting\u2026");
    }
    // Whether the first build is still running or has just ended, the deck picked last has to win.
    picker.setCurrentIndex(picker.findText("Geography"));
    ASSERT_TRUE(waitFor([&] { return view->report() != nullptr; }));
    EXPECT_EQ(view->report()->deck, "Geography");
    const CollectionStats* geography = view->report();
    const CollectionStats::Basis* basis = view->basis();
    view->setPeriod(StatsPeriod::year);
    // The same address means that the period's change made no new report: one report holds the
    // figures of each period.
    EXPECT_EQ(view->report(), geography);
    EXPECT_FALSE(view->showsProgress());
    picker.setCurrentIndex(0);
    // The report shown stays until the whole collection's replaces it, without the progress caption.
    EXPECT_FALSE(view->showsProgress());
    ASSERT_TRUE(waitFor([&] { return !view->report()->deck; }));
    EXPECT_EQ(view->basis(), basis);
    EXPECT_FALSE(view->showsProgress());
}

// Tab goes through the screen's controls and over its charts, which answer the pointer only:
// it stopped on each of the ten, where nothing showed that they held the keys.
TEST_F(StatsViewTest, TabPassesTheChartsBy) {
    // Only the order of the focus matters here, so a short history is enough.
    yearOfHistory(600);
    auto view = open();
    // The application reports a focus widget only for its active window, so the screen has to be
    // made active before focus is set and read.
    QApplication::setActiveWindow(view.get());
    view->deckPicker()->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), view->deckPicker());
    const std::vector<QWidget*> stops = testing_support::tabStops(40);
    for (size_t tab = 0; tab < stops.size(); ++tab) {
        ASSERT_TRUE(stops[tab]);
        EXPECT_FALSE(qobject_cast<QChartView*>(stops[tab])) << "Tab " << tab;
    }
}

TEST_F(StatsViewTest, WithoutACollectionTheScreenWaitsForOne) {
    yearOfHistory();
    // This model shares the sync manager but has not been reloaded, so it has no collection yet.
    // The one made by the fixture is not used by the screen.
    AppModel empty(*sync);
    StatsView view(empty, std::nullopt, calendar);
    view.show();
    QApplication::processEvents();
    EXPECT_TRUE(view.showsProgress());
    EXPECT_EQ(utf8(view.caption()->text()), "Loading your cards\u2026");
    EXPECT_EQ(view.deckPicker()->count(), 1);
    // The screen has to notice the loaded collection by itself: nothing is called on it between
    // here and the wait for its report.
    empty.reload();
    ASSERT_TRUE(waitFor([&] { return view.report() != nullptr; }));
    EXPECT_GT(view.deckPicker()->count(), 1);
}

TEST_F(StatsViewTest, NarrowScreensStackWhatNoLongerFits) {
    yearOfHistory();
    auto wide = open(std::nullopt, {1200, 800});
    EXPECT_TRUE(wide->controlsInOneRow());
    EXPECT_TRUE(wide->body()->headline()->oneRow());
    // The wide screen has room to spare, and the period picker must not stretch to fill it.
    EXPECT_LE(wide->findChild<QWidget*>("periodPicker")->width(), 360);
    EXPECT_EQ(inside<StatsFlowGrid>(wide->body(), "gridB")->columns(), 3);
    auto narrow = open(std::nullopt, {380, 800});
    EXPECT_FALSE(narrow->controlsInOneRow());
    EXPECT_FALSE(narrow->body()->headline()->oneRow());
    EXPECT_EQ(inside<StatsFlowGrid>(narrow->body(), "gridB")->columns(), 1);
}

// The window's statistics entry opens the whole collection's, a deck's Stats tile that deck's.
TEST_F(StatsViewTest, TheWindowAndTheDeckScreenOpenIt) {
    yearOfHistory();
    ScreenRegistry registry;
    registerStatsScreen(registry);
    StudyMode mode(*sandbox.settings);
    MainWindow window(*model, mode, registry);
    window.show();
    window.select(SidebarSelection::fixed(SidebarSelection::Kind::stats));
    auto* shown = inside<StatsView>(&window);
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->deck());
    ASSERT_TRUE(waitFor([&] { return shown->report() != nullptr; }));

    // The deck screen is given no registry, unlike the window above, so the statistics screen is
    // entered in the application's own registry before the tile is opened.
    registerStatsScreen(ScreenRegistry::application());
    DeckScreen deck(*model, mode, std::string("Music"), {});
    deck.show();
    deck.openTile(DeckHome::Tile::stats);
    ASSERT_TRUE(deck.activity());
    auto* opened = inside<StatsView>(deck.activity());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->deck(), "Music");
    ASSERT_TRUE(waitFor([&] { return opened->report() != nullptr; }));
    EXPECT_EQ(opened->report()->deck, "Music");
}

// Every section is drawn, not blank; with VELLORIN_STATS_SHOTS set, its picture is kept there.
TEST_F(StatsViewTest, EverySectionIsDrawn) {
    yearOfHistory();
    auto view = open(std::nullopt, {1100, 900});
    const char* shots = std::getenv("VELLORIN_STATS_SHOTS");
    for (StatsPeriod period : {StatsPeriod::month, StatsPeriod::year}) {
        view->setPeriod(period);
        ASSERT_TRUE(waitFor([&] { return view->body()->current(); }));
        // The headline is not among the sections, so it is added by hand to be drawn and checked
        // like them.
        std::vector<QWidget*> parts = {view->body()->headline()};
        for (StatsSection* section : view->body()->sections()) parts.push_back(section);
        for (QWidget* part : parts) {
            SCOPED_TRACE(utf8(part->objectName()));
            const QImage image = part->grab().toImage();
            EXPECT_TRUE(testing_support::drawn(image).looksDrawn(8));
            if (shots)
                image.save(QString("%1/%2-%3.png")
                               .arg(shots, part->objectName(), QString::fromStdString(CollectionStats::rawValue(period))));
        }
        if (shots) {
            const QString name = QString::fromStdString(CollectionStats::rawValue(period));
            // The first picture shows the screen as it stands in its window. The second is taken
            // of the page itself and so includes the sections that are scrolled out of sight.
            view->grab().save(QString("%1/screen-%2.png").arg(shots, name));
            view->body()->grab().save(QString("%1/page-%2.png").arg(shots, name));
        }
    }
}

} // namespace
} // namespace vellorin
