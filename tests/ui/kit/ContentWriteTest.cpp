// Where the focus goes once a change has been written and read back.
#include "ui/kit/ContentWrite.hpp"

#include "live/study/ReviewRecorder.hpp"
#include "tests/ui/UiApplication.hpp"

#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>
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

} // namespace
} // namespace vellorin
