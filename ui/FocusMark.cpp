#include "ui/FocusMark.hpp"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionButton>

namespace vellorin::FocusMark {

namespace {

// The platform's style marks the keys on a button's bevel, which a flat button does not draw.
class FlatButtonFocusStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        QProxyStyle::drawControl(element, option, painter, widget);
        if (element != CE_PushButton) return;
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        constexpr State keys = State_HasFocus | State_KeyboardFocusChange;
        if (!button || !(button->features & QStyleOptionButton::Flat) || (option->state & keys) != keys) return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(option->palette.color(QPalette::Highlight), 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), 4, 4);
        painter->restore();
    }
};

} // namespace

void install() {
    if (dynamic_cast<FlatButtonFocusStyle*>(QApplication::style())) return;
    QApplication::setStyle(new FlatButtonFocusStyle(QApplication::style()->name()));
}

} // namespace vellorin::FocusMark
