/*
 * Sets wrapping, font scale, colour role and mouse selection on a label; the variants that create
 * or convert one all end in dressLabel, which alone leaves wrapping and text format untouched.
 */
#include "ui/kit/Labels.hpp"

#include <QLabel>

namespace vellorin {

void dressLabel(QLabel* label, double scale, bool secondary, bool selectable) {
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The scale multiplies the label's present size, so dressing the same label twice at 0.9 gives
    // 0.81.
    if (scale != 1.0) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * scale);
        label->setFont(font);
    }
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
}

QLabel* wrapLabel(QLabel* label, double scale, bool secondary, bool selectable) {
    label->setWordWrap(true);
    // Markup in the text is shown as typed, not interpreted.
    label->setTextFormat(Qt::PlainText);
    dressLabel(label, scale, secondary, selectable);
    return label;
}

QLabel* wrappedLabel(QWidget* parent, double scale, bool secondary, bool selectable) {
    return wrapLabel(new QLabel(parent), scale, secondary, selectable);
}

QLabel* wrappedLabel(const QString& text, QWidget* parent, double scale, bool secondary) {
    QLabel* label = wrappedLabel(parent, scale, secondary);
    label->setText(text);
    return label;
}

} // namespace vellorin
