/*
 * Stacks a centred heading over one wrapped line of detail, with equal stretches above and below
 * that keep the pair in the middle of the widget.
 */
#include "ui/kit/PlaceholderScreen.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace vellorin {

PlaceholderScreen::PlaceholderScreen(const QString& title, const QString& detail, QWidget* parent)
    : QWidget(parent), title_(title) {
    setObjectName("placeholder");
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    auto* heading = new QLabel(title, this);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    // Plain text shows a title such as "<b>Verbs</b>" letter for letter instead of reading it as
    // markup.
    heading->setTextFormat(Qt::PlainText);
    auto* line = new QLabel(detail, this);
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    line->setTextFormat(Qt::PlainText);
    line->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(heading);
    layout->addWidget(line);
    layout->addStretch();
}

} // namespace vellorin
