/*
 * Builds small groups of form widgets. The containers are made without a parent, so the caller
 * must place them in a layout or own them; the widgets put into them become their children.
 */
#include "ui/kit/Sections.hpp"

#include "ui/kit/Labels.hpp"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vellorin {

QLabel* sectionHeader(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel* sectionFooter(QWidget* parent) { return wrappedLabel(parent, 0.9, true); }

// The caller adds controls to `rows`, which lies inside the box, and places `widget`, which holds
// both box and footer. Without a footer no label is made.
Section section(const QString& title, const std::optional<QString>& footer) {
    auto* holder = new QWidget;
    auto* outer = new QVBoxLayout(holder);
    outer->setContentsMargins(0, 0, 0, 6);
    outer->setSpacing(4);
    auto* box = new QGroupBox(title);
    auto* rows = new QVBoxLayout(box);
    outer->addWidget(box);
    if (footer) {
        QLabel* under = sectionFooter();
        under->setText(*footer);
        outer->addWidget(under);
    }
    return {holder, rows};
}

QWidget* labelledRow(const QString& label, QWidget* control) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* name = new QLabel(label);
    name->setTextFormat(Qt::PlainText);
    layout->addWidget(name);
    // The stretch gives the control all the width the name leaves.
    layout->addWidget(control, 1);
    return row;
}

QWidget* row(std::initializer_list<QWidget*> parts, int spacing) {
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* part : parts) {
        // For example, {a, nullptr, b} pushes a to the left edge and b to the right.
        if (part) layout->addWidget(part);
        else layout->addStretch(1);
    }
    return holder;
}

} // namespace vellorin
