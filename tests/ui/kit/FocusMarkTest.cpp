// A button reached with Tab shows that it holds the keys, flat ones too.
#include "ui/kit/FocusMark.hpp"

#include "tests/ui/UiApplication.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

// The Back button of the deck screen's activities and the welcome screen's "Start with an empty
// collection" are flat, and the deck screen's Study Now is drawn as the default button, which the
// style frames as it frames the keys: reached with Tab they looked as they do without them.
TEST(FocusMark, AButtonReachedWithTabLooksOtherwiseThanWithoutTheKeys) {
    testing_support::ensureApplication();
    FocusMark::install();
    enum class Look { flat, bordered, byDefault };
    for (Look look : {Look::flat, Look::bordered, Look::byDefault}) {
        SCOPED_TRACE(int(look));
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        auto* before = new QPushButton("Before", &window);
        auto* button = new QPushButton("\u2039 Back", &window);
        button->setFlat(look == Look::flat);
        button->setDefault(look == Look::byDefault);
        row->addWidget(before);
        row->addWidget(button);
        window.show();
        QApplication::setActiveWindow(&window);
        before->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        const QImage without = button->grab().toImage();
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(before, &tab);
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), button);
        EXPECT_NE(button->grab().toImage(), without);
    }
}

// The statistics screen and the card editor scroll their page by keys, so their frameless scroll area
// stays a Tab stop; reached so, nothing on the page showed it held them.
TEST(FocusMark, AFramelessScrollAreaReachedWithTabIsOutlinedUntilItLosesTheKeys) {
    testing_support::ensureApplication();
    FocusMark::install();
    struct Case {
        Qt::FocusReason reason;
        bool outlined;
    };
    for (const Case& c : {Case{Qt::TabFocusReason, true}, Case{Qt::BacktabFocusReason, true},
                          Case{Qt::MouseFocusReason, false}}) {
        SCOPED_TRACE(int(c.reason));
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        auto* button = new QPushButton("Before", &window);
        auto* area = new QScrollArea(&window);
        area->setFrameShape(QFrame::NoFrame);
        area->setWidget(new QWidget);
        area->widget()->setMinimumSize(400, 900);
        row->addWidget(button);
        row->addWidget(area);
        window.resize(500, 300);
        window.show();
        QApplication::setActiveWindow(&window);
        button->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        const QImage without = area->grab().toImage();
        area->setFocus(c.reason);
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), area);
        EXPECT_EQ(area->grab().toImage() != without, c.outlined);
        button->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        EXPECT_EQ(area->grab().toImage(), without);
    }
}

} // namespace
} // namespace vellorin
