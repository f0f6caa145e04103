/*
 * Builds the two deck sheets, one to edit or delete an existing deck and one to create a new one,
 * on shared helpers for layout, error line and first focus. In both, editing a field runs redraw,
 * which works out texts and button states again from the fields and the loaded store. Confirming
 * turns the fields into content records for writeContent, whose callback either shows the failure
 * in the sheet or reports the result and then dismisses. The options sheet fills its fields from
 * the store just once, and plans its writes under a write lock on a fresh read.
 */
#include "ui/decks/DeckSheets.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/ContentRecord.hpp"
#include "core/content/ContentStore.hpp"
#include "core/store/Store.hpp"
#include "live/study/ReviewRecorder.hpp"
#include "ui/kit/ContentWrite.hpp"
#include "ui/kit/DeleteConfirmation.hpp"
#include "ui/kit/Labels.hpp"
#include "ui/kit/Palette.hpp"
#include "ui/kit/Sections.hpp"
#include "ui/kit/SheetSize.hpp"
#include "ui/kit/UiText.hpp"
#include "ui/kit/WheelGuard.hpp"
#include "ui/kit/WindowContent.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

namespace vellorin {

namespace {

// The title and the error hold the deck's name, shown as written.
QLabel* sheetError(QWidget* parent) {
    // Starts hidden; each sheet's redraw copies error_ into it and shows it only while error_
    // holds a text.
    QLabel* label = wrappedLabel(parent);
    label->setObjectName("sheetError");
    label->setStyleSheet(QString("QLabel { color: %1; }").arg(Palette::warning().name()));
    label->hide();
    return label;
}

QLabel* sheetTitle(QWidget* parent) {
    QLabel* label = wrappedLabel(parent, 1.3);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// The sheet's column in a scroll area, with the toolbar's two buttons under it.
QVBoxLayout* sheetPage(QWidget* sheet, QPushButton*& cancel, QPushButton*& confirm) {
    // The two buttons go into the outer layout and not into the page, so they stay in view while
    // the page scrolls. They are handed out by reference because each sheet keeps them as members
    // and words them in its redraw. The returned column is still empty, and its parentWidget is
    // the page, which the callers use as parent for their labels and fields.
    auto* outer = new QVBoxLayout(sheet);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(8);
    // The page asks for its whole height, so the sheet opens showing all of it where the screen has room;
    // a plain scroll area would ask for a few lines and make the learner scroll to Delete.
    QWidget* scroll = sheetBody(page, sheet);
    // The cast is unchecked: it holds only as long as sheetBody returns the QScrollArea itself and
    // not a widget around it.
    static_cast<QScrollArea*>(scroll)->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll, 1);
    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(20, 10, 20, 12);
    cancel = new QPushButton(sheet);
    cancel->setObjectName("sheetCancel");
    confirm = new QPushButton(sheet);
    confirm->setObjectName("sheetConfirm");
    // In a dialog, Return typed in a text field presses the default button, so it confirms the
    // sheet.
    confirm->setDefault(true);
    toolbar->addWidget(cancel);
    toolbar->addStretch();
    toolbar->addWidget(confirm);
    outer->addLayout(toolbar);
    return column;
}

// A sheet whose first thing to do is to type a name: the keys start there at its first showing,
// rather than on Cancel, the first button made, which a dialog's Return would press.
void focusNameOnce(bool& focusedOnce, QLineEdit* name) {
    // The flag belongs to the sheet, so a second showing, say after the window was hidden, leaves
    // the focus where the learner had put it.
    if (focusedOnce) return;
    focusedOnce = true;
    name->setFocus(Qt::OtherFocusReason);
}

// Both sheets show this under a ticked walk box, so it reads the same in each; the text for an
// unticked box differs between them.
QString walkOnText() {
    return uiText("The voice tutor asks this deck's new cards too, up to the daily limit: you hear the answer the "
                     "first time, and the card comes back a minute later.",
                     "Le prof vocal pose aussi les nouvelles cartes de ce paquet, dans la limite quotidienne\u00a0: tu "
                     "entends la réponse la première fois, puis la carte revient une minute plus tard.");
}

// A deck name the rename would land on that the collection already has, by
// its exact or its canonically equal (NFC) form; none when it is free.
bool nameTaken(const Store& store, const std::string& deck, const std::string& target) {
    // Both sides are compared in NFC, so an é typed as one code point meets an é stored as an e
    // with a combining accent.
    const std::string wanted = text::nfc(target);
    for (const std::string& name : store.deckNames()) {
        // The deck and its sub-decks move with the rename, so they are no obstacle: from HdA to
        // Art, HdA::Renaissance is passed over while a deck named Art is a clash. Testing for the
        // name with "::" behind it keeps a mere neighbour such as HdA2 in the comparison.
        if (name == deck || name.starts_with(deck + "::")) continue;
        if (text::nfc(name) == wanted) return true;
    }
    // Only a different spelling of the deck's own name.
    return target != deck && wanted == text::nfc(deck);
}

} // namespace

// --- Number field ------------------------------------------------------------------

namespace {
// Steps keep to 0 through 9999; a number typed above that stands as typed, so a larger limit set elsewhere
// survives a save.
class LimitSpinBox final : public QSpinBox {
public:
    using QSpinBox::QSpinBox;
    // The highest value a step reaches, not the highest the field accepts.
    static constexpr int stepped = 9999;
    void stepBy(int steps) override {
        // Steps up are cut at the limit: from 9995, ten steps give 9999 and not 10005. From a
        // typed 12000 a step up does nothing, since the min would otherwise pull the value down to
        // 9999. Steps down are plain arithmetic, 12000 to 11999, and setValue itself stops at the
        // field's minimum of 0.
        const int from = value();
        if (steps > 0 && from >= stepped) return;
        setValue(steps > 0 ? std::min(from + steps, stepped) : from + steps);
    }

protected:
    StepEnabled stepEnabled() const override {
        // Takes away only the step up, from 9999 on, to agree with stepBy; whatever else QSpinBox
        // decides, such as no step down at 0, stays.
        StepEnabled enabled = QSpinBox::stepEnabled();
        if (value() >= stepped) enabled &= ~StepUpEnabled;
        return enabled;
    }
};
} // namespace

NumberField::NumberField(const QString& label, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(label, this);
    row->addWidget(text);
    row->addStretch();
    spin_ = new LimitSpinBox(this);
    scrollPastUnlessFocused(spin_);
    // The range reaches the largest int so that a limit above 9999 can be typed or loaded. With
    // QSpinBox's default top of 99, setValue would cut a limit of 200 down to 99.
    spin_->setRange(0, std::numeric_limits<int>::max());
    spin_->setGroupSeparatorShown(true);
    spin_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    spin_->setAccessibleName(label);
    spin_->setMinimumWidth(90);
    row->addWidget(spin_);
    // Fires for setValue as well as for the learner's edits, but not when the value stays the
    // same. onChange is looked up at each change, so an owner may set it after construction; until
    // then changes go unreported.
    connect(spin_, &QSpinBox::valueChanged, this, [this](int value) {
        if (onChange) onChange(value);
    });
}

int NumberField::value() const { return spin_->value(); }
void NumberField::setValue(int64_t value) {
    // The clamp works in 64 bits before the narrowing to int: 5000000000 becomes 2147483647
    // instead of wrapping round, and a negative number becomes 0.
    spin_->setValue(int(std::clamp<int64_t>(value, spin_->minimum(), spin_->maximum())));
}

// --- Deck options --------------------------------------------------------------------

DeckOptionsView::DeckOptionsView(ReviewRecorder& model, std::string deck, QWidget* parent)
    : QWidget(parent), model_(model), deck_(std::move(deck)) {
    // The widgets are all made before the first connection to redraw, because redraw writes to
    // nearly all of them and would use a pointer not yet set if a signal reached it earlier. A new
    // field that redraw touches belongs above the connections too.
    setObjectName("deckOptions");
    setMinimumSize(420, 380);
    QVBoxLayout* column = sheetPage(this, cancel_, save_);
    QWidget* page = column->parentWidget();
    title_ = sheetTitle(page);
    column->addWidget(title_);
    errorLabel_ = sheetError(page);
    column->addWidget(errorLabel_);

    nameHeader_ = sectionHeader(page);
    column->addWidget(nameHeader_);
    name_ = new QLineEdit(page);
    name_->setObjectName("deckName");
    column->addWidget(name_);
    column->addSpacing(10);

    limitsHeader_ = sectionHeader(page);
    column->addWidget(limitsHeader_);
    newPerDay_ = new NumberField(uiText("New cards/day", "Nouvelles cartes/jour"), page);
    reviewsPerDay_ = new NumberField(uiText("Maximum reviews/day", "Révisions max./jour"), page);
    // Shown as long as no collection is loaded; load replaces them. onChange is still unset here,
    // so these calls do not reach redraw.
    newPerDay_->setValue(0);
    reviewsPerDay_->setValue(200);
    column->addWidget(newPerDay_);
    column->addWidget(reviewsPerDay_);
    limitsFooter_ = sectionFooter(page);
    limitsFooter_->setObjectName("limitsFooter");
    column->addWidget(limitsFooter_);
    column->addSpacing(10);

    walkHeader_ = sectionHeader(page);
    column->addWidget(walkHeader_);
    walk_ = new QCheckBox(page);
    walk_->setObjectName("walkNew");
    column->addWidget(walk_);
    walkFooter_ = sectionFooter(page);
    column->addWidget(walkFooter_);
    column->addSpacing(10);

    auto* ankiRow = new QHBoxLayout;
    ankiLabel_ = new QLabel(page);
    ankiValue_ = new QLabel(page);
    ankiValue_->setObjectName("ankiLimits");
    ankiValue_->setForegroundRole(QPalette::PlaceholderText);
    ankiRow->addWidget(ankiLabel_);
    ankiRow->addStretch();
    ankiRow->addWidget(ankiValue_);
    column->addLayout(ankiRow);
    reset_ = new QPushButton(page);
    reset_->setObjectName("resetLimits");
    column->addWidget(reset_, 0, Qt::AlignLeft);
    ankiFooter_ = sectionFooter(page);
    column->addWidget(ankiFooter_);
    column->addSpacing(10);

    delete_ = new QPushButton(page);
    delete_->setObjectName("deleteDeck");
    delete_->setStyleSheet(QString("QPushButton:enabled { color: %1; }").arg(Palette::error().name()));
    column->addWidget(delete_, 0, Qt::AlignLeft);
    deleteFooter_ = sectionFooter(page);
    deleteFooter_->setObjectName("deleteFooter");
    column->addWidget(deleteFooter_);
    column->addStretch(1);

    newPerDay_->onChange = [this](int) { redraw(); };
    reviewsPerDay_->onChange = [this](int) { redraw(); };
    connect(walk_, &QCheckBox::toggled, this, [this] { redraw(); });
    connect(name_, &QLineEdit::textChanged, this, [this] { redraw(); });
    connect(reset_, &QPushButton::clicked, this, [this] {
        // Puts the imported limits, or 20 and 200 for a deck without any, into the fields only.
        // Nothing is stored until Save, which writes them as it would typed numbers; Cancel drops
        // them.
        DeckLimits imported{20, 200};
        if (const Store* store = model_.store())
            if (auto found = store->importedLimits.find(deck_); found != store->importedLimits.end())
                imported = found->second;
        newPerDay_->setValue(imported.newPerDay);
        reviewsPerDay_->setValue(imported.reviewsPerDay);
    });
    connect(delete_, &QPushButton::clicked, this, [this] {
        confirmation_ = new QMessageBox(this);
        confirmation_->setObjectName("deleteDeckConfirmation");
        confirmation_->setAttribute(Qt::WA_DeleteOnClose);
        confirmation_->setIcon(QMessageBox::Warning);
        confirmation_->setText(inEnglish() ? "Delete " + qs(deck_) + "?"
                                                : "Supprimer " + qs(deck_) + QString::fromUtf8("\u00a0?"));
        confirmation_->setInformativeText(
            uiText("The deck is empty. Nothing else changes.", "Le paquet est vide. Rien d’autre ne change."));
        QPushButton* destroy = addDeleteButtons(*confirmation_, uiText("Delete", "Supprimer"), uiText("Cancel", "Annuler"));
        connect(confirmation_, &QMessageBox::finished, this, [this, destroy] {
            // Only a press of the button kept in destroy goes on to remove; any other way of
            // closing the box ends here. The pointer is cleared because the box deletes itself
            // once closed.
            const bool confirmed = confirmation_ && confirmation_->clickedButton() == destroy;
            confirmation_ = nullptr;
            if (confirmed) remove();
        });
        // Returns at once, with the box modal to the sheet; the answer arrives in the finished
        // handler above.
        confirmation_->open();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (dismiss) dismiss();
    });
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    load();
    redraw();
}

void DeckOptionsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The constructor's load does nothing when no collection is there yet, so each showing tries
    // again until one succeeds. After that, a further showing keeps what the learner has typed.
    if (!loaded_) {
        load();
        redraw();
    }
    if (window()) window()->setWindowTitle(title());
    focusNameOnce(focusedOnce_, name_);
}

void DeckOptionsView::load() {
    const Store* store = model_.store();
    // Filling the fields a second time would overwrite edits, hence loaded_. The setters below
    // send change signals, so redraw may run several times on half-filled fields; it reads the
    // entries without changing them, and the last run sees them complete.
    if (loaded_ || !store) return;
    loaded_ = true;
    const DeckLimits limits = store->deckLimits(deck_);
    name_->setText(qs(deck_));
    newPerDay_->setValue(limits.newPerDay);
    reviewsPerDay_->setValue(limits.reviewsPerDay);
    walk_->setChecked(store->introducesNewOnWalk(deck_));
}

bool DeckOptionsView::renamed() const {
    // An emptied field counts as no rename, so Save keeps the old name and still writes the
    // limits. Blanks around the name do not count either: " HdA " typed for the deck HdA is no
    // change.
    const QString typed = name_->text();
    return !typed.isEmpty() && typed.trimmed().toStdString() != deck_;
}

QString DeckOptionsView::title() const {
    return inEnglish() ? qs(deck_) + " options" : "Options de " + qs(deck_);
}

QString DeckOptionsView::explanation() const {
    // Reads the fields and not the stored limits, so the footer describes what Save would set.
    // Zero new cards has a sentence of its own, which leaves the review limit out. A 1 takes the
    // singular: 1 and 200 give "1 new card" and "200 reviews".
    const int fresh = newPerDay_->value(), reviews = reviewsPerDay_->value();
    const bool english = inEnglish();
    if (fresh < 1)
        return english ? "No new cards will be introduced in " + qs(deck_) +
                             " — it keeps serving the cards you already started, and nothing else."
                       : "Aucune nouvelle carte ne sera présentée dans " + qs(deck_) +
                             QString::fromUtf8(" — seules les cartes déjà commencées continuent de sortir.");
    const QString newPart = fresh == 1 ? uiText("1 new card", "1 nouvelle carte")
                                       : QString::number(fresh) + uiText(" new cards", " nouvelles cartes");
    const QString reviewPart = reviews == 1 ? uiText("1 review", "1 révision")
                                            : QString::number(reviews) + uiText(" reviews", " révisions");
    return english ? qs(deck_) + " introduces up to " + newPart + " a day, alongside up to " + reviewPart + "."
                   : qs(deck_) + QString::fromUtf8(" présente jusqu’à ") + newPart +
                         " par jour, en plus d’un maximum de " + reviewPart + ".";
}

// Works everything out anew, so it can run after any change and any number of times, with or
// without a loaded store. It must not set the name, the numbers or the walk box: their change
// signals lead back here.
void DeckOptionsView::redraw() {
    const Store* store = model_.store();
    title_->setText(title());
    errorLabel_->setText(error_ ? qs(*error_) : QString());
    errorLabel_->setVisible(error_.has_value());
    nameHeader_->setText(uiText("Name", "Nom"));
    name_->setPlaceholderText(uiText("Deck name", "Nom du paquet"));
    name_->setAccessibleName(uiText("Deck name", "Nom du paquet"));
    limitsHeader_->setText(uiText("Daily limits", "Limites quotidiennes"));
    limitsFooter_->setText(explanation());
    walkHeader_->setText(uiText("Voice tutor", "Prof vocal"));
    walk_->setText(uiText("Ask new cards on a walk", "Poser les nouvelles cartes en marchant"));
    walkFooter_->setText(walk_->isChecked()
                             ? walkOnText()
                             : uiText("A new card is first met on screen, and the voice tutor only asks cards you "
                                         "have already seen. Turn this on for a deck of plain questions and answers "
                                         "you want to learn out loud.",
                                         "Une nouvelle carte se découvre d’abord sur écran, et le prof vocal ne pose "
                                         "que celles que tu as déjà vues. Active cette option pour un paquet de "
                                         "questions-réponses simples que tu veux découvrir à l’oral."));

    // This picks only the wording. The numbers are looked up separately in importedLimits, with 20
    // and 200 for a deck that has no entry there.
    const bool fromAnki = store && store->hasAnkiLimits(deck_);
    DeckLimits imported{20, 200};
    if (store)
        if (auto found = store->importedLimits.find(deck_); found != store->importedLimits.end()) imported = found->second;
    ankiLabel_->setText(fromAnki ? uiText("Imported from Anki", "Importé depuis Anki")
                                 : uiText("Anki's default", "Par défaut dans Anki"));
    ankiValue_->setText(QString::number(imported.newPerDay) + uiText(" new · ", " nouvelles · ") +
                        QString::number(imported.reviewsPerDay) + uiText(" reviews", " révisions"));
    // An entry in deckOverrides is not enough by itself, as both limits in it are optional: the
    // reset button shows when at least one is set. It goes by what is stored, so typing another
    // number does not bring it up.
    bool overridden = false;
    if (store)
        if (auto found = store->deckOverrides.find(deck_); found != store->deckOverrides.end())
            overridden = found->second.newPerDay.has_value() || found->second.reviewsPerDay.has_value();
    reset_->setVisible(overridden);
    reset_->setText(fromAnki ? uiText("Use Anki's numbers again", "Reprendre les réglages d’Anki")
                             : uiText("Back to the default", "Revenir aux valeurs par défaut"));
    ankiFooter_->setText(uiText(
        "Each deck has its own daily allowance, as in Anki — changing this one leaves every other deck alone. The "
        "change is one more line in your synced folder, so both devices agree.",
        "Chaque paquet a ses propres limites quotidiennes, comme dans Anki — modifier celui-ci ne change rien aux "
        "autres. Ce réglage est synchronisé entre tes appareils."));

    // The count decides both whether the button can be pressed and which reason the footer gives;
    // a count of 1 reads "1 card", 2 reads "2 cards".
    const int64_t count = store ? store->cardCount(deck_) : 0;
    delete_->setText(uiText("Delete deck", "Supprimer le paquet"));
    delete_->setEnabled(count == 0);
    if (count == 0)
        deleteFooter_->setText(qs(deck_) + uiText(" is empty, so there is nothing to lose.", " est vide, rien ne sera perdu."));
    else
        deleteFooter_->setText(
            qs(deck_) + uiText(" holds ", " contient ") + qs(TeacherLanguage::current().integer(count)) +
            uiText(" card", " carte") + (count == 1 ? "" : "s") +
            uiText(". Move or delete them first — deleting a deck never deletes what is in it.",
                      ". Déplace-les ou supprime-les d’abord — supprimer un paquet ne supprime jamais ce qu’il "
                      "contient."));
    cancel_->setText(uiText("Cancel", "Annuler"));
    save_->setText(uiText("Save", "Enregistrer"));
}

// Gathers the whole save in one list for a single writeContent call: first, if the name changed,
// the records that rename the deck and carry the sub-decks' settings over, then one settings
// record for this deck under its final name.
void DeckOptionsView::save() {
    if (!model_.store()) return;
    // Planned on the collection as another writer may have left it since the sheet opened.
    const ContentStore::WriteLock lock(model_.store()->contentURL);
    try {
        // Read after the lock is taken: the other way round, another writer could come in between
        // the read and the plan made from it. The lock lasts until the method returns, so it also
        // covers the call to writeContent.
        const Store* store = model_.storeAsOnDisk();
        if (!store) return;
        std::vector<ContentRecord> lines;
        const bool isRenamed = renamed();
        const std::string typed = name_->text().toStdString();
        // The clash test, the settings record and onSaved use the cleaned name, while renameDeck
        // gets the typed one. An exception thrown while planning lands in the catch below, before
        // any record is handed over.
        const std::string target = isRenamed ? Authoring::cleanDeckName(typed) : deck_;
        if (isRenamed) {
            // Renaming onto another deck, or onto another spelling of this one, would merge or double it.
            if (nameTaken(*store, deck_, target))
                throw Authoring::DeckError(Authoring::DeckError::Kind::exists, target + " already exists");
            const auto renaming =
                Authoring::renameDeck(deck_, typed, store->cards, Authoring::nowSeconds(), store->declaredDecks);
            lines.insert(lines.end(), renaming.begin(), renaming.end());
            // The sub-decks' own settings go along; this deck's follow from the sheet below.
            const auto settings =
                Authoring::renamedDeckSettings(deck_, target, store->deckOverrides, Authoring::nowSeconds());
            lines.insert(lines.end(), settings.begin(), settings.end());
        }
        const bool stored = store->introducesNewOnWalk(deck_);
        // Left empty unless there is something to record. A box that differs from the stored
        // choice is written as it stands. A ticked box that matches is written only with a rename,
        // since the choice is looked up by deck name and has to be recorded under the new one.
        // Unticked and stored as off writes nothing, renamed or not.
        std::optional<bool> walkNew;
        if (walk_->isChecked() != stored)
            walkNew = walk_->isChecked();
        else if (isRenamed && walk_->isChecked())
            walkNew = true;
        const double at = Authoring::nowSeconds();
        ContentRecord settings;
        settings.ts = at;
        settings.iso = ContentRecord::isoText(at);
        settings.kind = "deck";
        // The new name after a rename, else the old one. Unlike walk_new, both limits are set on
        // each save, even when they did not change.
        settings.deck = target;
        settings.new_per_day = newPerDay_->value();
        settings.reviews_per_day = reviewsPerDay_->value();
        settings.walk_new = walkNew;
        lines.push_back(settings);
        writeContent(*this, model_, std::move(lines), [this, target](std::optional<std::string> failure) {
            // After a failure the sheet stays open with its entries, so the learner can try again.
            // On success onSaved comes before dismiss, so the listener knows the name by the time
            // the sheet is told to close.
            if (failure) return failed("Couldn't save: ", "Impossible d’enregistrer\u00a0: ", *failure);
            if (onSaved) onSaved(target);
            if (dismiss) dismiss();
        });
    } catch (const std::exception& failure) {
        failed("Couldn't save: ", "Impossible d’enregistrer\u00a0: ", failure.what());
    }
}

void DeckOptionsView::failed(const char* english, const char* french, const std::string& why) {
    // Only the lead-in follows the current language; the reason is added as it came, as in
    // "Couldn't save: HdA already exists".
    error_ = (inEnglish() ? std::string(english) : std::string(french)) + why;
    redraw();
}

void DeckOptionsView::remove() {
    if (!model_.store()) return;
    // Planned on the collection as another writer may have left it since the sheet opened.
    const ContentStore::WriteLock lock(model_.store()->contentURL);
    try {
        // The plan uses the cards read now and not the count that enabled the button, as cards may
        // have come into the deck since the sheet was last drawn.
        const Store* store = model_.storeAsOnDisk();
        if (!store) return;
        writeContent(
            *this, model_,
            Authoring::deleteDeck(deck_, store->cards, Authoring::nowSeconds(), store->declaredDecks),
            [this](std::optional<std::string> failure) {
                if (failure) return failed("Couldn't delete: ", "Impossible de supprimer\u00a0: ", *failure);
                // No name tells the listener that the deck is gone, where save passes the name the
                // deck now has.
                if (onSaved) onSaved(std::nullopt);
                if (dismiss) dismiss();
            });
    } catch (const std::exception& failure) {
        failed("Couldn't delete: ", "Impossible de supprimer\u00a0: ", failure.what());
    }
}

// --- New deck ----------------------------------------------------------------------------

NewDeckView::NewDeckView(ReviewRecorder& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("newDeck");
    setMinimumSize(380, 240);
    QVBoxLayout* column = sheetPage(this, cancel_, create_);
    QWidget* page = column->parentWidget();
    title_ = sheetTitle(page);
    column->addWidget(title_);
    errorLabel_ = sheetError(page);
    column->addWidget(errorLabel_);
    name_ = new QLineEdit(page);
    name_->setObjectName("deckName");
    column->addWidget(name_);
    footer_ = sectionFooter(page);
    footer_->setObjectName("newDeckFooter");
    column->addWidget(footer_);
    column->addSpacing(10);
    // The box and its footer sit in one widget so that redraw can hide them together.
    walkSection_ = new QWidget(page);
    auto* walkColumn = new QVBoxLayout(walkSection_);
    walkColumn->setContentsMargins(0, 0, 0, 0);
    walk_ = new QCheckBox(walkSection_);
    walk_->setObjectName("walkNew");
    // Ticked before the connections are made, so this does not run redraw while the footer below
    // it does not exist yet.
    walk_->setChecked(true);
    walkColumn->addWidget(walk_);
    walkFooter_ = sectionFooter(walkSection_);
    walkColumn->addWidget(walkFooter_);
    column->addWidget(walkSection_);
    column->addStretch(1);
    connect(name_, &QLineEdit::textChanged, this, [this] { redraw(); });
    connect(walk_, &QCheckBox::toggled, this, [this] { redraw(); });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (dismiss) dismiss();
    });
    connect(create_, &QPushButton::clicked, this, [this] { create(); });
    redraw();
}

void NewDeckView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    focusNameOnce(focusedOnce_, name_);
}

QString NewDeckView::explanation() const {
    // As long as the typed text yields no deck name, the footer explains the :: notation instead
    // of a result.
    const std::optional<std::string> cleaned = Authoring::cleanedDeckName(name_->text().toStdString());
    const bool english = inEnglish();
    if (!cleaned)
        return english ? "Use :: for a deck inside another one — \"HdA::Renaissance\" lives under HdA and studies with it."
                       : QString::fromUtf8("Utilise :: pour créer un sous-paquet — «\u00a0HdA::Renaissance\u00a0» est "
                                           "rangé dans HdA et s’étudie avec lui.");
    // Splits at the last separator, so A::B::C gives the leaf C inside A::B; the 2 added below
    // skips the "::" itself.
    const size_t split = cleaned->rfind("::");
    if (split == std::string::npos)
        return qs(*cleaned) + (english ? " will be a new row in your deck list."
                                       : QString::fromUtf8(" apparaîtra comme une nouvelle ligne dans ta liste de paquets."));
    const QString leaf = qs(cleaned->substr(split + 2)), parent = qs(cleaned->substr(0, split));
    return english ? leaf + " will live inside " + parent + ", so it studies with it and does not get a row of its own."
                   : leaf + QString::fromUtf8(" sera rangé dans ") + parent +
                         QString::fromUtf8("\u00a0; il s’étudie avec lui et n’a pas sa propre ligne.");
}

void NewDeckView::redraw() {
    title_->setText(uiText("New deck", "Nouveau paquet"));
    // A widget without a parent is its own window, as in the constructor's redraw when no parent
    // is passed. The title is then left unset, and a redraw inside a surrounding window sets it
    // there.
    if (window() && window() != this) window()->setWindowTitle(title_->text());
    errorLabel_->setText(error_ ? qs(*error_) : QString());
    errorLabel_->setVisible(error_.has_value());
    name_->setPlaceholderText(uiText("Deck name", "Nom du paquet"));
    name_->setAccessibleName(uiText("Deck name", "Nom du paquet"));
    footer_->setText(explanation());
    // The walk choice is offered for top-level decks only: typing HdA::Renaissance hides the
    // section. The box keeps its tick while hidden, so create has to test for "::" again.
    walkSection_->setVisible(!name_->text().contains("::"));
    walk_->setText(uiText("Ask new cards on a walk", "Poser les nouvelles cartes en marchant"));
    walkFooter_->setText(walk_->isChecked() ? walkOnText()
                                            : uiText("A new card is first met on screen, and the voice tutor only "
                                                        "asks cards you have already seen.",
                                                        "Une nouvelle carte se découvre d’abord sur écran, et le prof "
                                                        "vocal ne pose que celles que tu as déjà vues."));
    cancel_->setText(uiText("Cancel", "Annuler"));
    create_->setText(uiText("Create", "Créer"));
    const std::string typed = name_->text().toStdString();
    // A light check that something other than spaces and tabs is typed. The name is cleaned and
    // compared with the other decks only in create.
    create_->setEnabled(typed.find_first_not_of(" \t") != std::string::npos);
}

void NewDeckView::create() {
    const Store* store = model_.store();
    if (!store) return;
    try {
        const std::string typed = name_->text().toStdString();
        const std::string cleaned = Authoring::cleanDeckName(typed);
        // The loop below stops names that differ in their bytes but not in NFC. A name identical
        // to a deck's passes it and goes on to createDeck together with this list.
        std::vector<std::string> names = store->deckNames();
        // A name canonically equal (NFC) to a deck's would show as a second deck of the same name.
        for (const std::string& name : names)
            if (name != cleaned && text::nfc(name) == text::nfc(cleaned))
                throw Authoring::DeckError(Authoring::DeckError::Kind::exists, cleaned + " already exists");
        std::vector<ContentRecord> lines = Authoring::createDeck(typed, names, Authoring::nowSeconds());
        // A sub-deck or an unticked box adds no settings record at all, rather than one that says
        // false.
        if (walk_->isChecked() && cleaned.find("::") == std::string::npos) {
            const double at = Authoring::nowSeconds();
            // Carries the walk choice alone; the daily limits stay unset, unlike in the record the
            // options sheet writes.
            ContentRecord settings;
            settings.ts = at;
            settings.iso = ContentRecord::isoText(at);
            settings.kind = "deck";
            settings.deck = cleaned;
            settings.walk_new = true;
            lines.push_back(settings);
        }
        writeContent(*this, model_, std::move(lines), [this, cleaned](std::optional<std::string> failure) {
            // The reason is shown without a lead-in, and the sheet stays open with the name still
            // typed.
            if (failure) {
                error_ = std::move(failure);
                redraw();
                return;
            }
            // The order matters to the hooks set in registerDeckScreens: onCreated raises the flag
            // that dismiss passes on, so dismissing first would report that no deck was made.
            if (onCreated) onCreated(cleaned);
            if (dismiss) dismiss();
        });
    } catch (const std::exception& failure) {
        error_ = failure.what();
        redraw();
    }
}

} // namespace vellorin
