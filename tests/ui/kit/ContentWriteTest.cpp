// Where the focus goes once a change has been written and read back, and where
// a change whose sync the disk refused is told.
#include "ui/kit/ContentWrite.hpp"

#include "live/study/ReviewRecorder.hpp"
#include "tests/ui/UiApplication.hpp"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <functional>
#include <stdexcept>

namespace vellorin {
namespace {

// Writes nothing and reads back at once.
struct StillRecorder : ReviewRecorder {
    const Store* store() const override { return nullptr; }
    fsrs::FSRSCard record(const ReviewLogEntry&) override { throw std::logic_error("no reviews here"); }
    void appendAndReload(const ReviewLogEntry&) override {}
    void appendContentAndReload(const std::vector<ContentRecord>&) override {}
    void backUpSoon() override {}
};

// Writes nothing and reads back at once; each write's sync is refused while `refuses`, or fails.
struct DoubtingRecorder : StillRecorder {
    enum class Write { confirmed, refused, failed };
    Write next = Write::confirmed;
    uint64_t refusals = 0;
    uint64_t syncsRefused() const override { return refusals; }
    void appendAndReload(const ReviewLogEntry&) override { write(); }
    void appendContentAndReload(const std::vector<ContentRecord>&) override { write(); }
    void write() {
        if (next == Write::failed) throw std::runtime_error("no room");
        if (next == Write::refused) ++refusals;
    }
};

TEST(ContentWrite, TheFocusComesBackOnlyToAWidgetStillShown) {
    testing_support::ensureApplication();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* pressed = new QPushButton("Switch", &window);
    auto* next = new QPushButton("Study", &window);
    column->addWidget(pressed);
    column->addWidget(next);
    window.show();
    QApplication::setActiveWindow(&window);
    StillRecorder recorder;

    // The button pressed is still there: it has the focus again.
    pressed->setFocus();
    ASSERT_TRUE(writeContent(window, recorder, {}, [](std::optional<std::string>) {}));
    EXPECT_EQ(QApplication::focusWidget(), pressed);

    // The change took the button away: the next one has the focus, not the hidden one.
    bool told = false;
    ASSERT_TRUE(writeContent(window, recorder, {}, [&](std::optional<std::string> failure) {
        EXPECT_FALSE(failure);
        told = true;
        pressed->hide();
    }));
    EXPECT_TRUE(told);
    EXPECT_EQ(QApplication::focusWidget(), next);

    // The view went out of sight (another page took its place): nothing in it takes the focus.
    next->setFocus();
    ASSERT_TRUE(writeContent(window, recorder, {}, [&](std::optional<std::string>) { window.hide(); }));
    EXPECT_FALSE(QApplication::focusWidget() && QApplication::focusWidget()->isHidden());
}

// A change written and read back whose sync the disk refused is told once on the outermost window, which
// outlives the sheet the write closes; not when the view tells it itself, nor for a failed or a confirmed write.
TEST(ContentWrite, AChangeTheDiskDidNotConfirmIsToldOnTheWindow) {
    testing_support::ensureApplication();
    using Write = DoubtingRecorder::Write;
    using Writer = std::function<bool(QWidget&, DoubtingRecorder&, std::function<void(std::optional<std::string>)>)>;
    const Writer content = [](QWidget& view, DoubtingRecorder& recorder, auto done) {
        return writeContent(view, recorder, {ContentRecord::deckLine("Art", "create", 1)}, std::move(done));
    };
    const Writer review = [](QWidget& view, DoubtingRecorder& recorder, auto done) {
        return writeReview(view, recorder, ReviewLogEntry::make(1, CardID(101), "visual", ReviewLogEntry::Source::self,
                                                                Grade::good),
                           std::move(done));
    };
    const Writer toldByTheView = [](QWidget& view, DoubtingRecorder& recorder, auto done) {
        return writeContent(view, recorder, {ContentRecord::deckLine("Art", "create", 1)}, std::move(done),
                            DiskDoubt::toldByTheView);
    };
    struct Case {
        const char* name;
        Writer writer;
        Write write;
        bool told;
    };
    for (const Case& example : {
             Case{"a sheet's lines", content, Write::refused, true},
             Case{"a correction", review, Write::refused, true},
             Case{"lines the view tells of", toldByTheView, Write::refused, false},
             Case{"lines the disk kept", content, Write::confirmed, false},
             Case{"lines not written", content, Write::failed, false},
         }) {
        SCOPED_TRACE(example.name);
        QWidget window;
        window.show();
        auto* sheet = new QDialog(&window);
        auto* view = new QWidget(sheet);
        sheet->show();
        DoubtingRecorder recorder;
        recorder.next = example.write;
        bool done = false;
        example.writer(*view, recorder, [&](std::optional<std::string> failure) {
            EXPECT_EQ(failure.has_value(), example.write == Write::failed);
            done = true;
            delete sheet; // as a sheet closes once saved
        });
        ASSERT_TRUE(done);
        const QList<QMessageBox*> told = window.findChildren<QMessageBox*>("diskDoubt");
        ASSERT_EQ(told.size(), example.told ? 1 : 0);
        if (!example.told) continue;
        EXPECT_TRUE(told[0]->isVisible());
        EXPECT_EQ(told[0]->text().toStdString(), diskDoubtNotice());
    }
}

} // namespace
} // namespace vellorin
