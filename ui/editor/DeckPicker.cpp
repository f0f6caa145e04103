/*
 * Holds one deck name, deck_, and shows it on one of two stacked pages: a text field for a new
 * name, or a menu of known_. Typing and menu picks both go through set, which stores the name and
 * tells onChange only when it differs. startNaming and chooseExisting switch pages by changing the
 * state first and then calling redraw, which copies it into the widgets. drawing_ keeps that
 * copying from being taken for a pick.
 */
#include "ui/editor/DeckPicker.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "ui/kit/WheelGuard.hpp"
#include "ui/kit/WindowContent.hpp"
#include "ui/kit/UiText.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <algorithm>

namespace vellorin {

namespace {

QPushButton* linkButton(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet("QPushButton { color: palette(highlight); border: none; padding: 0 2px; }");
    return button;
}

bool holds(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

DeckPicker::DeckPicker(std::string deck, std::vector<std::string> known, QWidget* parent)
    : QWidget(parent), deck_(std::move(deck)), known_(std::move(known)) {
    naming_ = !holds(known_, deck_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    row->addWidget(pages_);
    row->addStretch();

    auto* naming = new QWidget(pages_);
    auto* namingRow = new QHBoxLayout(naming);
    namingRow->setContentsMargins(0, 0, 0, 0);
    namingRow->setSpacing(10);
    field_ = new QLineEdit(naming);
    field_->setObjectName("deckName");
    field_->setMaximumWidth(260);
    field_->setMinimumWidth(180);
    namingRow->addWidget(field_);
    existing_ = linkButton(naming);
    existing_->setObjectName("chooseExisting");
    namingRow->addWidget(existing_);
    namingRow->addStretch();
    pages_->addWidget(naming);

    auto* choosing = new QWidget(pages_);
    auto* choosingRow = new QHBoxLayout(choosing);
    choosingRow->setContentsMargins(0, 0, 0, 0);
    choosingRow->setSpacing(10);
    menu_ = new QComboBox(choosing);
    scrollPastUnlessFocused(menu_);
    menu_->setObjectName("deckMenu");
    menu_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // As wide as the longest name while there is room; a longer one is cut in the box (its menu shows it
    // whole) rather than pushing the editor's fields past the sheet's edge.
    menu_->setMinimumWidth(160);
    choosingRow->addWidget(menu_);
    new_ = linkButton(choosing);
    new_->setObjectName("newDeck");
    choosingRow->addWidget(new_);
    choosingRow->addStretch();
    pages_->addWidget(choosing);

    // textEdited reports typing only, not the setText in redraw, so this path needs no drawing_
    // check.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { set(text.toStdString()); });
    // currentTextChanged also fires while redraw empties and refills the menu; without the
    // drawing_ check deck_ would be overwritten with an empty name or the first entry.
    connect(menu_, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        if (!drawing_ && !naming_) set(text.toStdString());
    });
    connect(new_, &QPushButton::clicked, this, [this] { startNaming(); });
    connect(existing_, &QPushButton::clicked, this, [this] { chooseExisting(); });
    redraw();
}

void DeckPicker::set(const std::string& deck) {
    if (deck == deck_) return;
    deck_ = deck;
    if (onChange) onChange(deck_);
}

void DeckPicker::setKnown(std::vector<std::string> known) {
    known_ = std::move(known);
    redraw();
}

// Keeps the name in chosen_ before set empties it, so that chooseExisting can return to it: from
// B, then a typed C, going back gives B if known_ still holds it.
void DeckPicker::startNaming() {
    chosen_ = deck_;
    naming_ = true;
    set("");
    redraw();
    field_->setFocus(Qt::OtherFocusReason);
}

// A chosen_ that known_ lacks, as when the picker opened on the field and startNaming never ran,
// gives way to the first known name. With no known names the typed one stays in deck_.
void DeckPicker::chooseExisting() {
    if (holds(known_, chosen_))
        set(chosen_);
    else if (!known_.empty())
        set(known_.front());
    naming_ = false;
    redraw();
}

void DeckPicker::redraw() {
    drawing_ = true;
    field_->setPlaceholderText(uiText("Deck name", "Nom du paquet"));
    field_->setAccessibleName(uiText("Deck name", "Nom du paquet"));
    // setText moves the caret to the end, so a redraw during typing, as from setKnown, leaves
    // equal text alone.
    if (field_->text().toStdString() != deck_) field_->setText(QString::fromStdString(deck_));
    existing_->setText(uiText("Choose an existing deck", "Choisir un paquet existant"));
    existing_->setVisible(!known_.empty());
    new_->setText(uiText("New deck…", "Nouveau paquet…"));
    menu_->setAccessibleName(uiText("Deck", "Paquet"));
    menu_->clear();
    for (const std::string& name : known_) menu_->addItem(QString::fromStdString(name));
    menu_->setCurrentText(QString::fromStdString(deck_));
    pages_->setCurrentIndex(naming_ ? 0 : 1);
    drawing_ = false;
}

} // namespace vellorin
