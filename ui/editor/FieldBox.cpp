/*
 * Draws one field of a note as a framed text view with its media, emphasis buttons and notes, and
 * turns what the user does there into callbacks. The box keeps no draft of its own: each edit
 * fetches a copy through draft, changes it and hands the whole back through setDraft. State comes
 * the other way through refresh, which takes the owner's Inputs and the current draft and updates
 * the widgets. Dropped items go through take to onAttach or onMove, while the text view's own
 * arrivals are forwarded to onArrival.
 */
#include "ui/editor/FieldBox.hpp"

#include "core/base/PlatformWords.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/content/CardImage.hpp"
#include "ui/kit/Palette.hpp"
#include "ui/kit/UiText.hpp"
#include "ui/kit/WindowContent.hpp"

#include <QApplication>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vellorin {

namespace {

// A key named the way this desktop names it.

QToolButton* emphasisButton(const QString& text, const QString& help, QWidget* parent) {
    // A tool button takes focus by Tab but not by a click, so pressing one leaves the caret and
    // selection in the text. That matters because refresh hides the whole row once the field is no
    // longer focused.
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(help);
    button->setAutoRaise(true);
    button->setFixedSize(30, 24);
    return button;
}

} // namespace

// Builds the widgets once and wires them; texts that depend on the language, and what is visible,
// are left to refresh. The callbacks are tested when they fire, not here, so the owner can assign
// them after construction.
FieldBox::FieldBox(ReviewRecorder& model, std::string name, QWidget* parent)
    : QWidget(parent), model_(model), name_(std::move(name)) {
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    title_ = new QLabel(QString::fromStdString(name_), this);
    title_->setObjectName("fieldName");
    QFont titleFont = title_->font();
    titleFont.setWeight(QFont::Medium);
    title_->setFont(titleFont);
    title_->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(title_);
    badge_ = new QLabel("HTML", this);
    badge_->setObjectName("htmlBadge");
    badge_->setStyleSheet("QLabel { background: rgba(128,128,128,60); border-radius: 7px; padding: 1px 5px; "
                          "font-size: 9pt; font-weight: 600; }");
    header->addWidget(badge_);
    header->addStretch();
    column->addLayout(header);

    box_ = new QFrame(this);
    box_->setObjectName("fieldFrame");
    auto* inside = new QVBoxLayout(box_);
    inside->setContentsMargins(12, 9, 12, 9);
    inside->setSpacing(8);
    auto* view = new FieldTextView(box_);
    view->setAccessibleName(QString::fromStdString(name_));
    controller_.view = view;
    inside->addWidget(view);
    media_ = new FieldMedia(model_, box_);
    inside->addWidget(media_);
    column->addWidget(box_);

    view->onWordsChanged = [this](const RichText& words) { writeWords(words); };
    // Focus is only reported here. The frame's accent and the emphasis row follow inputs_.focused,
    // which changes when the owner passes it back through refresh.
    view->onFocusChange = [this](bool gained) {
        if (onFocusChange) onFocusChange(gained);
    };
    view->onArrival = [this](const FieldArrival& arrival) {
        if (onArrival) onArrival(arrival);
    };
    // The text view is a child with drag events of its own, so it has its own flag; restyle lights
    // the frame while either flag is set.
    view->onDropTarget = [this](bool on) {
        droppingOnText_ = on;
        restyle();
    };
    media_->remove = [this](const std::string& file) {
        if (!draft || !setDraft) return;
        FieldDraft changed = draft();
        changed.detach(file);
        setDraft(changed);
    };

    auto* controls = new QHBoxLayout;
    controls->setSpacing(14);
    auto* left = new QHBoxLayout;
    left->setSpacing(6);
    add_ = new QPushButton(this);
    add_->setObjectName("addMedia");
    add_->setFlat(true);
    add_->setCursor(Qt::PointingHandCursor);
    add_->setStyleSheet("QPushButton { color: palette(highlight); border: none; padding: 0; text-align: left; }");
    connect(add_, &QPushButton::clicked, this, [this] {
        if (pickFile) pickFile();
    });
    left->addWidget(add_);
    addAfter_ = new QLabel(this);
    addAfter_->setForegroundRole(QPalette::PlaceholderText);
    left->addWidget(addAfter_);
    controls->addLayout(left);
    controls->addStretch();
    emphasis_ = new QWidget(this);
    auto* buttons = new QHBoxLayout(emphasis_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(2);
    bold_ = emphasisButton("B", {}, emphasis_);
    QFont boldFont = bold_->font();
    boldFont.setBold(true);
    bold_->setFont(boldFont);
    italic_ = emphasisButton("I", {}, emphasis_);
    QFont italicFont = italic_->font();
    italicFont.setItalic(true);
    italic_->setFont(italicFont);
    underline_ = emphasisButton("U", {}, emphasis_);
    QFont underlineFont = underline_->font();
    underlineFont.setUnderline(true);
    underline_->setFont(underlineFont);
    cloze_ = emphasisButton(QString::fromUtf8("[\u2026]"), {}, emphasis_);
    // Replaces the 30 by 24 size from emphasisButton, as the bracketed label is wider than a
    // single letter.
    cloze_->setFixedSize(36, 24);
    for (QToolButton* button : {bold_, italic_, underline_, cloze_}) buttons->addWidget(button);
    // Makes one click handler per style. The inner lambda copies this and style, so it stays valid
    // after the constructor and this local helper are gone.
    auto styling = [this](RichText::Style style) {
        return [this, style] {
            if (controller_.view) controller_.view->toggle(style);
        };
    };
    connect(bold_, &QToolButton::clicked, this, styling(RichText::Style::bold));
    connect(italic_, &QToolButton::clicked, this, styling(RichText::Style::italic));
    connect(underline_, &QToolButton::clicked, this, styling(RichText::Style::underline));
    connect(cloze_, &QToolButton::clicked, this, [this] {
        // Alt held at the click asks for the same blank again.
        if (controller_.view) controller_.view->wrapInCloze(QApplication::keyboardModifiers() & Qt::AltModifier);
    });
    controls->addWidget(emphasis_);
    column->addLayout(controls);

    hint_ = new QLabel(this);
    hint_->setObjectName("moveHint");
    hint_->setWordWrap(true);
    hint_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(hint_);
    problem_ = new QLabel(this);
    problem_->setObjectName("mediaProblem");
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QString("QLabel { color: %1; }").arg(Palette::warning().name()));
    column->addWidget(problem_);

    sourceNote_ = new QWidget(this);
    auto* note = new QVBoxLayout(sourceNote_);
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(4);
    sourceText_ = new QLabel(sourceNote_);
    sourceText_->setWordWrap(true);
    sourceText_->setForegroundRole(QPalette::PlaceholderText);
    note->addWidget(sourceText_);
    simplify_ = new QPushButton(sourceNote_);
    simplify_->setObjectName("simplify");
    simplify_->setFlat(true);
    simplify_->setStyleSheet("QPushButton { color: palette(highlight); border: none; padding: 0; text-align: left; }");
    connect(simplify_, &QPushButton::clicked, this, [this] {
        if (!draft || !setDraft) return;
        FieldDraft changed = draft();
        changed.simplify();
        setDraft(changed);
    });
    note->addWidget(simplify_, 0, Qt::AlignLeft);
    column->addWidget(sourceNote_);
}

// Stores new words from the text view while keeping the rest of the draft, such as its media, as
// fetched. The equality test ends the round trip: if setWords in refresh reports the same words
// back, setDraft is not called again.
void FieldBox::writeWords(const RichText& words) {
    if (!draft || !setDraft) return;
    FieldDraft changed = draft();
    if (changed.words == words) return;
    changed.words = words;
    setDraft(changed);
}

// Words the hint from the counts. With one picture among two files, pictures is 1 of 2 and the
// text says "a picture or sound"; 2 of 2 gives "a picture" and 0 of 2 "a sound". A single other
// field is named, several become "another field". The result is empty when there is nothing to
// move or nowhere to move it, and refresh then hides the label.
QString FieldBox::moveHint(const std::vector<std::string>& media, const std::vector<std::string>& others) {
    if (media.empty() || others.empty()) return {};
    size_t pictures = 0;
    for (const std::string& name : media) pictures += CardImage::isImage(name) ? 1 : 0;
    const QString what = pictures == media.size() ? uiText("a picture", "une image")
                         : pictures > 0           ? uiText("a picture or sound", "une image ou un son")
                                                  : uiText("a sound", "un son");
    const QString where =
        others.size() == 1 ? QString::fromStdString(others.front()) : uiText("another field", "un autre champ");
    return inEnglish() ? "Drag " + what + " onto " + where + " to move it there."
                                                             : "Glisse " + what + " vers " + where +
                                                                   QString::fromUtf8(" pour l’y déplacer.");
}

QString FieldBox::moveHint() const {
    return draft ? moveHint(draft().media(), inputs_.others) : QString();
}

// isHidden reads the row's own state; isVisible would also be false whenever a parent is not on
// screen.
bool FieldBox::emphasisShown() const { return !emphasis_->isHidden(); }

// Brings every changing part in line with the inputs and the draft, and may be called repeatedly.
// The inputs are kept because restyle and moveHint read them later, between refreshes. Without a
// draft callback the box shows an empty draft.
void FieldBox::refresh(const Inputs& inputs) {
    inputs_ = inputs;
    const FieldDraft current = draft ? draft() : FieldDraft();
    FieldTextView* view = controller_.view;
    view->setSource(current.isSource);
    view->setAllowsCloze(inputs.allowsCloze);
    view->setWords(current.words);
    view->setPlaceholderText(QString::fromStdString(inputs.prompt));
    // A focus request fires on its rise only, so a click elsewhere is not pulled back.
    if (inputs.focused && !wasFocused_ && !view->hasFocus()) view->setFocus(Qt::OtherFocusReason);
    // Must come after the test above, which needs the previous value. Two refreshes in a row with
    // focused true request focus at most once; it has to be false in between before the next
    // request.
    wasFocused_ = inputs.focused;

    badge_->setVisible(current.isSource);
    media_->show(name_, current.media());
    add_->setText(uiText("Add picture or sound…", "Ajouter une image ou un son…"));
    add_->setToolTip(uiWords("A screenshot pasted into the field with ⌘V goes on the card too",
                                "Une capture d’écran collée dans le champ avec ⌘V est aussi ajoutée à la carte"));
    addAfter_->setText(uiText("or drag one onto the field", "ou glisses-en un sur le champ"));
    bold_->setToolTip(uiWords("Bold (⌘B)", "Gras (⌘B)"));
    italic_->setToolTip(uiWords("Italic (⌘I)", "Italique (⌘I)"));
    underline_->setToolTip(uiWords("Underline (⌘U)", "Souligné (⌘U)"));
    cloze_->setToolTip(uiWords(
        "Hide the selection: a new blank (⇧⌘C). Hold ⌥ for the same blank again (⌥⇧⌘C).",
        "Masquer la sélection : nouveau trou (⇧⌘C). Maintiens ⌥ pour réutiliser le même numéro (⌥⇧⌘C)."));
    cloze_->setVisible(inputs.allowsCloze);
    // A draft shown as HTML source gets no emphasis buttons, even when focused. The blank button
    // sits inside this row, so it appears only when both its own condition and this one hold.
    emphasis_->setVisible(inputs.focused && !current.isSource);

    const QString hint = moveHint(current.media(), inputs.others);
    hint_->setText(hint);
    hint_->setVisible(!hint.isEmpty());
    problem_->setText(inputs.problem ? QString::fromStdString(*inputs.problem) : QString());
    problem_->setVisible(inputs.problem.has_value());
    sourceNote_->setVisible(current.isSource);
    sourceText_->setText(uiText(
        "This field has formatting the editor does not draw — a colour, a link, a table — so it is shown as its "
        "HTML, the way Anki's </> view shows it.",
        "Ce champ contient une mise en forme que l’éditeur n’affiche pas — couleur, lien ou tableau — il est donc "
        "affiché en HTML, comme la vue </> d’Anki."));
    simplify_->setText(uiText("Keep only the words, bold, italic and underline",
                               "Ne garder que le texte, le gras, l’italique et le souligné"));
    restyle();
}

// Chooses the frame from two facts: a drag over the box or its text tints the background, and
// either a drag or focus gives the 2px highlight border. A focused field with no drag thus has the
// thick border on the plain base colour. The #fieldFrame selector keeps the style off the widgets
// inside the frame.
void FieldBox::restyle() {
    const bool lit = dropping_ || droppingOnText_;
    const bool accent = inputs_.focused || lit;
    const QString background = lit ? "rgba(48,140,198,26)" : "palette(base)";
    const QString border = accent ? "2px solid palette(highlight)" : "1px solid rgba(128,128,128,90)";
    box_->setStyleSheet(QString("#fieldFrame { background: %1; border: %2; border-radius: 8px; }").arg(background, border));
}

// Goes through all the items without stopping at a refusal, and returns true if at least one was
// taken. Raw bytes count as taken, while an attachment from another field counts only when onMove
// agrees. An empty list gives false.
bool FieldBox::take(const std::vector<DroppedMedia>& items) {
    bool accepted = false;
    for (const DroppedMedia& item : items) {
        if (item.kind == DroppedMedia::Kind::bytes) {
            if (onAttach) onAttach(item.data, item.ext);
            accepted = true;
        } else if (onMove && onMove(item.attachment)) {
            accepted = true;
        }
    }
    return accepted;
}

// Accepts a drag that carries a field attachment, anything FieldFace lists as an arrival, or
// picture data. Qt delivers the later leave or drop only to a widget that accepted the enter, so
// dropping_ is set in this branch alone.
void FieldBox::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (mime->hasFormat(FieldAttachment::mimeType()) || !FieldFace::arrivals(*mime).empty() ||
        FieldFace::pictureData(*mime)) {
        dropping_ = true;
        restyle();
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

// Covers a drag that moves off or is cancelled; a drop sends no leave event, which is why
// dropEvent clears the flag itself.
void FieldBox::dragLeaveEvent(QDragLeaveEvent* event) {
    dropping_ = false;
    restyle();
    QWidget::dragLeaveEvent(event);
}

// The highlight is cleared before the items are handled, so it goes out whether or not any is
// taken. Ignoring the event tells the drag's source that nothing was accepted.
void FieldBox::dropEvent(QDropEvent* event) {
    dropping_ = false;
    restyle();
    if (take(DroppedMedia::from(*event->mimeData())))
        event->acceptProposedAction();
    else
        event->ignore();
}

void FieldBox::mousePressEvent(QMouseEvent* event) {
    // A click anywhere on the box puts the caret in its text.
    if (controller_.view) controller_.view->setFocus(Qt::MouseFocusReason);
    // The base handler ignores the press, so it also travels on to the parent widget.
    QWidget::mousePressEvent(event);
}

} // namespace vellorin
