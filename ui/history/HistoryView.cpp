/*
 * Lists past reviews with a search field, opens one in a sheet and corrects its grade. The finder
 * owns the reviews and the query; its changed signal runs refresh, which resets the rows, picks
 * the page and updates an open sheet. Showing the view reloads the finder, and so does a
 * correction once it is written, so the new grade reaches the screen by that same path. Row
 * numbers hold only until the finder changes, so whatever outlasts one event keeps the review's ts
 * and looks it up again with find.
 */
#include "ui/history/HistoryView.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "core/stats/StatsCalendar.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/CardThumbnails.hpp"
#include "live/app/ReviewShown.hpp"
#include "ui/history/ReviewDetail.hpp"
#include "ui/kit/ContentWrite.hpp"
#include "ui/kit/Palette.hpp"
#include "ui/kit/ReviewRow.hpp"
#include "ui/kit/UiText.hpp"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

namespace vellorin {

namespace {

// The values are the page indexes of pages_, so they must follow the order of the addWidget calls
// in the constructor.
enum Page { emptyPage, indexingPage, listPage, noMatchPage };

} // namespace

// The finder's shown reviews as list rows; the text of a row is its card's title.
class HistoryRows : public QAbstractListModel {
public:
    // Holds no rows of its own: each call reads the finder, so the view must be told by reset
    // whenever the finder has changed.
    HistoryRows(HistoryFinder& finder, AppModel& model) : finder_(finder), model_(model) {}
    // The finder has already changed when this runs; the empty pair only makes the list drop its
    // indexes, current row and selection and ask again.
    void reset() {
        beginResetModel();
        endResetModel();
    }
    std::optional<Store::HistoryItem> item(int row) const {
        // An invalid index has row -1, and a row the list still remembers may lie past the end of
        // a shorter result; both give nothing.
        if (row < 0 || static_cast<size_t>(row) >= finder_.shownCount()) return std::nullopt;
        return finder_.shownAt(static_cast<size_t>(row));
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(finder_.shownCount());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const std::optional<Store::HistoryItem> row = item(index.row());
        if (!row || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) return {};
        const Store* store = model_.store();
        // The card is null when there is no store or the store does not find it; the summary is
        // then made from the card id and the review's own question.
        const BundleCard* card = store ? store->card(row->root.card_id.value) : nullptr;
        return QString::fromStdString(
            CardSummary::make(card, row->root.card_id.value, row->root.question).title);
    }

private:
    HistoryFinder& finder_;
    AppModel& model_;
};

namespace {

// Draws each row through one ReviewRow laid out at the row's width, and turns
// a click into a correction (on a grade) or an opening (anywhere else).
class ReviewRowDelegate : public QStyledItemDelegate {
public:
    // The stamp's callbacks are empty because it never receives a click: editorEvent asks it which
    // grade lies under the mouse instead.
    ReviewRowDelegate(HistoryView& view, HistoryRows& rows, AppModel& model)
        : QStyledItemDelegate(&view), view_(view), rows_(rows), model_(model),
          stamp_(ReviewShown{}, [](Grade) {}, [] {}) {
        // The stamp counts as visible to Qt, and so gets laid out like a shown widget, while no
        // window appears.
        stamp_.setAttribute(Qt::WA_DontShowOnScreen);
        stamp_.show();
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const std::optional<Store::HistoryItem> item = rows_.item(index.row());
        if (!item) return;
        stamp_.setPalette(option.palette);
        // The same stamp serves every row, so it is filled afresh for each paint and keeps the
        // last one's contents afterwards.
        stamp_.set(ReviewShown::make(*item, model_));
        painter->save();
        stamp_.paintStamp(painter, option.rect.topLeft(), option.rect.size());
        painter->restore();
        painter->save();
        painter->setPen(option.palette.color(QPalette::Mid));
        // The separator stops 16 pixels short of each side: in a row 600 wide starting at 0 it
        // runs from 16 to 583.
        painter->drawLine(option.rect.bottomLeft() + QPoint(16, 0), option.rect.bottomRight() - QPoint(16, 0));
        painter->restore();
        // The keyboard's row, which Return opens, is framed; without it the arrows move an unseen row.
        if (option.state & QStyle::State_HasFocus) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(option.palette.color(QPalette::Highlight), 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(option.rect).adjusted(4, 2, -4, -3), 6, 6);
            painter->restore();
        }
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), rowHeight()};
    }

    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        // Acts on the release of the left button alone; false leaves every other event to the
        // list's own handling.
        if (event->type() != QEvent::MouseButtonRelease) return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        const std::optional<Store::HistoryItem> item = rows_.item(index.row());
        if (!item) return false;
        // The timer below carries the ts, not the row, because the rows may have moved by the time
        // it fires.
        const double id = item->root.ts;
        // The stamp still holds whichever row was drawn last. It must take this row's contents and
        // size before it can say where the grades lie.
        stamp_.set(ReviewShown::make(*item, model_));
        stamp_.resize(option.rect.width(), rowHeight());
        // Layouts normally settle later, in the event loop. Forcing it now keeps gradeAt from
        // measuring the positions of the previous contents.
        stamp_.layout()->invalidate();
        stamp_.layout()->activate();
        // The mouse position is relative to the viewport, the stamp's to its own corner: a click
        // at y 250 in a row that starts at 200 is tested at y 50.
        const std::optional<Grade> grade = stamp_.gradeAt(mouse->position().toPoint() - option.rect.topLeft());
        // Deferred: the correction resets the model this event is walking.
        QTimer::singleShot(0, &view_, [view = &view_, id, grade] {
            if (grade)
                view->regrade(id, *grade);
            else
                view->open(id);
        });
        return true;
    }

private:
    // Every row is as tall as the tallest layout (picture, two-line title,
    // heard and answer lines), so the list never measures its rows.
    int rowHeight() const {
        // Measured once from a sample with all the lines filled, then kept; 0 means not measured
        // yet.
        if (height_ == 0) {
            ReviewShown full;
            full.summary.title = "Title\nTitle";
            full.summary.detail = "Answer";
            full.summary.image = "picture.png";
            full.heard = "heard";
            full.facts.when = 0;
            full.grade = 3;
            stamp_.set(full);
            stamp_.resize(600, 100);
            stamp_.layout()->activate();
            height_ = stamp_.layout()->totalSizeHint().height();
        }
        return height_;
    }

    HistoryView& view_;
    HistoryRows& rows_;
    AppModel& model_;
    mutable ReviewRow stamp_;
    mutable int height_ = 0;
};

} // namespace

HistoryView::HistoryView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("historyView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    title_ = new QLabel;
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    caption_ = new QLabel;
    caption_->setObjectName("caption");
    caption_->setForegroundRole(QPalette::PlaceholderText);
    // Beside the search field the French caption is longer than the room left in a narrow window.
    caption_->setWordWrap(true);
    titles->addWidget(title_);
    titles->addWidget(caption_);
    header->addLayout(titles, 1);
    search_ = new QLineEdit;
    search_->setObjectName("historySearch");
    search_->setClearButtonEnabled(true);
    search_->setMinimumWidth(260);
    header->addWidget(search_, 0, Qt::AlignTop);
    layout->addLayout(header);

    error_ = new QLabel;
    error_->setObjectName("error");
    // The reason for a failure is inserted into this text, so characters such as < must show as
    // typed and not be read as markup.
    error_->setTextFormat(Qt::PlainText);
    error_->setStyleSheet(QString("color: %1;").arg(Palette::error().name()));
    error_->setWordWrap(true);
    error_->setVisible(false);
    layout->addWidget(error_);

    pages_ = new QStackedWidget;
    empty_ = new QLabel;
    empty_->setAlignment(Qt::AlignCenter);
    pages_->addWidget(empty_);
    auto* waiting = new QWidget;
    auto* waitingLayout = new QVBoxLayout(waiting);
    indexing_ = new QProgressBar;
    // A range from 0 to 0 makes the bar a busy indicator without a percentage.
    indexing_->setRange(0, 0);
    indexing_->setMaximumWidth(240);
    waitingLayout->addWidget(indexing_, 0, Qt::AlignCenter);
    pages_->addWidget(waiting);
    list_ = new UniformRowList;
    list_->setObjectName("historyList");
    rows_ = new HistoryRows(finder_, model_);
    list_->setModel(rows_);
    list_->setItemDelegate(new ReviewRowDelegate(*this, *rows_, model_));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(list_, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        // Return on a row opens it; a mouse click is the delegate's.
        if (const std::optional<Store::HistoryItem> row = rows_->item(index.row())) open(row->root.ts);
    });
    pages_->addWidget(list_);
    noMatch_ = new QLabel;
    noMatch_->setAlignment(Qt::AlignCenter);
    // The message quotes the learner's query, which must appear letter for letter even if it looks
    // like HTML.
    noMatch_->setTextFormat(Qt::PlainText);
    pages_->addWidget(noMatch_);
    layout->addWidget(pages_, 1);

    // Typing only hands the query to the finder; caption, rows and page follow when the finder
    // reports a change.
    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { finder_.setQuery(text.toStdString()); });
    auto* findKey = new QShortcut(QKeySequence::Find, this);
    connect(findKey, &QShortcut::activated, this, [this] {
        search_->setFocus();
        search_->selectAll();
    });
    connect(&finder_, &HistoryFinder::changed, this, &HistoryView::refresh);
    // A finished thumbnail redraws the rows on screen, and the open sheet.
    if (CardThumbnails* thumbnails = model_.thumbnails())
        connect(thumbnails, &CardThumbnails::changed, this, [this] {
            // A repaint is enough, since paint builds what it shows anew. Without a model reset
            // the selected row stays selected.
            list_->viewport()->update();
            if (detail_ && opened_)
                if (const std::optional<Store::HistoryItem> item = find(*opened_))
                    detail_->setReview(ReviewShown::make(*item, model_));
        });
    // Relative times move on with the minutes.
    auto* minute = new QTimer(this);
    minute->setInterval(60000);
    connect(minute, &QTimer::timeout, list_->viewport(), qOverload<>(&QWidget::update));
    minute->start();
    // Gives all labels their text before the first show; the reviews are asked for in showEvent.
    refresh();
}

// Reloads at each show, so reviews made while the view was hidden are taken in.
void HistoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    finder_.reload(model_.sharedStore(), false, model_.unheardTurns());
}

QString HistoryView::caption() const {
    // The test is on search terms, not on the text: a query that yields no terms gets the caption
    // of the full history.
    if (!HistorySearch::terms(finder_.query()).empty())
        return finder_.indexing() || finder_.searching() ? uiText("Searching…", "Recherche…")
                                  : QString::fromStdString(finder_.summary());
    const bool english = inEnglish();
    const QString hint = english
                             ? " · click one to see its card, click a grade to correct it"
                             : " · clique sur une ligne pour voir la carte, ou sur une note pour la corriger";
    // Only the newest are listed while the whole history is read.
    if (!finder_.complete()) return uiText("Counting reviews…", "Décompte des révisions…") + hint;
    // The turns not heard are rows, never reviews: counted apart.
    const auto unheard = static_cast<int64_t>(finder_.reviews().unheardCount());
    // With 120 rows of which 5 were not heard, the caption counts 115 reviews and names the 5
    // separately.
    const auto n = static_cast<int64_t>(finder_.reviews().size()) - unheard;
    const QString count = QString::fromStdString(StatsCalendar::current().integer(n));
    const QString apart =
        unheard > 0 ? QString::fromUtf8(" \u00B7 ") + QString::fromStdString(HistoryFinder::unheardCountText(unheard)) : QString();
    return count + (english ? " review" : " révision") + (n == 1 ? "" : "s") + apart + hint;
}

ReviewDetailView* HistoryView::openedReview() const { return detail_; }

// isVisibleTo asks whether the label itself was hidden, so an error is also reported while the
// view is not on screen.
QString HistoryView::errorText() const { return error_->isVisibleTo(this) ? error_->text() : QString(); }

void HistoryView::refresh() {
    title_->setText(uiText("History", "Historique"));
    search_->setPlaceholderText(uiText("Search cards and your answers", "Rechercher dans les cartes et tes réponses"));
    // The French prompt is longer than the usual width; the clear button and frame take about 40 px.
    search_->setMinimumWidth(std::max(260, search_->fontMetrics().horizontalAdvance(search_->placeholderText()) + 40));
    caption_->setText(caption());
    empty_->setText(uiText("No reviews yet", "Aucune révision pour l’instant"));
    noMatch_->setText(uiText("No results for “%1”", "Aucun résultat pour «\u00a0%1\u00a0»")
                          .arg(QString::fromStdString(finder_.query())));
    // Comes before the page is chosen, so the list never shows with indexes from the finder's
    // former rows.
    rows_->reset();
    // The matches of another query are read from their top; new rows of the same one keep the place.
    if (finder_.query() != listedQuery_) {
        listedQuery_ = finder_.query();
        list_->scrollToTop();
    }
    // The order of the tests matters: an empty history must not read as a search without results,
    // and neither must a list whose index is still being built.
    if (finder_.reviews().empty())
        pages_->setCurrentIndex(emptyPage);
    else if (finder_.indexing())
        pages_->setCurrentIndex(indexingPage);
    else if (finder_.shownCount() > 0)
        pages_->setCurrentIndex(listPage);
    else
        pages_->setCurrentIndex(noMatchPage);
    // A review that is no longer found leaves the sheet as it is.
    if (detail_ && opened_)
        if (const std::optional<Store::HistoryItem> item = find(*opened_)) detail_->setReview(ReviewShown::make(*item, model_));
}

// Searches all reviews and not just the shown ones, so an open sheet still finds its review when
// the query filters that row out.
std::optional<Store::HistoryItem> HistoryView::find(double id) const {
    if (const std::optional<size_t> row = finder_.reviews().rowAt(id)) return finder_.reviews()[*row];
    return std::nullopt;
}

// False means nothing was written for an unknown review, an unchanged grade or a missing
// correction entry; otherwise the result is writeReview's. The comparison uses the effective
// grade, so choosing 3 where 3 already holds adds no entry.
bool HistoryView::regrade(double id, Grade grade) {
    const std::optional<Store::HistoryItem> item = find(id);
    if (!item || gradeNumber(grade) == item->effective.final_grade) return false;
    const std::optional<ReviewLogEntry> entry = model_.correction(*item, grade);
    if (!entry) return false;
    // The line is written at once, so a failure is known before this returns.
    return writeReview(*this, model_, *entry, [this](std::optional<std::string> why) {
        // No reason means success, which also clears and hides the message of an earlier failure.
        error_->setText(why ? uiText("The grade could not be corrected: ", "La note n’a pas pu être corrigée\u00a0: ") +
                                  QString::fromStdString(*why)
                            : QString());
        error_->setVisible(why.has_value());
        // The list and an open review show the corrected grade once it is read back.
        if (!why) finder_.reload(model_.sharedStore(), true, model_.unheardTurns());
    });
}

void HistoryView::open(double id) {
    const std::optional<Store::HistoryItem> item = find(id);
    // One sheet at a time: while detail_ is set, a further click or Return does nothing.
    if (!item || detail_) return;
    // Refreshes, finished thumbnails and store changes use this ts to find the sheet's review
    // again.
    opened_ = id;
    // A grade chosen in the sheet takes the same path as one clicked in the list, so its errors
    // appear in the view's label.
    detail_ = new ReviewDetailView(ReviewShown::make(*item, model_), model_,
                                   [this, id](Grade grade) { regrade(id, grade); }, nullptr, this);
    // Deletion waits for the event loop, but finished clears opened_ before that. Updates test
    // opened_ and so leave a closing sheet alone.
    detail_->setAttribute(Qt::WA_DeleteOnClose);
    connect(detail_, &QDialog::finished, this, [this] { opened_.reset(); });
    // An edit in the sheet's editor reloads the collection; the sheet shows the card as it is now.
    connect(&model_, &AppModel::storeChanged, detail_, [this](const StoreChange& change) {
        // The sheet is the connection's context, so the connection ends with it; this test covers
        // the time between closing and deletion.
        if (!opened_) return;
        if (const std::optional<Store::HistoryItem> found = find(*opened_);
            found && change.touchesCard(found->root.card_id))
            detail_->setReview(ReviewShown::make(*found, model_));
    });
    // Returns at once and blocks only the parent window, so the outcome arrives through the
    // callback and signals set up above.
    detail_->open();
}

} // namespace vellorin
