/*
 * Two tool buttons and the floating panel each of them opens over the host widget. The buttons
 * keep no result themselves: the coach or the search holds it, and their change notices, like
 * clicks, card changes and setShowing(), end in refresh(). That sets the face from the current
 * state and, while showing_ is true, rebuilds the whole panel: content() empties it, the rows that
 * fit the state are added, then show() and place() measure and position it. Rows are thrown away
 * at each rebuild, so no pointer to one may be kept between calls.
 */
#include "ui/study/CardTools.hpp"

#include "core/base/ModelText.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"
#include "core/store/Store.hpp"
#include "live/client/MnemonicCoach.hpp"
#include "live/study/ReviewRecorder.hpp"
#include "ui/kit/Labels.hpp"
#include "ui/kit/Palette.hpp"
#include "ui/kit/UiText.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace vellorin {

namespace {

// Takes no focus, so a click on it leaves the keyboard with the review.
QPushButton* borderless(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// An indeterminate bar standing for the platform's small spinning indicator.
QProgressBar* spinner(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(36, 10);
    return bar;
}

// Inline Markdown runs as rich text built from escaped characters only, so
// no markup of the service's text is ever read as HTML.
QString styledHTML(const std::string& text) {
    QString html;
    for (const ModelText::StyledRun& run : ModelText::styled(text)) {
        // Escaping comes before the line breaks and tags are put in, or they would be escaped too.
        // A strong run "a<b" becomes "<b>a&lt;b</b>"; a run with several styles nests them, code
        // innermost and strong outermost.
        QString piece = QString::fromStdString(text::escapedHTML(run.text)).replace('\n', "<br>");
        if (run.styles.code) piece = "<code>" + piece + "</code>";
        if (run.styles.strikethrough) piece = "<s>" + piece + "</s>";
        if (run.styles.emphasis) piece = "<i>" + piece + "</i>";
        if (run.styles.strongEmphasis) piece = "<b>" + piece + "</b>";
        html += piece;
    }
    // Without pre-wrap, rich text would fold several spaces in a row into one.
    return "<div style=\"white-space: pre-wrap;\">" + html + "</div>";
}

} // namespace

// --- The floating panel -------------------------------------------------------------

ToolPanel::ToolPanel(QWidget* anchor, QWidget* host, int width, int inset, int spacing)
    : QFrame(host), anchor_(anchor), host_(host) {
    setObjectName("toolPanel");
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setFixedWidth(width);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(inset, inset, inset, inset);
    layout_->setSpacing(spacing);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 60));
    setGraphicsEffect(shadow);
    hide();
    // The filter sits on the application because a press outside the panel goes to other widgets,
    // and the panel itself would never hear of it. Qt removes the filter when the panel is
    // destroyed.
    qApp->installEventFilter(this);
}

// Out of the panel at once, deleted later: it may be the button whose click is being handled.
void ToolPanel::discard(QWidget* widget) {
    // Leaving the parent matters as much as hiding: place() shows every direct child of the panel,
    // so an old row that still belonged to it would come back.
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

// Takes items out until the layout is empty, and returns it with its margins and spacing intact.
// Rows may be widgets or layouts of widgets, one level deep; a layout nested inside such a row
// would not have its widgets discarded.
QVBoxLayout* ToolPanel::content() {
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) discard(widget);
        if (QLayout* inner = item->layout()) {
            while (QLayoutItem* child = inner->takeAt(0)) {
                if (child->widget()) discard(child->widget());
                delete child;
            }
        }
        // Frees only the layout's entry, since a widget's item does not own the widget. For a row
        // made of a layout, the item is that layout itself.
        delete item;
    }
    return layout_;
}

// Call it after the rows are in, and again whenever they change. It sums the row heights, shortens
// the scrolling row if the host is too low, then picks a spot beside the anchor and keeps it
// within the host.
void ToolPanel::place() {
    // Rows measured before they are shown and polished would be measured in
    // the default style, shorter than they are drawn.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->ensurePolished();
        child->show();
    }
    // Drops size hints cached before the rows were polished, which would otherwise be summed
    // below.
    layout_->invalidate();
    // Wrapped lines need the panel's width to know their height, which the
    // layout of a floating child is never asked for: add the rows up here.
    const QMargins margins = layout_->contentsMargins();
    // The width a row really gets. The hook panel, 300 wide with an inset of 16 and, say, a 1 px
    // frame, leaves 300 - 32 - 2 = 266.
    const int inner = width() - margins.left() - margins.right() - 2 * frameWidth();
    int tall = margins.top() + margins.bottom() + 2 * frameWidth();
    int rows = 0;
    QScrollArea* scroller = nullptr;
    for (int i = 0; i < layout_->count(); ++i) {
        QLayoutItem* item = layout_->itemAt(i);
        auto* area = qobject_cast<QScrollArea*>(item->widget());
        if (area) scroller = area;
        // A scroll area is measured by the label inside it. A row that is a layout has no widget,
        // so label is null and the row counts with its size hint below.
        auto* label = qobject_cast<QLabel*>(area ? area->widget() : item->widget());
        if (label && label->wordWrap()) {
            label->setFixedHeight(label->heightForWidth(inner));
            if (area) area->setFixedHeight(label->height());
        }
        tall += label && label->wordWrap() ? label->height() : item->sizeHint().height();
        ++rows;
    }
    // Gaps lie only between rows: three rows spaced 14 apart add 28. The max keeps an empty panel
    // from counting a negative gap.
    tall += std::max(0, rows - 1) * layout_->spacing();
    // Taller than the host, the scrolling row gives up the difference, so that the panel stays on
    // the screen and the rows below it within reach.
    if (scroller && tall > host_->height()) {
        // The widget in a panel's scroll area has to be a QLabel; the result of the cast is used
        // unchecked.
        auto* label = qobject_cast<QLabel*>(scroller->widget());
        // The vertical scroll bar now takes part of the width, so the text wraps earlier and needs
        // more height than measured above.
        label->setFixedHeight(
            label->heightForWidth(inner - scroller->verticalScrollBar()->sizeHint().width()));
        // With a host 500 high, a sum of 620 and a scroller of 520, the excess is 120: shown is
        // 400 and tall drops to 500. The scroller never goes below three lines of text, so in a
        // very low host the panel can stay taller than the host.
        const int shown =
            std::max(scroller->height() - (tall - host_->height()), 3 * label->fontMetrics().lineSpacing());
        tall -= scroller->height() - shown;
        scroller->setFixedHeight(shown);
    }
    setFixedHeight(tall);
    // Lays the rows out now, at the final size, instead of at the next pass of the event loop.
    layout_->activate();
    // mapTo() needs host_ to be an ancestor of the anchor. Both points are on the anchor's right
    // edge, with which the panel's right edge is lined up.
    const QPoint below = anchor_->mapTo(host_, QPoint(anchor_->width(), anchor_->height()));
    const QPoint above = anchor_->mapTo(host_, QPoint(anchor_->width(), 0));
    // Above the button when there is room: the tools sit at the card's bottom,
    // over the answer buttons.
    int x = below.x() - width();
    // For a button from 600 to 628 and a panel 200 high, y is 398. For a button from 150 to 178 it
    // would be -52, so the panel goes below, at 180.
    int y = above.y() - height() - 2;
    if (y < 0) y = below.y() + 2;
    // The inner max keeps the upper bound from falling under 0, which std::clamp does not allow; a
    // panel larger than the host starts at 0.
    x = std::clamp(x, 0, std::max(0, host_->width() - width()));
    y = std::clamp(y, 0, std::max(0, host_->height() - height()));
    move(x, y);
    raise();
}

// Only watches: the press is passed on, so a click that closes the panel still does its work on
// the widget it hit.
bool ToolPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && isVisible() && outsideClick_) {
        // The application filter also sees events sent to objects that are not widgets, such as
        // the native window; the cast leaves those out.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && !isAncestorOf(widget) && widget != this && !anchor_->isAncestorOf(widget) &&
            widget != anchor_ && widget->isWindow() == false) {
            const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            // The position is checked as well as the widget, because a press that a row in the
            // panel ignores travels up to the host and arrives here again with the host as its
            // target, though the pointer is still over the panel.
            if (!rect().contains(mapFromGlobal(at)) && !anchor_->rect().contains(anchor_->mapFromGlobal(at)))
                outsideClick_();
        }
    }
    return QFrame::eventFilter(watched, event);
}

// --- The memory-hook button ---------------------------------------------------------

MnemonicButton::MnemonicButton(MnemonicCoach& coach, QWidget* host, QWidget* parent)
    : QWidget(parent), coach_(coach) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    face_ = new CornerLight(this);
    face_->setObjectName("mnemonicButton");
    layout->addWidget(face_);
    // The panel is anchored to the face but is a child of the host, so that it can float over the
    // host's other widgets.
    panel_ = new ToolPanel(face_, host, 300, 16, 14);
    panel_->setObjectName("mnemonicPanel");
    // Closing it lets a request run on: the hook is stored and the face lights when it comes.
    panel_->setClosesOnOutsideClick([this] { setShowing(false); });
    connect(face_, &QAbstractButton::clicked, this, [this] { clicked(); });
    connect(&coach_, &MnemonicCoach::changed, this, [this] {
        // A request for this card that has just failed opens the panel.
        std::optional<std::string> error = card_ ? coach_.error(*card_) : std::nullopt;
        // Compared with the last error seen, so that a later change with the same failure does not
        // reopen a panel the learner has closed. A change without an error empties lastError_, and
        // the same message then counts as new.
        const bool failedNow = error && error != lastError_;
        lastError_ = error;
        if (failedNow) {
            setShowing(true);
        } else {
            refresh();
        }
    });
    refresh();
}

// The panel belongs to the host and would outlive the button, while its close handler captures
// this button.
MnemonicButton::~MnemonicButton() { delete panel_; }

bool MnemonicButton::hasHook() const { return card_ && coach_.hooks().active.contains(card_->cid); }

// The coach may be writing for another card; only a match with this card's cid counts.
bool MnemonicButton::writingHere() const {
    return card_ && coach_.status().kind == MnemonicCoach::Status::Kind::writing && coach_.working() == card_->cid;
}

void MnemonicButton::setCard(const BundleCard& card, const Store& collection) {
    // The same card set again, for instance after an edit, takes the new contents but keeps the
    // panel as it is. The collection is held by pointer, so it has to stay alive while this card
    // is set.
    const bool other = !card_ || card_->cid != card.cid;
    card_ = card;
    collection_ = &collection;
    if (other) {
        showing_ = false;
        lastError_.reset();
        coach_.forget();
    }
    refresh();
}

void MnemonicButton::setShowing(bool showing) {
    showing_ = showing;
    refresh();
}

// A card that has a hook, or whose hook is being written, only opens the panel; otherwise a
// request goes out first. A second click does not close the panel.
void MnemonicButton::clicked() {
    if (!card_ || !collection_) return;
    if (!hasHook() && !writingHere()) coach_.ask(*card_, *collection_, false);
    setShowing(true);
}

void MnemonicButton::refresh() {
    const bool hook = hasHook();
    const bool writing = writingHere();
    // A stored hook wins over a running request: while another angle is being written the bulb
    // stays lit, and only the spinner in the panel shows the work.
    face_->setFace(writing && !hook ? CornerLight::Face::busy
                   : hook          ? CornerLight::Face::bulbLit
                                   : CornerLight::Face::bulb);
    face_->setToolTip(uiText("Help me remember this", "M’aider à retenir ça"));
    face_->setAccessibleName(hook ? uiText("Show the hook", "Afficher l’astuce")
                                  : uiText("Help me remember this", "M’aider à retenir ça"));
    if (!showing_ || !card_) {
        panel_->hide();
        return;
    }
    QVBoxLayout* content = panel_->content();
    const std::optional<std::string> error = coach_.error(*card_);
    if (hook) {
        auto* text = new QLabel(panel_);
        text->setObjectName("hookText");
        text->setTextFormat(Qt::RichText);
        text->setWordWrap(true);
        // Selection is by mouse only, which leaves the keys to the review.
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setText(styledHTML(coach_.hooks().active.at(card_->cid)));
        // A long hook scrolls once the panel would be taller than the screen.
        auto* scroller = new QScrollArea(panel_);
        scroller->setObjectName("hookScroll");
        scroller->setFrameShape(QFrame::NoFrame);
        scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Lets the label follow the viewport's width, so its lines wrap instead of running out
        // sideways.
        scroller->setWidgetResizable(true);
        scroller->setWidget(text);
        scroller->viewport()->setAutoFillBackground(false);
        // Has to come after setWidget(), which turns the label's background filling on.
        text->setAutoFillBackground(false);
        content->addWidget(scroller);
        auto* row = new QHBoxLayout;
        if (writing) {
            row->addWidget(spinner(panel_));
        } else {
            QPushButton* another = borderless(uiText("Another angle", "Un autre angle"), panel_);
            another->setObjectName("anotherAngle");
            connect(another, &QPushButton::clicked, this, [this] {
                // The only request made with true, since a hook already exists here; a first click
                // and Try again pass false.
                if (card_ && collection_) coach_.ask(*card_, *collection_, true);
            });
            row->addWidget(another);
        }
        row->addStretch();
        content->addLayout(row);
    } else if (writing) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(spinner(panel_));
        row->addWidget(wrappedLabel(uiText("Writing you a hook…", "Rédaction d’une astuce…"), panel_, 1.0, true));
        content->addLayout(row);
    } else if (error) {
        QLabel* failure = wrappedLabel(QString::fromStdString(*error), panel_, 1.0, true);
        failure->setObjectName("hookFailure");
        content->addWidget(failure);
        QPushButton* retry = borderless(uiText("Try again", "Réessayer"), panel_);
        retry->setObjectName("hookRetry");
        connect(retry, &QPushButton::clicked, this, [this] {
            if (card_ && collection_) coach_.ask(*card_, *collection_, false);
        });
        content->addWidget(retry, 0, Qt::AlignLeft);
    }
    panel_->show();
    panel_->place();
}

// --- The answer-picture button ------------------------------------------------------

AnswerImageButton::AnswerImageButton(ReviewRecorder& model, std::function<void()> onSaved, QWidget* host,
                                     QWidget* parent)
    : QWidget(parent), model_(model), onSaved_(std::move(onSaved)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    face_ = new CornerLight(this);
    face_->setObjectName("answerImageButton");
    face_->setFace(CornerLight::Face::picture);
    layout->addWidget(face_);
    panel_ = new ToolPanel(face_, host, 280, 18, 12);
    panel_->setObjectName("answerImagePanel");
    panel_->setClosesOnOutsideClick([this] { setShowing(false); });
    search_ = std::make_unique<AnswerImageSearch>();
    search_->observe([this] { refresh(); });
    connect(face_, &QAbstractButton::clicked, this, [this] { clicked(); });
    refresh();
}

AnswerImageButton::~AnswerImageButton() {
    // A late result of the running search must not reach this button.
    search_->observe({});
    search_->cancel();
    delete panel_;
}

// Takes effect at the next start(); a search already running is not touched.
void AnswerImageButton::setSources(AnswerImageSearch::Find find, AnswerImageSearch::Download download) {
    find_ = std::move(find);
    download_ = std::move(download);
}

// The same card again returns at once, so its running search, its result and an open panel
// survive.
void AnswerImageButton::setCard(int64_t cardID) {
    if (card_ == cardID) return;
    // The observer goes first, so that nothing the old search reports while it is cancelled and
    // replaced can redraw the panel for the wrong card.
    search_->observe({});
    search_->cancel();
    search_ = std::make_unique<AnswerImageSearch>();
    search_->observe([this] { refresh(); });
    card_ = cardID;
    showing_ = false;
    refresh();
}

// The cancel depends on the panel having been open: setShowing(false) on a closed one leaves the
// search alone.
void AnswerImageButton::setShowing(bool showing) {
    // Closing the panel stops a running search; a finished one is kept.
    if (!showing && showing_) search_->cancel();
    showing_ = showing;
    refresh();
}

void AnswerImageButton::start() {
    if (card_) search_->start(*card_, model_, onSaved_, find_, download_);
}

// Reopens on a picture already added or a search under way without starting another. After a
// failure, a click tries again.
void AnswerImageButton::clicked() {
    setShowing(true);
    if (!search_->current().added && !search_->current().busy) start();
}

// Runs at each notice from the search. Work under way comes first, then a failure with no picture,
// then the added picture, which may carry an error of its own.
void AnswerImageButton::refresh() {
    const AnswerImageSearch::State& state = search_->current();
    face_->setFace(state.busy || state.writing ? CornerLight::Face::busy
                   : state.added        ? CornerLight::Face::pictureAdded
                                        : CornerLight::Face::picture);
    face_->setAccessibleName(uiText("Add image automatically", "Ajouter une image automatiquement"));
    face_->setToolTip(uiText("Find a real image and add it to the answer",
                          "Trouver une vraie image et l’ajouter à la réponse"));
    if (!showing_) {
        panel_->hide();
        return;
    }
    QVBoxLayout* content = panel_->content();
    // Writing: a picture's lines are read back; nothing starts till they are.
    if (state.busy || state.writing) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(spinner(panel_));
        row->addWidget(wrappedLabel(uiText("Finding an image…", "Recherche d’une image…"), panel_));
        content->addLayout(row);
        content->addWidget(wrappedLabel(uiText("Looking for a match on Wikimedia Commons.",
                                          "Recherche d’une correspondance sur Wikimedia Commons."),
                                        panel_, 1.0, true));
        QPushButton* cancel = borderless(uiText("Cancel", "Annuler"), panel_);
        cancel->setObjectName("imageCancel");
        connect(cancel, &QPushButton::clicked, this, [this] { setShowing(false); });
        content->addWidget(cancel, 0, Qt::AlignLeft);
    } else if (!state.added && state.error) {
        QLabel* failure = wrappedLabel(QString::fromStdString(*state.error), panel_);
        failure->setObjectName("imageFailure");
        content->addWidget(failure);
        auto* row = new QHBoxLayout;
        QPushButton* retry = borderless(uiText("Try again", "Réessayer"), panel_);
        retry->setObjectName("imageRetry");
        // Only starts the search; the rows change when the search notifies refresh().
        connect(retry, &QPushButton::clicked, this, [this] { start(); });
        QPushButton* close = borderless(uiText("Close", "Fermer"), panel_);
        connect(close, &QPushButton::clicked, this, [this] { setShowing(false); });
        row->addWidget(retry);
        row->addStretch();
        row->addWidget(close);
        content->addLayout(row);
    } else if (state.added) {
        const WebCardImage& image = state.added->image;
        QLabel* headline = wrappedLabel("✔ " + uiText("Image added to the answer", "Image ajoutée à la réponse"), panel_);
        headline->setObjectName("imageAdded");
        QFont bold = headline->font();
        bold.setBold(true);
        headline->setFont(bold);
        content->addWidget(headline);
        content->addWidget(wrappedLabel(QString::fromStdString(image.title), panel_));
        QLabel* credit = wrappedLabel(QString::fromStdString(image.credit()), panel_, 1.0, true);
        credit->setObjectName("imageCredit");
        content->addWidget(credit);
        QPushButton* source = borderless(uiText("View source", "Voir la source"), panel_);
        // Copied into the handler, because image refers to the search's state, which may have
        // changed or gone by the time of the click.
        const QUrl address(QString::fromStdString(image.sourceURL));
        connect(source, &QPushButton::clicked, this, [address] { QDesktopServices::openUrl(address); });
        content->addWidget(source, 0, Qt::AlignLeft);
        // An error beside a picture that is still there, as after an undo that failed: the
        // picture's rows and the Undo button stay.
        if (state.error) {
            QLabel* failure = wrappedLabel(QString::fromStdString(*state.error), panel_);
            failure->setObjectName("imageFailure");
            failure->setStyleSheet(QString("color: %1;").arg(Palette::error().name()));
            content->addWidget(failure);
        }
        auto* row = new QHBoxLayout;
        QPushButton* undo = borderless(uiText("Undo image", "Retirer l’image"), panel_);
        undo->setObjectName("imageUndo");
        connect(undo, &QPushButton::clicked, this, [this] {
            if (!card_) return;
            search_->undo(*card_, model_, onSaved_);
            // Reads the outcome right after undo() returns: an error keeps the panel open to show
            // it, and success closes it.
            if (!search_->current().error) setShowing(false);
        });
        QPushButton* done = borderless(uiText("Done", "Terminé"), panel_);
        connect(done, &QPushButton::clicked, this, [this] { setShowing(false); });
        row->addWidget(undo);
        row->addStretch();
        row->addWidget(done);
        content->addLayout(row);
    }
    // On a first click the panel opens before start() has run, so none of the branches may fit;
    // place() then gives it just its margins and frame, 2 × 18 = 36 px plus the frame.
    panel_->show();
    panel_->place();
}

} // namespace vellorin
