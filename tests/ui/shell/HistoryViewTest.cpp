// The history screen on the offscreen platform: the reviews listed with the
// count caption, a search, a grade corrected from the list and from an opened
// review, and the short error of a correction that cannot be written.
#include "ui/HistoryView.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "live/app/AppModel.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/live/app/AppTestSupport.hpp"
#include "tests/ui/UiApplication.hpp"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::StoreSandbox;
using testing_support::voiceReview;

// Runs the history screen over two cards with one logged review each, and checks corrections both
// on screen and in the log on disk. The fixture writes the files, loads the model and shows the
// view, then settle turns the event loop until the search index is ready. Reviews are named by
// their timestamps, so this base time is also what the tests pass to open and regrade the first
// review.
constexpr double firstReview = 1'767'400'000.0;

struct HistoryViewTest : ::testing::Test {
    HistoryViewTest() {
        sandbox.settings->setString("teacherLanguage", "en");
        sandbox.writeBundle(bundleJson({cardJson(101, "Geo"), cardJson(102, "Geo")}));
        ReviewLogEntry heard = voiceReview(101, 3, firstReview);
        heard.transcript = "Lima je crois";
        sandbox.appendReview(heard);
        sandbox.appendReview(voiceReview(102, 2, firstReview + 100));
        model.reload();
        view.resize(900, 600);
        view.show();
        settle();
    }
    // Lets the index build finish and its result reach the screen.
    void settle() {
        QElapsedTimer timer;
        timer.start();
        // Runs for at least 300 ms even when no indexing is under way, so that work about to start
        // gets its turn, and for about 10 s at most while indexing goes on.
        while (timer.elapsed() < 300 || (view.finder().indexing() && timer.elapsed() < 10'000))
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Reads the file afresh on each call, so the tests see what was written rather than what the
    // model holds.
    std::vector<ReviewLogEntry> log() const { return SyncManager::readLog(sandbox.sync->config.localLogURL).entries; }

    // Declared before the view, because a widget can't be built without the application.
    bool ready = (testing_support::ensureApplication(), true);
    StoreSandbox sandbox;
    AppModel model{*sandbox.sync};
    HistoryView view{model};
};

TEST_F(HistoryViewTest, ListsTheReviewsNewestFirstAndSearchesThem) {
    EXPECT_EQ(view.table()->model()->rowCount(), 2);
    EXPECT_EQ(view.caption(), "2 reviews · click one to see its card, click a grade to correct it");
    // Card 102 was reviewed 100 seconds after card 101, so it takes the top row.
    EXPECT_EQ(view.table()->model()->index(0, 1).data().toString(), "q102");
    // Only the first review's transcript, "Lima je crois", has this word, and in another case.
    view.searchField()->setText("LIMA");
    settle();
    EXPECT_EQ(view.table()->model()->rowCount(), 1);
    EXPECT_EQ(view.caption(), "1 review of 1 card");
    // Spaces alone count as no search: both reviews are back at once, without settling.
    view.searchField()->setText("   ");
    EXPECT_EQ(view.table()->model()->rowCount(), 2);
}

TEST_F(HistoryViewTest, AReviewIsNamedByTheWordingAskedReadAsWords) {
    ReviewLogEntry reworded = voiceReview(101, 4, firstReview + 200);
    // The null character is added by itself because a C string would end at it. The row is
    // expected to show it and the "a0" after it as a no-break space, and to drop the asterisks.
    reworded.question = std::string("Qui a peint *Guernica*") + '\0' + "a0?";
    sandbox.appendReview(reworded);
    model.reload();
    view.hide();
    view.show();
    settle();
    ASSERT_EQ(view.table()->model()->rowCount(), 3);
    EXPECT_EQ(view.table()->model()->index(0, 1).data().toString().toStdString(), "Qui a peint Guernica\u00a0?");
    EXPECT_EQ(view.table()->model()->index(1, 1).data().toString(), "q102");
    view.searchField()->setText("guernica");
    settle();
    EXPECT_EQ(view.table()->model()->rowCount(), 1);
}

TEST_F(HistoryViewTest, ACorrectionIsWrittenOnceAndShowsInTheOpenedReview) {
    // The review already has grade 3, so nothing is written and the log stays at two lines.
    EXPECT_FALSE(view.regrade(firstReview, 3));
    EXPECT_EQ(log().size(), 2u);
    // Opened before the correction, so the check on its buttons shows that an open review follows
    // the change.
    view.open(firstReview);
    auto* dialog = view.findChild<QDialog*>("review");
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(view.regrade(firstReview, 1));
    settle();
    ASSERT_EQ(log().size(), 3u);
    // A correction is a new line naming the review it overrides by timestamp; the log grows from
    // two lines to three.
    EXPECT_EQ(log()[2].grade_source, "override");
    EXPECT_EQ(log()[2].overrides_ts, firstReview);
    bool againChecked = false;
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text().startsWith("1 ·")) againChecked = button->isChecked();
    EXPECT_TRUE(againChecked);
    // The row keeps its identity: the second correction names the first.
    EXPECT_TRUE(view.regrade(firstReview, 4));
    EXPECT_EQ(log()[3].overrides_ts, log()[2].ts);
}

TEST_F(HistoryViewTest, ACorrectionThatCannotBeWrittenSaysSo) {
    // A directory in the log's place makes the append fail whatever the user's permissions. The
    // file goes first, since a directory can't be created over it.
    std::filesystem::remove(sandbox.sync->config.localLogURL);
    std::filesystem::create_directories(sandbox.sync->config.localLogURL);
    EXPECT_FALSE(view.regrade(firstReview, 1));
    auto* error = view.findChild<QLabel*>("error");
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->isHidden());
    EXPECT_EQ(error->text(), "The grade could not be corrected.");
}

} // namespace
} // namespace vellorin
