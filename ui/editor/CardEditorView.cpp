/*
 * Builds the form that adds a note or edits the note behind an existing card, with a live preview
 * of what will be asked. The drafts, deck and note type held here are the state; the controls
 * change it through setters that end in refresh(), which redraws the form from it. Saving plans
 * content lines from that state and hands them to write(), which also carries delete and restore
 * and then runs the caller's follow-up. prime() needs a loaded collection before the state means
 * anything, so it runs at construction and, if none was loaded then, again on showing.
 */
#include "ui/editor/CardEditorView.hpp"

#include "core/base/Files.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/CardImage.hpp"
#include "core/content/ContentRecord.hpp"
#include "core/content/ContentStore.hpp"
#include "core/media/ImageCodec.hpp"
#include "core/media/UserMedia.hpp"
#include "core/store/Store.hpp"
#include "live/study/ReviewRecorder.hpp"
#include "ui/card/CardWebView.hpp"
#include "ui/editor/DeckPicker.hpp"
#include "ui/editor/OcclusionEditor.hpp"
#include "ui/kit/ContentWrite.hpp"
#include "ui/kit/DeleteConfirmation.hpp"
#include "ui/kit/DiscardGuard.hpp"
#include "ui/kit/Palette.hpp"
#include "ui/kit/UiText.hpp"
#include "ui/kit/WindowContent.hpp"
#include "ui/kit/WrapRow.hpp"

#include <QButtonGroup>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace vellorin {

namespace {

// Spaces and tabs off both ends.
std::string_view trimmedOfSpacesAndTabs(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t");
    // Text of blanks alone must leave here, as substr() throws when its start is npos. Otherwise
    // both searches succeed: "  a b\t" starts at 2 and ends at 4, so 3 characters, "a b", come
    // back. The result points into the caller's text and must not outlive it.
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

FieldDraft draftOf(const std::string& html) { return FieldDraft(html); }

QLabel* secondaryLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Sound bytes must at least not be text, a picture or a program.
bool looksLikeSound(const std::string& data) {
    // Judged by content, not by name. Video types pass because a sound may sit in a container that
    // is recognised as video, and application/octet-stream passes because Qt gives it to bytes it
    // does not recognise.
    const QMimeType type = QMimeDatabase().mimeTypeForData(QByteArray::fromStdString(data));
    const QString name = type.name();
    return name.startsWith("audio/") || name.startsWith("video/") || name == "application/ogg" ||
           name == "application/octet-stream";
}

} // namespace

// Lays out the parts once; which of them show, and their texts, is left to refresh(). Without
// webPreview neither the page nor its timer is made, so code that uses them has to check for null.
CardEditorView::CardEditorView(ReviewRecorder& model, Mode mode, bool webPreview, QWidget* parent)
    : QWidget(parent), model_(model), mode_(std::move(mode)) {
    setObjectName("cardEditor");
    // The guard gets two questions' worth of access: whether anything would be lost, and how to
    // leave. dismiss is supplied by the owner and may be unset, so it is tested before each call.
    guard_ = new DiscardGuard(*this, [this] { return hasUnsavedChanges(); }, [this] {
        if (dismiss) dismiss();
    });
    // Its page scrolls: a taller minimum would have a sheet scroll it again on a short screen (a large
    // scale factor), the Save button under a second scroll bar.
    setMinimumSize(560, 400);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget(scroll);
    page->setObjectName("editorPage");
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(20, 20, 20, 20);
    auto* content = new QWidget(page);
    content->setMaximumWidth(680);
    // The content has the stretch, so it takes the width first, up to 680 pixels; what is left
    // over goes to the two empty sides. In a page 1000 wide, 960 remain inside the margins and 140
    // fall on each side.
    centring->addStretch(0);
    centring->addWidget(content, 1);
    centring->addStretch(0);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);
    scroll->setWidget(page);
    outer->addWidget(scroll, 1);

    titleLabel_ = new QLabel(content);
    titleLabel_->setObjectName("editorTitle");
    QFont titleFont = titleLabel_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    titleLabel_->setFont(titleFont);
    column->addWidget(titleLabel_);

    errorLabel_ = new QLabel(content);
    errorLabel_->setObjectName("editorError");
    errorLabel_->setWordWrap(true);
    errorLabel_->setStyleSheet(QString("QLabel { color: %1; }").arg(Palette::warning().name()));
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(errorLabel_);

    filing_ = new QWidget(content);
    grid_ = new QGridLayout(filing_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(14);
    grid_->setVerticalSpacing(10);
    deckLabel_ = secondaryLabel(filing_);
    typeLabel_ = secondaryLabel(filing_);
    grid_->addWidget(deckLabel_, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // At the top: with the note types on several lines it stands beside the first.
    grid_->addWidget(typeLabel_, 1, 0, Qt::AlignLeft | Qt::AlignTop);
    typeHolder_ = new QWidget(filing_);
    // Many note types, or long names, go on to another line rather than being cut.
    auto* typeRow = new WrapRow(typeHolder_);
    typeName_ = new QLabel(typeHolder_);
    typeName_->setObjectName("notetypeName");
    typeRow->addWidget(typeName_);
    // Stays empty unless prime() finds a choice to offer. refresh() and rebuildFields() read an
    // empty group as "no segments" and fall back to the type's name and the deck picker.
    types_ = new QButtonGroup(this);
    types_->setExclusive(true);
    grid_->addWidget(typeHolder_, 1, 1);
    grid_->setColumnStretch(1, 1);
    column->addWidget(filing_);

    fieldList_ = new QWidget(content);
    fieldColumn_ = new QVBoxLayout(fieldList_);
    fieldColumn_->setContentsMargins(0, 0, 0, 0);
    fieldColumn_->setSpacing(16);
    column->addWidget(fieldList_);

    auto* preview = new QWidget(content);
    auto* previewColumn = new QVBoxLayout(preview);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    previewColumn->setSpacing(6);
    previewHeading_ = secondaryLabel(preview);
    QFont headingFont = previewHeading_->font();
    headingFont.setWeight(QFont::Medium);
    previewHeading_->setFont(headingFont);
    previewColumn->addWidget(previewHeading_);
    auto* box = new QFrame(preview);
    box->setObjectName("previewBox");
    box->setStyleSheet("#previewBox { background: rgba(128,128,128,30); border-radius: 8px; }");
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(10, 10, 10, 10);
    boxColumn->setSpacing(4);
    // The question and the answer show at most three lines each.
    question_ = new LineLimitedLabel(3, box);
    question_->setObjectName("previewQuestion");
    answer_ = new LineLimitedLabel(3, box);
    answer_->setForegroundRole(QPalette::PlaceholderText);
    answer_->setObjectName("previewAnswer");
    explanation_ = secondaryLabel(box);
    explanation_->setObjectName("previewExplanation");
    explanation_->setWordWrap(true);
    explanation_->setTextFormat(Qt::PlainText);
    boxColumn->addWidget(question_);
    boxColumn->addWidget(answer_);
    boxColumn->addWidget(explanation_);
    previewColumn->addWidget(box);
    if (webPreview) {
        web_ = new CardWebView(preview);
        web_->setObjectName("previewPage");
        web_->setMinimumHeight(220);
        previewColumn->addWidget(web_);
        // Single shot and restarted by each drawPreview(): the page is drawn once 40 ms have
        // passed without another refresh. Three changes 30 ms apart cost one drawing, not three.
        pageTimer_ = new QTimer(this);
        pageTimer_->setSingleShot(true);
        pageTimer_->setInterval(40);
        connect(pageTimer_, &QTimer::timeout, this, [this] { drawPage(); });
    }
    column->addWidget(preview);

    retiring_ = new QWidget(content);
    auto* retireColumn = new QVBoxLayout(retiring_);
    retireColumn->setContentsMargins(0, 0, 0, 0);
    retireColumn->setSpacing(6);
    retire_ = new QPushButton(retiring_);
    retire_->setObjectName("retireCard");
    retireColumn->addWidget(retire_, 0, Qt::AlignLeft);
    retireCaption_ = secondaryLabel(retiring_);
    retireCaption_->setWordWrap(true);
    retireColumn->addWidget(retireCaption_);
    column->addWidget(retiring_);
    // Restoring goes ahead at once, while deleting asks first. The question is opened without
    // blocking, so its answer arrives later, in the finished handler.
    connect(retire_, &QPushButton::clicked, this, [this] {
        if (retired()) {
            retire(false);
            return;
        }
        confirmation_ = new QMessageBox(this);
        confirmation_->setObjectName("retireConfirmation");
        confirmation_->setAttribute(Qt::WA_DeleteOnClose);
        confirmation_->setIcon(QMessageBox::Warning);
        confirmation_->setText(uiText("Delete this card?", "Supprimer cette carte ?"));
        confirmation_->setInformativeText(uiText("It stops coming up. Its review history is kept.",
                                                     "Elle ne reviendra plus. Son historique de révision est conservé."));
        QPushButton* destroy =
            addDeleteButtons(*confirmation_, uiText("Delete", "Supprimer"), uiText("Cancel", "Annuler"));
        connect(confirmation_, &QMessageBox::finished, this, [this, destroy] {
            // The clicked button is read before the pointer is dropped, and retire() comes last
            // because a successful write can dismiss the editor.
            const bool confirmed = confirmation_ && confirmation_->clickedButton() == destroy;
            confirmation_ = nullptr;
            if (confirmed) retire(true);
        });
        confirmation_->open();
    });
    column->addStretch(1);

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(20, 10, 20, 12);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName("editorCancel");
    confirm_ = new QPushButton(this);
    confirm_->setObjectName("editorConfirm");
    confirm_->setDefault(true);
    toolbar->addWidget(cancel_);
    toolbar->addStretch();
    toolbar->addWidget(confirm_);
    outer->addLayout(toolbar);
    connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
    connect(confirm_, &QPushButton::clicked, this, [this] { save(); });
    // Return and the keypad's Enter are different keys to Qt, so each needs its own shortcut. The
    // context keeps them working while the focus is inside a field, but not elsewhere in the
    // window.
    for (QKeySequence keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // A shortcut does not pass through the Save button, so the button's disabled state
            // would not stop it; save() itself checks neither the deck nor the first field.
            if (canSave()) save();
        });
    }
    // In this order, because refresh() makes the field boxes for the note type that prime() has
    // chosen. With no collection yet, prime() does nothing and showEvent() tries again.
    prime();
    refresh();
}

// --- State -----------------------------------------------------------------------

const NotetypeMeta* CardEditorView::notetype() const {
    // Note types are keyed by their id written as decimal text. The pointer leads into the store's
    // own map, so fetch it afresh rather than keep it across anything that may reload the
    // collection. Null means no collection or an id it does not know.
    const Store* store = model_.store();
    if (!store) return nullptr;
    auto found = store->notetypes.find(std::to_string(notetypeID_));
    return found == store->notetypes.end() ? nullptr : &found->second;
}

FieldMap CardEditorView::fields() const {
    // Takes every draft, not just those with a box. Text typed under another note type stays in
    // drafts_, so the result can hold names the current type does not have.
    FieldMap result;
    for (const auto& [name, draft] : drafts_) result.emplace(name, draft.html());
    return result;
}

std::vector<std::string> CardEditorView::fieldNames() const {
    // The type's own order counts: the first name is the field canSave() requires, prompt() treats
    // as the question and a new note starts in. Without a usable type the names of the drafts
    // stand in, so an opened note still shows its fields.
    if (const NotetypeMeta* type = notetype(); type && !type->fields.empty()) return type->fields;
    std::vector<std::string> names;
    for (const auto& [name, draft] : drafts_) names.push_back(name);
    return names;
}

std::vector<std::string> CardEditorView::boxedFields() const {
    std::vector<std::string> names = fieldNames();
    const NotetypeMeta* type = notetype();
    // These two fields get no box, since the occlusion editor writes the first of them. Their
    // drafts remain in fields() and are saved with the rest; a note with Occlusion, Image and
    // Header shows one box, Header.
    if (type && type->name == "Image Occlusion")
        std::erase_if(names, [](const std::string& name) { return name == "Occlusion" || name == "Image"; });
    return names;
}

// False while a save runs, which is also what disables the button during it. The first field is
// judged by its HTML, so anything but spaces and tabs counts, markup included.
bool CardEditorView::canSave() const {
    if (saving_ || trimmedOfSpacesAndTabs(deck_).empty()) return false;
    const std::vector<std::string> names = fieldNames();
    if (names.empty()) return false;
    const FieldMap current = fields();
    auto first = current.find(names.front());
    return first != current.end() && !trimmedOfSpacesAndTabs(first->second).empty();
}

// Hands out a copy, and an empty draft for a name not yet written to, without adding that name to
// drafts_. A changed copy has to be put back to take effect.
FieldDraft CardEditorView::draft(const std::string& name) const {
    auto found = drafts_.find(name);
    return found == drafts_.end() ? draftOf("") : found->second;
}

void CardEditorView::setDraft(const std::string& name, const FieldDraft& draft) {
    drafts_[name] = draft;
    refresh();
}

// A message stays with its field until something is attached or moved into that field, a newer
// message replaces it, or an added note clears the form.
std::optional<std::string> CardEditorView::mediaProblem(const std::string& field) const {
    auto found = mediaProblems_.find(field);
    if (found == mediaProblems_.end()) return std::nullopt;
    return found->second;
}

// An unchanged deck causes no redraw. For a changed one, refresh() compares it with the picker's
// own and replaces the picker if the two differ.
void CardEditorView::setDeck(const std::string& deck) {
    if (deck_ == deck) return;
    deck_ = deck;
    refresh();
}

// The type of an existing note is fixed. For a new note the drafts are kept by field name: going
// from Front and Back to Front and Notes, the text of Front carries over and that of Back waits in
// drafts_ for a switch back.
void CardEditorView::setNotetype(int64_t id) {
    if (mode_.edited || notetypeID_ == id) return;
    notetypeID_ = id;
    refresh();
}

FieldBox* CardEditorView::box(const std::string& name) const {
    auto found = boxes_.find(name);
    return found == boxes_.end() ? nullptr : found->second;
}

// Asks the collection, not the opened copy, because that copy is a snapshot and does not follow a
// later delete or restore.
bool CardEditorView::retired() const {
    const Store* store = model_.store();
    if (!store || !mode_.edited) return false;
    const BundleCard* card = store->card(mode_.edited->cid);
    return card && card->deleted;
}

QString CardEditorView::title() const {
    return mode_.edited ? uiText("Edit card", "Modifier la carte") : uiText("Add card", "Ajouter une carte");
}

QString CardEditorView::prompt(const std::string& name) const {
    // Prompts exist for the types named Cloze and Basic; other types get an empty one. Fields
    // after the first share the second text.
    const NotetypeMeta* type = notetype();
    if (!type) return {};
    const std::vector<std::string> names = fieldNames();
    const bool first = !names.empty() && names.front() == name;
    if (type->name == "Cloze")
        return first ? uiText("The sentence, with {{c1::what to hide}} wrapped like this",
                                  "La phrase, avec {{c1::ce qu’il faut masquer}} entouré ainsi")
                     : uiText("Optional — shown with the answer", "Facultatif — affiché avec la réponse");
    if (type->name == "Basic") return first ? uiText("The question", "La question") : uiText("The answer", "La réponse");
    return {};
}

// --- Priming ------------------------------------------------------------------------

void CardEditorView::prime() {
    // Runs through once. loaded_ is set after the store is found, so a call made too early leaves
    // the way open for a later one, while a repeat cannot overwrite what has been typed.
    if (loaded_) return;
    const Store* store = model_.store();
    if (!store) return;
    loaded_ = true;
    if (mode_.edited) {
        const BundleCard& card = *mode_.edited;
        deck_ = card.home_deck;
        notetypeID_ = card.notetype_id.value_or(0);
        drafts_.clear();
        for (const auto& [name, html] : card.fields) drafts_.emplace(name, draftOf(html));
    } else {
        const std::vector<std::string> decks = store->deckNames();
        // The deck asked for wins, then the first the collection names, then "Default" for a
        // collection without decks.
        deck_ = mode_.deck ? *mode_.deck : !decks.empty() ? decks.front() : "Default";
        const auto creatable = store->creatableNotetypes();
        // Has to be set before fieldNames() below, which looks the type up by this id. With
        // nothing to create from, the id is 0.
        notetypeID_ = creatable.empty() ? 0 : creatable.front().id;
        drafts_.clear();
        const std::vector<std::string> names = fieldNames();
        focused_ = names.empty() ? std::nullopt : std::optional(names.front());
    }
    const Store& loaded = *store;
    // Made here rather than in the constructor because it needs the collection's deck names. Its
    // changes come back through setDeck().
    picker_ = new DeckPicker(deck_, loaded.deckNames(), filing_);
    picker_->onChange = [this](const std::string& deck) { setDeck(deck); };
    grid_->addWidget(picker_, 0, 1);
    if (!mode_.edited) {
        const auto creatable = loaded.creatableNotetypes();
        // A single type is no choice: the group then stays empty and refresh() shows the type's
        // name as plain text.
        if (creatable.size() > 1) {
            // The cast holds because the constructor gave this holder a WrapRow. The row already
            // contains the name label, so the segments are inserted from place 0 to stand before
            // it.
            auto* row = static_cast<WrapRow*>(typeHolder_->layout());
            int place = 0;
            for (const auto& type : creatable) {
                auto* segment = new QPushButton(QString::fromStdString(type.meta.name), typeHolder_);
                segment->setObjectName("notetype" + QString::number(type.id));
                segment->setCheckable(true);
                segment->setChecked(type.id == notetypeID_);
                types_->addButton(segment);
                row->insertWidget(place++, segment);
                connect(segment, &QPushButton::clicked, this, [this, id = type.id] { setNotetype(id); });
                // The label sits at the top of its cell; giving it a segment's height centres its
                // text on the first line of segments, even when they wrap to several.
                typeLabel_->setMinimumHeight(segment->sizeHint().height());
            }
        }
    }
    const NotetypeMeta* type = notetype();
    if (mode_.edited && type && type->name == "Image Occlusion") {
        // Reads and writes the Occlusion draft through these two callbacks, so masks live in
        // drafts_ like typed text and take part in saving and in the check for unsaved changes.
        occlusion_ = new OcclusionEditor(
            model_, *mode_.edited, [this] { return draft("Occlusion").html(); },
            [this](const std::string& text) { setDraft("Occlusion", draftOf(text)); }, filing_->parentWidget());
        // The filing block's parent is the content widget, whose layout the constructor made a
        // QVBoxLayout. The occlusion editor goes directly below the filing block, above the
        // fields.
        auto* column = static_cast<QVBoxLayout*>(filing_->parentWidget()->layout());
        column->insertWidget(column->indexOf(filing_) + 1, occlusion_);
    }
}

void CardEditorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A collection loaded since the editor was made primes it now.
    if (!loaded_) {
        prime();
        refresh();
    }
    // Typing starts in the first field, not on whichever control the focus chain reaches first.
    if (!focusedOnce_ && !shownFields_.empty()) {
        // A widget can be shown more than once, for example after being hidden. Remembering the
        // first time keeps a later show from pulling the focus out of the field being typed in.
        focusedOnce_ = true;
        if (FieldBox* first = box(shownFields_.front())) first->text()->setFocus(Qt::OtherFocusReason);
    }
    if (window()) window()->setWindowTitle(title());
}

// --- Drawing --------------------------------------------------------------------------

void CardEditorView::rebuildFields() {
    // Old boxes are deleted once control is back in the event loop, so a rebuild set off from
    // within a box's own event does not destroy it midway. They leave boxes_ at once, which is how
    // a late focus report from one is recognised below.
    for (auto& [name, box] : boxes_) {
        fieldColumn_->removeWidget(box);
        box->deleteLater();
    }
    boxes_.clear();
    if (clozeHint_) {
        fieldColumn_->removeWidget(clozeHint_);
        clozeHint_->deleteLater();
        clozeHint_ = nullptr;
    }
    // refresh() compares this list with boxedFields() to decide on a rebuild, so it must always
    // describe the boxes that exist. Clearing it elsewhere is how a rebuild is forced.
    shownFields_ = boxedFields();
    // The fields follow the last control above them, as they are drawn (the note type, else the deck, then an
    // occlusion note's mode): chained after the deck's name alone, Tab went from the note type past every
    // field.
    QWidget* previous = nullptr;
    if (occlusion_)
        previous = occlusion_->segment(OcclusionMode::hideOne);
    else if (!types_->buttons().isEmpty())
        previous = types_->buttons().constLast();
    else if (picker_)
        previous = picker_->newButton();
    for (const std::string& name : shownFields_) {
        auto* box = new FieldBox(model_, name, fieldList_);
        box->setObjectName(QString::fromStdString("field:" + name));
        // The callbacks hold the name by value: the loop variable refers into shownFields_, which
        // the next rebuild replaces while an old box may still be alive.
        box->draft = [this, name] { return draft(name); };
        box->setDraft = [this, name](const FieldDraft& changed) { setDraft(name, changed); };
        box->onAttach = [this, name](const std::string& data, const std::string& ext) { attach(data, ext, name); };
        // A dropped or pasted item comes either as a file, whose bytes are read and extension
        // taken from its path, or as bytes with the extension given. Both end in store().
        box->onArrival = [this, name](const FieldArrival& arrival) {
            if (arrival.kind == FieldArrival::Kind::file)
                attach(arrival.file, name);
            else
                attach(arrival.bytes, arrival.ext, name);
        };
        box->onMove = [this, name](const FieldAttachment& attachment) { return move(attachment, name); };
        box->text()->onControlsReplaced = [this, name](size_t) {
            mediaProblems_[name] = inCurrent(
                "The pasted text held control characters, which a field cannot hold; each is now a space.",
                "Le texte collé contenait des caractères de contrôle, qu’un champ ne peut pas garder ; chacun est "
                "devenu une espace.");
            refresh();
        };
        box->pickFile = [this, name] { pickFile(name); };
        box->onFocusChange = [this, name, box](bool) {
            // Heard on the next turn, outside the focus change itself, and as the focus is then: a
            // change it reports may be stale, and a box replaced since (an add starts fresh boxes)
            // no longer speaks for its field. Applied as it was, each late report moved the focus
            // back, and the two fields of a note added from the keyboard took it in turns forever.
            QTimer::singleShot(0, box, [this, name, box] {
                if (const auto shown = boxes_.find(name); shown == boxes_.end() || shown->second != box) return;
                const bool has = box->text()->hasFocus();
                // Acts only on a difference, so the order of two reports does not matter. Moving
                // from A to B, A's report clears the record and B's sets it to B; if B's comes
                // first, A's finds itself neither focused nor recorded and leaves B in place.
                if (has == (focused_ == name)) return;
                if (has)
                    focused_ = name;
                else
                    focused_.reset();
                refresh();
            });
        };
        fieldColumn_->addWidget(box);
        boxes_[name] = box;
        // Each field is chained after the one before it, so Tab follows the order on screen. The
        // chain has to be made again with every rebuild, since the boxes are new widgets.
        if (previous) setTabOrder(previous, box->text());
        previous = box->text();
    }
    clozeHint_ = new QLabel(fieldList_);
    clozeHint_->setObjectName("clozeHint");
    clozeHint_->setWordWrap(true);
    clozeHint_->setForegroundRole(QPalette::PlaceholderText);
    fieldColumn_->addWidget(clozeHint_);
}

// Redraws the form from the state and can be called at any time, also before a collection is
// loaded. Change the state first and call this after; setting a widget directly lasts only until
// the next call.
void CardEditorView::refresh() {
    const TeacherLanguage language = TeacherLanguage::current();
    titleLabel_->setText(title());
    errorLabel_->setText(error_ ? QString::fromStdString(*error_) : QString());
    errorLabel_->setVisible(error_.has_value());
    deckLabel_->setText(uiText("Deck", "Paquet"));
    typeLabel_->setText("Type");
    const NotetypeMeta* type = notetype();
    const bool segmented = !types_->buttons().isEmpty();
    typeName_->setVisible(!segmented);
    typeName_->setText(type ? QString::fromStdString(type->name) : QString::fromUtf8("—"));
    // Matched by the object name prime() gave each segment. setChecked() does not emit clicked, so
    // this cannot call setNotetype() and come back here.
    for (QAbstractButton* segment : types_->buttons())
        segment->setChecked(segment->objectName() == "notetype" + QString::number(notetypeID_));
    if (picker_ && picker_->deck() != deck_) {
        // The deck was set from outside the picker (a test, a reload): follow it.
        picker_->onChange = nullptr;
        // Deleted at once, not later, so the old picker has left the grid cell before the new one
        // takes it.
        delete picker_;
        picker_ = new DeckPicker(deck_, model_.store() ? model_.store()->deckNames() : std::vector<std::string>{}, filing_);
        picker_->onChange = [this](const std::string& deck) { setDeck(deck); };
        grid_->addWidget(picker_, 0, 1);
    }

    // Boxes are replaced only when the names or their order differ. Doing so at every refresh
    // would lose the cursor and the focus while typing.
    if (boxedFields() != shownFields_) rebuildFields();
    const bool cloze = type && type->name == "Cloze";
    for (const std::string& name : shownFields_) {
        FieldBox::Inputs inputs;
        inputs.prompt = prompt(name).toStdString();
        inputs.allowsCloze = cloze;
        // The other boxed fields, in order: with A, B and C on screen, B is given A and C. move()
        // accepts the same set, the fields that have a box.
        for (const std::string& other : shownFields_)
            if (other != name) inputs.others.push_back(other);
        inputs.problem = mediaProblem(name);
        inputs.focused = focused_ == name;
        boxes_[name]->refresh(inputs);
    }
    if (clozeHint_) {
        clozeHint_->setVisible(cloze);
        if (cloze) {
            // cloze is true only with a type present, so the dereference is valid. The number is
            // worked out from the current drafts and follows the typing.
            const size_t count = Authoring::ordinals(*type, fields()).size();
            clozeHint_->setText(uiText("Wrap what should be hidden in {{c1::…}}. Each number makes its own card — "
                                           "this note makes ",
                                           "Entoure ce qu’il faut masquer avec {{c1::…}}. Chaque numéro crée sa "
                                           "propre carte — cette note en crée ") +
                                QString::number(count) + ".");
        }
    }
    if (occlusion_) occlusion_->refresh();
    drawPreview();

    retiring_->setVisible(mode_.edited.has_value());
    if (mode_.edited) {
        const bool isRetired = retired();
        retire_->setText(isRetired ? QString::fromUtf8("\u21B6 ") + uiText("Restore card", "Rétablir la carte")
                                   : uiText("Delete card", "Supprimer la carte"));
        retire_->setStyleSheet(isRetired ? QString() : QString("QPushButton:enabled { color: %1; }").arg(Palette::error().name()));
        retireCaption_->setText(
            isRetired ? uiText("This card is retired. Restoring puts it back in the queue with the schedule it "
                                   "already had.",
                                   "Cette carte est supprimée. La rétablir la remet dans la file avec son planning "
                                   "actuel.")
                      : uiText("The card stops coming up. Its reviews stay in your history — nothing here ever "
                                   "deletes a review.",
                                   "La carte ne reviendra plus. Ses révisions restent dans ton historique — rien ici "
                                   "ne supprime jamais une révision."));
    }
    // Once something has been written there is nothing left to cancel, so the button says Done.
    // That holds after any added note and after a save the disk did not confirm.
    cancel_->setText(added_ == 0 && !unsure_ ? uiText("Cancel", "Annuler") : uiText("Done", "Terminer"));
    if (saving_)
        confirm_->setText(uiText("Saving…", "Enregistrement…"));
    else
        confirm_->setText(mode_.edited ? uiText("Save", "Enregistrer") : uiText("Add", "Ajouter"));
    confirm_->setEnabled(canSave());
    // canSave() covers the Save button during a write; this one needs its own check so that a
    // delete cannot start while lines are on their way.
    if (retire_) retire_->setEnabled(!saving_);
    (void)language;
}

CardText::Derived CardEditorView::derived() const {
    // Uses the drafts, not the stored card, so the preview follows the typing. A new note has no
    // card yet and is shown as ordinal 0, and an unknown type is treated as Basic.
    const NotetypeMeta* type = notetype();
    const int64_t ord = mode_.edited ? mode_.edited->ord.value_or(0) : 0;
    return CardText::derive(fields(), fieldNames(), type ? type->name : "Basic", ord, type && type->isCloze());
}

QString CardEditorView::voiceExplanation(const CardText::Derived& derived) {
    // Meant for a card that lacks something, as drawPreview() ensures. The tests go from the
    // strongest reason down; past the first two, the missing part can only be the answer.
    if (!derived.voiceEligible)
        return uiText(
            "Nothing: the question needs its picture, so this card stays out of voice sessions and is "
            "reviewed on screen.",
            "Rien : la question a besoin de son image, donc cette carte reste réservée aux révisions sur "
            "écran.");
    if (derived.question.empty())
        return uiText("Nothing yet — the first field is what gets asked.",
                          "Rien pour l’instant — le premier champ est la question posée.");
    return uiText(
        "Nothing yet: there is no written answer to grade what you say against, so this card is "
        "reviewed on screen only. A few words beside the picture bring it into your walks.",
        "Rien pour l’instant : il n’y a pas de réponse écrite à laquelle comparer ce que tu dis, donc "
        "cette carte se révise uniquement sur écran. Quelques mots à côté de l’image suffisent pour "
        "l’inclure à tes marches.");
}

void CardEditorView::drawPreview() {
    previewHeading_->setText(uiText("On a walk, the tutor will ask", "En marchant, le prof posera"));
    const CardText::Derived shown = derived();
    // Question and answer appear together or not at all. A question with no written answer makes
    // this false: both labels are hidden and the explanation takes their place.
    const bool both = shown.voiceEligible && !shown.question.empty() && !shown.answer.empty();
    question_->setVisible(both);
    answer_->setVisible(both);
    explanation_->setVisible(!both);
    if (both) {
        question_->setFullText(QString::fromStdString(shown.question));
        answer_->setFullText(QString::fromStdString(shown.answer));
    } else {
        explanation_->setText(voiceExplanation(shown));
    }
    // Starting a running timer begins its wait again, which is what gathers quick changes into one
    // drawing. Without the web preview there is no timer.
    if (pageTimer_) pageTimer_->start();
}

BundleCard CardEditorView::previewCard() const {
    BundleCard card;
    // Starts from the opened card so that whatever the editor does not handle, such as its id, is
    // kept; the current deck, type and fields are then laid over it.
    if (mode_.edited) card = *mode_.edited;
    card.home_deck = deck_;
    card.notetype_id = notetypeID_;
    if (const NotetypeMeta* type = notetype()) card.notetype = type->name;
    card.ord = mode_.edited ? mode_.edited->ord.value_or(0) : 0;
    card.fields = fields();
    return card;
}

void CardEditorView::drawPage() {
    const Store* store = model_.store();
    // Called by the timer, some time after the refresh that started it, so the conditions are
    // checked here and not assumed.
    if (!web_ || !store || !loaded_) return;
    web_->showCard(previewCard(), Renderer::Side::back, *store, "editor-preview");
}

// --- Actions -----------------------------------------------------------------------------

void CardEditorView::cancel() {
    if (guard_) guard_->leave();
}

bool CardEditorView::hasUnsavedChanges() const {
    // During a save the state is on its way to the collection and does not count as unsaved.
    if (saving_) return false;
    const FieldMap now = fields();
    if (!mode_.edited)
        return std::any_of(now.begin(), now.end(), [](const auto& field) { return !field.second.empty(); });
    const BundleCard& opened = *mode_.edited;
    for (const auto& [name, value] : now) {
        const auto before = opened.fields.find(name);
        // A field the opened note did not have counts once it holds something, so an empty draft
        // for it is no change. A field it did have counts on any difference, emptied ones
        // included.
        if (before == opened.fields.end() ? !value.empty() : before->second != value) return true;
    }
    return std::string(trimmedOfSpacesAndTabs(deck_)) != opened.home_deck;
}

QMessageBox* CardEditorView::discardConfirmation() const { return guard_ ? guard_->confirmation() : nullptr; }

void CardEditorView::save() {
    if (!model_.store() || saving_) return;
    // A trimmed copy for the lines; deck_ keeps what was entered. hasUnsavedChanges() trims the
    // same way, so added blanks alone are no change of deck.
    std::string deck(trimmedOfSpacesAndTabs(deck_));
    std::vector<ContentRecord> lines;
    // Planned on the collection as another writer may have left it since the editor opened, which
    // no writer of this device changes until the lines are in.
    const ContentStore::WriteLock lock(model_.store()->contentURL);
    try {
        const Store* store = model_.storeAsOnDisk();
        if (!store) return;
        if (mode_.edited) {
            const BundleCard& opened = *mode_.edited;
            const BundleCard* now = store->card(opened.cid);
            // If the collection no longer has the card, the copy taken on opening serves as the
            // base.
            const BundleCard& card = now ? *now : opened;
            // What the editor changed goes over the note as it is now; the rest stays as the other writer left it.
            FieldMap changed = card.fields;
            // Three versions meet: as opened, as stored now, as typed. Opened with A and B, stored
            // since as A and B2, typed as A2 and B: the first differs from the opened text and
            // goes in, the second does not and stays, giving A2 and B2. Where both sides changed
            // the same field, the editor's text wins.
            for (const auto& [name, value] : fields()) {
                const auto before = opened.fields.find(name);
                if (before == opened.fields.end() ? !value.empty() : before->second != value) changed[name] = value;
            }
            // The same rule for the deck: left alone here, it follows a move made by another
            // writer instead of undoing it.
            if (deck == opened.home_deck) deck = card.home_deck;
            // Only a cloze note mints ids (for new numbers): the set of every id taken costs a
            // hundred thousand inserts on a large collection, at every Save of any other note.
            const NotetypeMeta* type = notetype();
            lines = Authoring::update(card, store->siblings(card), changed, deck, type,
                                      type && type->isCloze() ? store->takenIDs() : Authoring::TakenIDs(),
                                      Authoring::nowSeconds());
        } else {
            const NotetypeMeta* type = notetype();
            if (!type) return;
            lines = Authoring::create(deck, notetypeID_, *type, fields(), store->takenIDs(), Authoring::nowSeconds());
        }
    } catch (const std::exception& failure) {
        // Nothing has been written and saving_ is not yet set, so the drafts stay and Save remains
        // usable for another try.
        error_ = std::string(inCurrent("Couldn't save: ", "Impossible d’enregistrer : ")) + failure.what();
        refresh();
        return;
    }
    // Counted now, because the next statement moves the lines away.
    const int made = int(lines.size());
    write(std::move(lines), inCurrent("Couldn't save: ", "Impossible d’enregistrer : "), [this, made] {
        if (mode_.edited) {
            if (dismiss) dismiss();
            return;
        }
        // The deck and note type are kept for the next note; just the drafts and messages go.
        // write() calls refresh() after this, which finds the emptied shownFields_ and makes new
        // boxes.
        added_ += made;
        drafts_.clear();
        mediaProblems_.clear();
        const std::vector<std::string> names = fieldNames();
        focused_ = names.empty() ? std::nullopt : std::optional(names.front());
        // Fresh boxes for the next note.
        shownFields_.clear();
        if (picker_)
            picker_->setKnown(model_.store() ? model_.store()->deckNames() : std::vector<std::string>{});
    });
}

void CardEditorView::retire(bool retiredNow) {
    if (!mode_.edited || !model_.store() || saving_) return;
    // Both directions add one line that marks the card, rather than taking anything out. The card
    // must exist, so this applies when editing only.
    write({ContentRecord::cardLine(mode_.edited->cid, retiredNow ? "delete" : "restore",
                                   Authoring::nowSeconds())},
          retiredNow ? inCurrent("Couldn't delete: ", "Impossible de supprimer : ")
                     : inCurrent("Couldn't restore: ", "Impossible de rétablir : "),
          [this] {
              if (dismiss) dismiss();
          });
}

void CardEditorView::write(std::vector<ContentRecord> lines, std::string failing, std::function<void()> then) {
    // Set before refresh() so that the buttons are drawn disabled and a second save is turned away
    // while this one runs.
    saving_ = true;
    refresh();
    // Taken before the write for comparison after it. If it was 2 and is still 2, the disk refused
    // no sync in between; if it is 3, the lines are in the collection but may not last.
    const uint64_t refusedBefore = model_.syncsRefused();
    writeContent(*this, model_, std::move(lines),
                 [this, refusedBefore, failing = std::move(failing),
                  then = std::move(then)](std::optional<std::string> failure) {
                     // Cleared first, since the refreshes below, on failure as on success, would
                     // otherwise leave the buttons disabled.
                     saving_ = false;
                     if (failure) {
                         // Everything typed stays; the next save may succeed.
                         error_ = failing + *failure;
                         refresh();
                         return;
                     }
                     error_.reset();
                     // onSaved and then() belong to others or may call dismiss, and either can
                     // destroy the editor. After each call the pointer is tested before a member
                     // is touched again.
                     QPointer<CardEditorView> self(this);
                     if (onSaved) onSaved();
                     if (!self) return;
                     if (model_.syncsRefused() == refusedBefore) {
                         then();
                         if (self) refresh();
                         return;
                     }
                     // The lines are in the collection, but the disk did not confirm it keeps them. The
                     // editor stays to say so rather than close as if all were safe; it now holds the
                     // note as saved, so nothing reads as unsaved and nothing asks to be saved again.
                     if (mode_.edited) {
                         const Store* store = model_.store();
                         if (const BundleCard* saved = store ? store->card(mode_.edited->cid) : nullptr)
                             mode_.edited = *saved;
                     } else {
                         // For a new note the follow-up still runs: it empties the form, so that
                         // the note cannot be added a second time. For an edited one it would
                         // close the editor and hide the notice, so it is left out.
                         then();
                         if (!self) return;
                     }
                     unsure_ = true;
                     error_ = diskDoubtNotice() +
                              inCurrent(" There is no need to save again.", " Inutile d’enregistrer à nouveau.");
                     refresh();
                 },
                 DiskDoubt::toldByTheView);
}

void CardEditorView::store(const std::string& field, const std::string& data, const std::string& ext) {
    const Store* loaded = model_.store();
    if (!loaded) return;
    try {
        // Only real pictures and sounds are stored: bytes are checked, not trusted by their name.
        const std::string probeName = "attachment." + ext;
        // The made-up name lets tests that work on file names judge the extension alone. It
        // decides which check the bytes must pass: a picture has to be recognised by the codec, a
        // sound needs both a sound's extension and content that could be one. An extension that
        // fits neither is refused.
        const bool picture = CardImage::isImage(probeName) || UserMedia::isNormalisedPicture(ext);
        if (picture ? !ImageCodec::probe(data) : !(FieldFace::isSoundName(probeName) && looksLikeSound(data)))
            throw UserMedia::AttachError::unreadable();
        // The file is stored before the draft refers to it. If this throws, the draft is untouched
        // and no tag points to a file that was not written.
        const std::string name = UserMedia::attach(data, ext, loaded->userMediaDir(), Authoring::nowSeconds());
        FieldDraft changed = draft(field);
        changed.attach({{UserMedia::tag(name), name, true}});
        // Written directly rather than through setDraft(), because the refresh at the end serves
        // success and failure alike.
        drafts_[field] = changed;
        mediaProblems_.erase(field);
    } catch (const UserMedia::AttachError& failure) {
        mediaProblems_[field] = failure.what();
    } catch (const std::exception& failure) {
        // Failures other than the attachment's own kind are reported as a lack of room, with the
        // underlying text passed along.
        mediaProblems_[field] = UserMedia::AttachError::noRoom(failure.what()).what();
    }
    refresh();
}

void CardEditorView::attach(const std::string& data, const std::string& ext, const std::string& field) {
    store(field, data, ext);
}

void CardEditorView::attach(const std::filesystem::path& contentsOf, const std::string& field) {
    if (!model_.store()) return;
    // Stays empty both when the file does not exist and when reading it throws, so the two cases
    // share one message.
    std::optional<std::string> bytes;
    try {
        bytes = readFileIfExists(contentsOf);
    } catch (const std::exception&) {
    }
    if (!bytes) {
        mediaProblems_[field] = UserMedia::AttachError::unreadable().what();
        refresh();
        return;
    }
    // Brought to the form store() is given elsewhere, without the dot and in lower case:
    // "Photo.JPG" gives ".JPG", then "JPG", then "jpg". A name without an extension gives an empty
    // one.
    std::string ext = contentsOf.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    // Taken as unsigned char because tolower() is undefined for negative values, which bytes
    // outside ASCII can have as plain char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    store(field, *bytes, ext);
}

bool CardEditorView::move(const FieldAttachment& attachment, const std::string& field) {
    // Besides being pointless, a move within one field would go wrong below: source and target are
    // separate copies, and writing back the second would undo the removal made in the first.
    if (attachment.field == field) return false;
    const std::vector<std::string> boxed = boxedFields();
    auto shown = [&](const std::string& name) { return std::find(boxed.begin(), boxed.end(), name) != boxed.end(); };
    if (!shown(attachment.field) || !shown(field)) return false;
    auto source = drafts_.find(attachment.field);
    if (source == drafts_.end()) return false;
    // Works on copies and writes both back together once something was detached, so a false result
    // means that no draft has changed.
    FieldDraft from = source->second;
    FieldDraft to = draft(field);
    const std::vector<FieldDraft::Media> moved = from.detach(attachment.name);
    if (moved.empty()) return false;
    to.attach(moved);
    drafts_[attachment.field] = from;
    drafts_[field] = to;
    mediaProblems_.erase(field);
    refresh();
    return true;
}

void CardEditorView::pickFile(const std::string& field) {
    // The filter only helps in choosing. Whatever is picked goes through the same checks of its
    // content in store().
    const QString chosen = QFileDialog::getOpenFileName(
        this, uiText("Add picture or sound…", "Ajouter une image ou un son…"), QString(),
        uiText("Pictures and sounds", "Images et sons") +
            " (*.png *.jpg *.jpeg *.gif *.webp *.tif *.tiff *.heic *.heif *.bmp *.mp3 *.wav *.ogg *.oga "
            "*.m4a *.aac *.flac *.opus)");
    // Cancelling is not a problem.
    if (chosen.isEmpty()) return;
    attach(std::filesystem::path(chosen.toStdString()), field);
}

} // namespace vellorin
