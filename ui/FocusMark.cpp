#include "ui/FocusMark.hpp"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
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

} // namespace

void install() {
    if (dynamic_cast<ButtonFocusStyle*>(QApplication::style())) return;
    QApplication::setStyle(new ButtonFocusStyle(QApplication::style()->name()));
}

} // namespace vellorin::FocusMark
