#include "ui/kit/FocusMark.hpp"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollArea>
#include <QStyleOptionButton>

namespace vellorin::FocusMark {

namespace {

// The platform's style marks the keys on a button's bevel, which a flat button does not draw, and
// which a default button wears whether it holds the keys or not.
class ButtonFocusStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        QProxyStyle::drawControl(element, option, painter, widget);
        if (element != CE_PushButton) return;
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        constexpr State keys = State_HasFocus | State_KeyboardFocusChange;
        if (!button || (option->state & keys) != keys) return;
        const bool flat = button->features & QStyleOptionButton::Flat;
        if (!flat && !(button->features & QStyleOptionButton::DefaultButton)) return;
        // Inside the default button's own frame, around the flat one's text.
        const double inset = flat ? 1 : 3.5;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(option->palette.color(QPalette::Highlight), 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(inset, inset, -inset, -inset), 3, 3);
        painter->restore();
    }
};

constexpr const char* outlineName = "focusOutline";

bool fromKeys(const QEvent* event) {
    const Qt::FocusReason reason = static_cast<const QFocusEvent*>(event)->reason();
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::ShortcutFocusReason;
}

// Drawn over the page where it shows (the scroll bars lie over a child of the area), letting the
// pointer through; made the first time the area gets the keys from the keyboard, hidden when it
// loses them.
class AreaOutline final : public QWidget {
public:
    explicit AreaOutline(QScrollArea* area) : QWidget(area->viewport()), area_(area) {
        setObjectName(outlineName);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
        area->installEventFilter(this);
        area->viewport()->installEventFilter(this);
    }

    void showOver() {
        setGeometry(area_->viewport()->rect());
        raise();
        show();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == area_ && event->type() == QEvent::FocusOut)
            hide();
        else if (watched == area_->viewport() && event->type() == QEvent::Resize)
            setGeometry(area_->viewport()->rect());
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }

private:
    QScrollArea* area_;
};

// Item views and text boxes mark the keys themselves.
class ScrollAreaMarks final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn || !fromKeys(event)) return false;
        auto* area = qobject_cast<QScrollArea*>(watched);
        if (!area) return false;
        auto* outline = static_cast<AreaOutline*>(
            area->viewport()->findChild<QWidget*>(outlineName, Qt::FindDirectChildrenOnly));
        (outline ? outline : new AreaOutline(area))->showOver();
        return false;
    }
};

} // namespace

void install() {
    if (dynamic_cast<ButtonFocusStyle*>(QApplication::style())) return;
    QApplication::setStyle(new ButtonFocusStyle(QApplication::style()->name()));
    qApp->installEventFilter(new ScrollAreaMarks(qApp));
}

} // namespace vellorin::FocusMark
