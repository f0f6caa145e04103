// The history screen on the offscreen platform: the reviews listed as review
// rows with the count caption and the card's thumbnail, a search as the
// learner types it, a grade corrected by a click on a row and from the
// opened sheet, and the error of a correction that cannot be written.
#include "ui/history/HistoryView.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "core/log/ReviewLog.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/CardThumbnails.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/live/app/AppTestSupport.hpp"
#include "tests/ui/SheetOnScreen.hpp"
#include "tests/ui/UiApplication.hpp"
#include "ui/history/ReviewDetail.hpp"
#include "ui/kit/Grades.hpp"
#include "ui/kit/ReviewRow.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::StoreSandbox;
using testing_support::review;

constexpr double firstReview = 1'767'400'000.0;

// A walk's turn not heard between the fixture's two reviews.
UnheardTurn unheardTurn(int64_t cardId) {
    UnheardTurn turn;
    turn.ts = firstReview + 50;
    turn.iso = "2026-01-03T00:27:30Z";
    turn.card_id = cardId;
    turn.deck = "Geo";
    turn.said = "I still didn't catch that. We'll leave this one for now.";
    return turn;
}

struct HistoryViewTest : ::testing::Test {
    HistoryViewTest() {
        sandbox.settings->setString("teacherLanguage", "en");
        nlohmann::json pictured = cardJson(101, "Geo");
        pictured["fields"] = {{"Front", "Capital of Peru <img src=\"peru.png\">"}, {"Back", "Lima"}};
        sandbox.writeBundle(bundleJson({pictured, cardJson(102, "Geo")}));
        std::filesystem::create_directories(sandbox.support() / "data" / "media");
        QImage picture(640, 400, QImage::Format_RGB32);
        picture.fill(QColor("#3a7bd5"));
        picture.save(QString::fromStdString((sandbox.support() / "data" / "media" / "peru.png").string()));
        ReviewLogEntry heard = review().voice().card(101).grade(3).at(firstReview);
        heard.transcript = "Lima je crois";
        sandbox.appendReview(heard);
        sandbox.appendReview(review().voice().card(102).grade(2).at(firstReview + 100));
        model.reload();
        view.resize(900, 600);
        view.show();
        settle();
    }
    // Lets the index build and the thumbnails finish and reach the screen.
    void settle() {
        testing_support::runEventsFor(300);
        testing_support::waitFor([&] { return !view.finder().indexing(); }, 9'700);
        model.thumbnails()->waitForRenderings();
        QApplication::processEvents();
    }
    // Saved when VELLORIN_SCREENSHOT_DIR names a folder.
    static void screenshot(QWidget* widget, const char* name) {
        const char* dir = std::getenv("VELLORIN_SCREENSHOT_DIR");
        if (!dir) return;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 1500) QApplication::processEvents(QEventLoop::AllEvents, 20);
        widget->grab().save(QString("%1/%2.png").arg(dir, name));
    }
    std::vector<ReviewLogEntry> log() const { return ReviewLog::readLog(sandbox.sync->config.localLogURL).entries; }
    int rows() const { return view.list()->model()->rowCount(); }
    QString rowText(int row) const { return view.list()->model()->index(row, 0).data().toString(); }
    // A click in row `row`, `fromRight` and `fromBottom` points in from its bottom-right corner, or at its top-left.
    void click(int row, std::optional<QPoint> fromBottomRight) {
        const QRect rect = view.list()->visualRect(view.list()->model()->index(row, 0));
        const QPoint at = fromBottomRight ? rect.bottomRight() - *fromBottomRight : rect.topLeft() + QPoint(30, 12);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, QPointF(at), view.list()->viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(view.list()->viewport(), &event);
        }
        QApplication::processEvents();
    }

    bool ready = (testing_support::ensureApplication(), true);
    StoreSandbox sandbox;
    AppModel model{*sandbox.sync};
    HistoryView view{model};
};

TEST_F(HistoryViewTest, ListsTheReviewsNewestFirstAndSearchesAsTheLearnerTypes) {
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(view.caption(), "2 reviews · click one to see its card, click a grade to correct it");
    EXPECT_EQ(rowText(0), "q102");
    struct Typed {
        const char* text;
        int rows;
        const char* caption;
    };
    // Letter by letter, as typed: every word must occur in the card or in what was heard.
    for (const Typed& typed : {Typed{"A", 2, "2 reviews of 2 cards"}, Typed{"LI", 1, "1 review of 1 card"},
                               Typed{"LIMA je", 1, "1 review of 1 card"}, Typed{"LIMA jx", 0, "No review matches"},
                               Typed{"péru", 1, "1 review of 1 card"}, Typed{"  ,. ", 2, nullptr}}) {
        view.searchField()->setText(typed.text);
        EXPECT_EQ(rows(), typed.rows) << typed.text;
        if (typed.caption) EXPECT_EQ(view.caption(), typed.caption) << typed.text;
    }
    view.searchField()->setText("lima");
    screenshot(&view, "history-search");
    view.searchField()->clear();
    screenshot(&view, "history");
    // The pictured card's row waits for its thumbnail, which is made once.
    EXPECT_FALSE(model.thumbnails()->loading(101));
    EXPECT_TRUE(model.thumbnails()->thumbnail(*model.store()->card(101), *model.store()).has_value());
    EXPECT_FALSE(model.thumbnails()->thumbnail(*model.store()->card(102), *model.store()).has_value());
}

// One stamp draws every row: a row that heard nothing, drawn grey, leaves the next row's heard words teal.
TEST_F(HistoryViewTest, HeardWordsAreTealBelowARowThatHeardNothing) {
    ASSERT_EQ(rowText(0), "q102"); // heard nothing, drawn first
    const QImage drawn = view.list()->viewport()->grab().toImage();
    const QRect heardRow = view.list()->visualRect(view.list()->model()->index(1, 0));
    const QColor teal(heardTextColor());
    int closest = 1'000;
    for (int y = heardRow.top(); y <= heardRow.bottom() && y < drawn.height(); ++y)
        for (int x = heardRow.left(); x <= heardRow.right() && x < drawn.width(); ++x) {
            const QColor pixel = drawn.pixelColor(x, y);
            closest = std::min(closest, std::abs(pixel.red() - teal.red()) + std::abs(pixel.green() - teal.green()) +
                                            std::abs(pixel.blue() - teal.blue()));
        }
    // Antialiased glyphs reach their colour at the heart of a stroke; half-transparent ones never do.
    EXPECT_LT(closest, 40);
}

TEST_F(HistoryViewTest, TheSearchPromptAndTheCaptionShowWholeInFrench) {
    TeacherLanguageHeld french(TeacherLanguage::fr);
    HistoryView frenchView{model};
    frenchView.resize(900, 600);
    frenchView.show();
    QApplication::processEvents();
    QLineEdit* search = frenchView.searchField();
    EXPECT_EQ(search->placeholderText(), "Rechercher dans les cartes et tes réponses");
    EXPECT_GT(search->width(), search->fontMetrics().horizontalAdvance(search->placeholderText()) + 30);
    // The caption beside it wraps in a narrow window rather than losing its end.
    frenchView.setFixedWidth(700);
    settle();
    const auto* caption = frenchView.findChild<QLabel*>("caption");
    ASSERT_TRUE(caption);
    EXPECT_TRUE(caption->text().endsWith("corriger")) << caption->text().toStdString();
    const bool whole = caption->width() >= caption->fontMetrics().horizontalAdvance(caption->text());
    const bool wrapped = caption->wordWrap() && caption->height() >= caption->heightForWidth(caption->width());
    EXPECT_TRUE(whole || wrapped) << caption->width() << " px for the caption";
}

TEST_F(HistoryViewTest, AReviewIsNamedByTheWordingAskedReadAsWords) {
    ReviewLogEntry reworded = review().voice().card(101).grade(4).at(firstReview + 200);
    reworded.question = std::string("Qui a peint *Guernica*") + '\0' + "a0?";
    sandbox.appendReview(reworded);
    model.reload();
    view.hide();
    view.show();
    settle();
    ASSERT_EQ(rows(), 3);
    EXPECT_EQ(rowText(0).toStdString(), "Qui a peint Guernica\u00a0?");
    EXPECT_EQ(rowText(1), "q102");
    view.searchField()->setText("guernica");
    settle();
    EXPECT_EQ(rows(), 1);
}

TEST_F(HistoryViewTest, ARowClickCorrectsOnAGradeAndOpensElsewhere) {
    // Row 1 is the first review (newest first); its Easy button sits at the row's trailing edge.
    click(1, QPoint(30, 20));
    // The correction is written at once and read back off the main thread, the view disabled meanwhile.
    ASSERT_EQ(log().size(), 3u);
    EXPECT_FALSE(view.isEnabled());
    EXPECT_TRUE(testing_support::waitFor([&] { return view.isEnabled(); }));
    EXPECT_EQ(log()[2].grade_source, "override");
    EXPECT_EQ(log()[2].final_grade, 4);
    EXPECT_EQ(log()[2].overrides_ts, firstReview);
    EXPECT_FALSE(view.openedReview());
    // Clicking the grade in force writes nothing.
    click(1, QPoint(30, 20));
    EXPECT_EQ(log().size(), 3u);

    click(1, std::nullopt);
    ReviewDetailView* sheet = view.openedReview();
    ASSERT_TRUE(sheet);
    // It opens with the focus on the side it shows, the answer.
    QPushButton* answer = sheet->findChild<QPushButton*>("sideAnswer");
    ASSERT_TRUE(answer);
    EXPECT_EQ(sheet->focusWidget(), answer);
    // The sheet would be taller than the offscreen screen: fitted to it, it keeps Done in view.
    EXPECT_EQ(testing_support::offScreen(*sheet, {"done"}), QStringList());
    EXPECT_EQ(sheet->corrector()->current(), 4);
    EXPECT_TRUE(sheet->factsText().contains("corrected"));
    EXPECT_EQ(sheet->heardLine().toStdString(), "\u00AB\u00A0Lima je crois\u00A0\u00BB");
    // A correction from the sheet is one more line, naming the correction before it.
    sheet->corrector()->button(1)->click();
    EXPECT_TRUE(testing_support::waitFor([&] { return view.isEnabled(); }));
    settle();
    ASSERT_EQ(log().size(), 4u);
    EXPECT_EQ(log()[3].overrides_ts, log()[2].ts);
    EXPECT_EQ(sheet->corrector()->current(), 1);
    EXPECT_EQ(sheet->windowTitle(), "Geo");
    EXPECT_TRUE(sheet->showsCard());
    // The pencil before its words is drawn, not said.
    EXPECT_EQ(sheet->findChild<QPushButton*>("editCard")->accessibleName(), "Edit card");
    screenshot(sheet, "review-sheet");
    // Return is Done's, though the focus is among the sides.
    EXPECT_TRUE(answer->isChecked());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(answer, &press);
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_TRUE(answer->isChecked());
}

// E opens the card's editor from a review's sheet; held a little long, its repeats typed into the
// editor's first field. Only a fresh E types there.
TEST_F(HistoryViewTest, TheHeldEThatOpensTheEditorTypesNothingIntoIt) {
    click(1, std::nullopt);
    ReviewDetailView* sheet = view.openedReview();
    ASSERT_TRUE(sheet);
    QApplication::setActiveWindow(sheet);
    QApplication::processEvents();
    bool opened = false;
    QString typed;
    QTimer::singleShot(0, sheet, [&] {
        auto* editor = sheet->findChild<QDialog*>("editorSheet");
        if (!editor) return;
        opened = true;
        QLineEdit field(editor);
        for (bool held : {true, true, false}) {
            QKeyEvent down(QEvent::KeyPress, Qt::Key_E, Qt::NoModifier, "e", held);
            QApplication::sendEvent(&field, &down);
        }
        typed = field.text();
        editor->reject();
    });
    QTest::keyClick(sheet->focusWidget(), Qt::Key_E);
    EXPECT_TRUE(opened);
    EXPECT_EQ(typed, "e");
}

// From the search field the keyboard reaches the rows: the row an arrow moves to is drawn framed
// while the list has the focus, and Return opens it.
TEST_F(HistoryViewTest, TheKeyboardSeesAndOpensTheRowItMovesTo) {
    view.activateWindow();
    view.searchField()->setFocus();
    QApplication::processEvents();
    auto key = [](int code) {
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, code, Qt::NoModifier);
            QApplication::sendEvent(QApplication::focusWidget(), &event);
        }
        QApplication::processEvents();
    };
    key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), view.list());
    key(Qt::Key_Down);
    const QModelIndex current = view.list()->currentIndex();
    ASSERT_EQ(current.row(), 1);
    const QRect row = view.list()->visualRect(current);
    const QImage framed = view.list()->viewport()->grab(row).toImage();
    view.searchField()->setFocus();
    QApplication::processEvents();
    EXPECT_NE(view.list()->viewport()->grab(row).toImage(), framed);
    view.list()->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(view.list()->viewport()->grab(row).toImage(), framed);
    key(Qt::Key_Return);
    ASSERT_TRUE(view.openedReview());
    EXPECT_EQ(view.openedReview()->windowTitle(), "Geo");
    view.openedReview()->reject();
}

// A walk's turn whose answer was not heard is listed, searched and opened as a row of its own,
// marked so, counted apart from the reviews and never corrected.
TEST_F(HistoryViewTest, ATurnNotHeardIsARowOfItsOwnThatNoClickGrades) {
    UnheardTurn turn = unheardTurn(102);
    turn.heard = "Katmandou";
    model.recordUnheard(turn);
    ReviewLog::appendRaw("{\"card_id\":102,\"ts\":\"broken\"}\n", sandbox.support() / "unheard.jsonl");
    view.hide();
    view.show();
    settle();
    ASSERT_EQ(rows(), 3);
    EXPECT_EQ(view.caption(), "2 reviews · 1 answer not heard · click one to see its card, click a grade to correct it");
    EXPECT_TRUE(view.finder().reviews()[1].unheard);
    screenshot(&view, "history-unheard");
    view.searchField()->setText("katmandou");
    settle();
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(view.caption(), "No review matches · 1 answer not heard");
    view.searchField()->setText("q102");
    settle();
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(view.caption(), "1 review of 1 card · 1 answer not heard");
    view.searchField()->clear();
    settle();

    // Where a review's Easy button would be, a click opens the turn instead: there is no grade to correct.
    click(1, QPoint(30, 20));
    EXPECT_EQ(log().size(), 2u);
    EXPECT_FALSE(view.regrade(turn.ts, Grade::easy));
    EXPECT_EQ(log().size(), 2u);
    ReviewDetailView* sheet = view.openedReview();
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->corrector()->isVisibleTo(sheet));
    EXPECT_TRUE(sheet->factsText().contains("not heard")) << sheet->factsText().toStdString();
    EXPECT_EQ(sheet->heardLine().toStdString(), "\u00AB\u00A0Katmandou\u00A0\u00BB");
    EXPECT_EQ(sheet->review().feedback, turn.said);
    screenshot(sheet, "history-unheard-sheet");
    sheet->reject();
    TeacherLanguageHeld french(TeacherLanguage::fr);
    EXPECT_EQ(HistoryFinder::unheardCountText(2), "2 réponses non entendues");
    EXPECT_EQ(unheardText().toStdString(), "Non entendue \u2014 aucune révision enregistrée");
}

// A turn not heard of a card since deleted says what stays: the turn, not a review.
TEST_F(HistoryViewTest, ATurnNotHeardOfADeletedCardIsNoReviewOnItsPage) {
    model.recordUnheard(unheardTurn(999));
    view.hide();
    view.show();
    settle();
    ASSERT_EQ(rows(), 3);
    ASSERT_TRUE(view.finder().reviews()[1].unheard);
    click(1, QPoint(30, 20));
    ReviewDetailView* sheet = view.openedReview();
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->showsCard());
    EXPECT_EQ(sheet->goneLine().toStdString(), "This answer not heard stays in your history.");
    sheet->reject();
}

TEST_F(HistoryViewTest, ACorrectionThatCannotBeWrittenKeepsTheGradeAndSaysWhy) {
    std::filesystem::remove(sandbox.sync->config.localLogURL);
    std::filesystem::create_directories(sandbox.sync->config.localLogURL);
    EXPECT_FALSE(view.regrade(firstReview, Grade::again));
    EXPECT_TRUE(view.errorText().startsWith("The grade could not be corrected: ")) << view.errorText().toStdString();
    EXPECT_GT(view.errorText().size(), QString("The grade could not be corrected: ").size());
    EXPECT_EQ(view.finder().reviews()[1].effective.final_grade, 3);
}

} // namespace
} // namespace vellorin
