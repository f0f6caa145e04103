#include "ui/kit/Labels.hpp"

#include <QLabel>

namespace vellorin {

void dressLabel(QLabel* label, double scale, bool secondary, bool selectable) {
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (scale != 1.0) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * scale);
        label->setFont(font);
    }
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
}

QLabel* wrappedLabel(QWidget* parent, double scale, bool secondary, bool selectable) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    dressLabel(label, scale, secondary, selectable);
    return label;
}

} // namespace vellorin
