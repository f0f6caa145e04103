/*
 * Lists the cards of one deck and its subdecks, or of all decks, in a searchable table from which
 * cards are added, edited, deleted and restored. CardBrowserModel::reload() takes the store's
 * cards, sorts them and folds their search texts, in the background for a long list, and
 * setQuery() narrows the rows through filter(). CardBrowserView passes the search field on to the
 * model, changes cards through an editor or writeContent(), then reloads. A model reset loses the
 * table's current row, so a reload keeps it in held_ until placeHeld() can put it back, at times
 * only once folding has finished.
 */
#include "ui/decks/CardBrowserView.hpp"

#include "core/base/Diag.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"
#include "core/content/Authoring.hpp"
#include "core/history/CardSummary.hpp"
#include "core/store/Store.hpp"
#include "live/app/CardThumbnails.hpp"
#include "live/client/PoolTask.hpp"
#include "live/study/ReviewRecorder.hpp"
#include "ui/editor/CardEditorView.hpp"
#include "ui/kit/ContentWrite.hpp"
#include "ui/kit/DeleteConfirmation.hpp"
#include "ui/kit/Palette.hpp"
#include "ui/kit/ReviewRow.hpp"
#include "ui/kit/SheetSize.hpp"
#include "ui/kit/UiText.hpp"
#include "ui/kit/WindowContent.hpp"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace vellorin {

namespace {

// The result is a view into the caller's text and lasts no longer than it. In "  red cat\t" the
// first kept character is at 2 and the last at 8, so 7 characters remain; blank or empty text
// gives an empty view.
std::string_view browserTrimmed(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// The most texts folded on the calling thread in one go: reload() holds the whole list to it,
// takeFolded() only the cards that have no earlier text.
constexpr size_t foldedAtOnce = 5'000;

// Subdecks are named after their parent with "::" between. For deck "Bio", cards in "Bio" and
// "Bio::Cells" belong and cards in "Biology" do not, because the two characters after the prefix
// must be the separator.
bool inDeck(const std::string& home, const std::string& deck) {
    return home == deck || (home.size() > deck.size() + 2 && home.starts_with(deck) &&
                            home.compare(deck.size(), 2, "::") == 0);
}

} // namespace

// --- The model ------------------------------------------------------------------------

CardBrowserModel::CardBrowserModel(ReviewRecorder& model, std::optional<std::string> deck, QObject* parent)
    : QAbstractTableModel(parent), model_(model), deck_(std::move(deck)) {
    if (CardThumbnails* thumbnails = model_.thumbnails())
        connect(thumbnails, &CardThumbnails::changed, this, [this] {
            // The handler is not told which card changed, so the whole card column is announced.
            // With no rows the last index would be row -1, which is no valid range.
            if (rowCount() > 0)
                emit dataChanged(index(0, cardColumn), index(rowCount() - 1, cardColumn), {Qt::DecorationRole});
        });
    reload();
}

std::string CardBrowserModel::searchText(const BundleCard& card) {
    // Values are joined by spaces, so a query can run from one into the next: question "red" with
    // answer "cat" is found by "red cat". Field names and the deck's name are not searched.
    std::string text = card.spoken_question + " " + card.expected_answer;
    for (const auto& [name, value] : card.fields) {
        text += ' ';
        text += value;
    }
    return text;
}

void CardBrowserModel::reload() {
    // Comes before any member changes, since the view's handler for the coming reset still reads
    // the old indexing state.
    beginResetModel();
    // The texts folded for the cards listed so far, complete or none, by card id as the rows were.
    std::vector<int64_t> before = std::move(ids_);
    std::vector<std::string> foldedBefore;
    if (folded_.size() == before.size()) foldedBefore = std::move(folded_);
    store_ = model_.store();
    all_.clear();
    ids_.clear();
    folded_.clear();
    shown_.clear();
    indexing_ = false;
    // Each reload takes a new number, and folding carries the number it began with. If reload 3
    // happens while the texts of reload 2 are being folded, that work comes back with 2, finds 3
    // and is dropped, so its texts are not laid over a different list.
    const uint64_t generation = ++generation_;
    if (store_) {
        const auto& cards = store_->cards;
        all_.reserve(cards.size());
        for (size_t place = 0; place < cards.size(); ++place)
            if (!deck_ || inDeck(cards[place].home_deck, *deck_)) all_.push_back(place);
        // Highest id first. takeFolded() depends on this order in the old list and the new one.
        std::sort(all_.begin(), all_.end(), [&](size_t a, size_t b) { return cards[a].cid > cards[b].cid; });
        // all_, ids_ and folded_ run side by side: entry k of each is the same card, as its place
        // in store_->cards, its id and its folded text. While folded_ differs in length from all_,
        // the texts count as not ready.
        ids_.reserve(all_.size());
        for (size_t place : all_) ids_.push_back(cards[place].cid);
        if (all_.size() <= foldedAtOnce) {
            // A small collection is folded at once, so a search never waits.
            folded_.reserve(all_.size());
            for (size_t place : all_) folded_.push_back(text::folded(searchText(cards[place])));
        } else {
            // A large one after the first rows are drawn, and folded in the background. Meanwhile a search
            // matches the texts the same cards had (an edit shows once folded) rather than listing nothing.
            if (!foldedBefore.empty()) takeFolded(before, std::move(foldedBefore));
            indexing_ = true;
            // With this object as its context the timer is dropped if the model is destroyed
            // first, and the generation stops it if another reload comes in between.
            QTimer::singleShot(0, this, [this, generation] { foldSearchTexts(generation); });
        }
    }
    // The query outlasts a reload, so the new rows are narrowed by it before the reset ends and
    // the view reads them.
    filter();
    endResetModel();
}

// Carries folded texts over from the previous list in one pass over both; needs ids_ and all_
// filled already, and one text per old id. With old ids 9, 7, 4 and new ids 10, 7, 4, card 10 has
// no match and goes to unknown, 9 is skipped as gone, and 7 and 4 keep their texts.
void CardBrowserModel::takeFolded(const std::vector<int64_t>& ids, std::vector<std::string> folded) {
    // Both lists run from the highest card id down.
    folded_.resize(ids_.size());
    std::vector<size_t> unknown;
    size_t j = 0;
    for (size_t k = 0; k < ids_.size(); ++k) {
        while (j < ids.size() && ids[j] > ids_[k]) ++j;
        if (j < ids.size() && ids[j] == ids_[k])
            folded_[k] = std::move(folded[j++]);
        else
            unknown.push_back(k);
    }
    // A few cards new to the list (those just added) are folded here; many wait with the rest.
    if (unknown.size() > foldedAtOnce) {
        // Emptied rather than left with gaps: the length no longer matches all_, so filter() lists
        // nothing for a query until the background folding is done.
        folded_.clear();
        return;
    }
    for (size_t k : unknown)
        folded_[k] = text::folded(searchText(store_->cards[all_[k]]));
}

// Runs from the event loop after reload() has returned, so the list may have been replaced since
// it was asked for.
void CardBrowserModel::foldSearchTexts(uint64_t generation) {
    if (generation != generation_ || !store_) return;
    // The texts are copied here, beside the collection they come from; only folding moves off.
    std::vector<std::string> texts;
    texts.reserve(all_.size());
    for (size_t place : all_) texts.push_back(searchText(store_->cards[place]));
    // The closure owns the strings it folds, so the pool thread touches neither the model nor the
    // store.
    auto work = [texts = std::move(texts)]() mutable {
        for (std::string& entry : texts) entry = text::folded(entry);
        return std::move(texts);
    };
    // The lambda captures nothing and takes all it needs as parameters, because a coroutine keeps
    // its parameters across the wait while captures would go with the temporary lambda. The
    // QPointer turns null if the model is destroyed in the meantime.
    [](QPointer<CardBrowserModel> self, uint64_t generation, auto work) -> QCoro::Task<> {
        auto folding = runOnPool(*QThreadPool::globalInstance(), std::move(work));
        std::vector<std::string> folded = co_await folding;
        if (!self || generation != self->generation_) co_return;
        // With no query every card is already listed, and the texts change no row. Skipping the
        // reset leaves the current row and the scroll position alone.
        if (self->foldedQuery_.empty()) {
            self->folded_ = std::move(folded);
            self->indexing_ = false;
            co_return;
        }
        // Still indexing as the reset begins: the view holds its place through it.
        self->beginResetModel();
        self->folded_ = std::move(folded);
        // Cleared before the reset ends: the view's handler then sees that no more rows are coming
        // and can let go of a place it cannot restore.
        self->indexing_ = false;
        self->filter();
        self->endResetModel();
    }(QPointer<CardBrowserModel>(this), generation, std::move(work));
}

void CardBrowserModel::setQuery(const QString& query) {
    query_ = query;
    // Copied into a string at once, because the trimmed view points into a temporary that ends
    // with this statement. Typing a space after "cat" gives the same folded query again, so the
    // rows are not reset and the current one stays.
    const std::string wanted(browserTrimmed(query.toStdString()));
    std::string folded = wanted.empty() ? std::string() : text::folded(wanted);
    if (folded == foldedQuery_) return;
    foldedQuery_ = std::move(folded);
    beginResetModel();
    filter();
    endResetModel();
}

// Fills shown_ with positions in all_, not in the store. It sends no signals, so callers run it
// between beginResetModel() and endResetModel().
void CardBrowserModel::filter() {
    shown_.clear();
    if (foldedQuery_.empty()) {
        shown_.resize(all_.size());
        for (uint32_t k = 0; k < shown_.size(); ++k) shown_[k] = k;
        return;
    }
    // Until the texts are folded nothing is claimed to match.
    if (folded_.size() != all_.size()) return;
    for (uint32_t k = 0; k < all_.size(); ++k)
        if (folded_[k].find(foldedQuery_) != std::string::npos) shown_.push_back(k);
}

// Gives null for a row out of range, including the -1 of an invalid index, so callers can pass an
// index's row unchecked. The pointer leads into the store's cards and should not be kept across a
// reload.
const BundleCard* CardBrowserModel::card(int row) const {
    if (!store_ || row < 0 || size_t(row) >= shown_.size()) return nullptr;
    // Two steps lead from row to card. With all_ holding 12, 5, 8 and a query matching the first
    // and third, shown_ holds 0, 2, and row 1 is the card at place 8.
    return &store_->cards[all_[shown_[size_t(row)]]];
}

// A table has no rows or columns beneath a cell, so a valid parent is answered with 0.
int CardBrowserModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(shown_.size()); }
int CardBrowserModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant CardBrowserModel::data(const QModelIndex& index, int role) const {
    const BundleCard* shown = card(index.row());
    if (!shown) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case cardColumn: {
            const CardSummary summary = CardSummary::make(shown, shown->cid, std::nullopt);
            QString title = QString::fromStdString(summary.title);
            if (summary.badge) title += "  " + QString::fromStdString(*summary.badge);
            return title;
        }
        case answerColumn: {
            const CardSummary summary = CardSummary::make(shown, shown->cid, std::nullopt);
            return summary.detail ? QString::fromStdString(*summary.detail) : QString();
        }
        case deckColumn: return QString::fromStdString(shown->home_deck);
        case stateColumn: return shown->deleted ? uiText("deleted", "supprimée") : QString();
        default: return {};
        }
    }
    if (role == Qt::ForegroundRole && index.column() == stateColumn && shown->deleted) return Palette::warning();
    // A card with a picture shows its thumbnail, and the placeholder mark while it is made.
    if (role == Qt::DecorationRole && index.column() == cardColumn) {
        if (const auto found = pictures_.find(shown->cid); found != pictures_.end()) return found->second;
        if (!CardSummary::make(shown, shown->cid, std::nullopt).image) return {};
        CardThumbnails* thumbnails = model_.thumbnails();
        // Without bytes the framed placeholder is returned but not kept in pictures_, so the
        // redraw after CardThumbnails::changed asks again and can get the finished picture.
        const std::optional<QByteArray> bytes = thumbnails ? thumbnails->thumbnail(*shown, *store_) : std::nullopt;
        const QPixmap picture = CardRowLabel::framed(bytes, true);
        // Decoded once: rows are drawn again at every scroll.
        if (bytes) pictures_[shown->cid] = picture;
        return picture;
    }
    if (role == Qt::UserRole) return QVariant::fromValue<qlonglong>(shown->cid);
    return {};
}

QVariant CardBrowserModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case cardColumn: return uiText("Card", "Carte");
    case answerColumn: return uiText("Answer", "Réponse");
    case deckColumn: return uiText("Deck", "Paquet");
    default: return QString();
    }
}

// --- The view ---------------------------------------------------------------------------

CardBrowserView::CardBrowserView(ReviewRecorder& model, std::optional<std::string> deck, EditorOpener openEditor,
                                 QWidget* parent)
    : QWidget(parent), model_(model), deck_(std::move(deck)), openEditor_(std::move(openEditor)) {
    setObjectName("cardBrowser");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 12);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    title_ = new QLabel(title(), this);
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    // A long deck path goes on to another line rather than widening the screen and squeezing the deck list.
    title_->setWordWrap(true);
    top->addWidget(title_, 1);
    top->addStretch();
    add_ = new QPushButton("+ " + uiText("Add card", "Ajouter une carte"), this);
    add_->setObjectName("browserAdd");
    top->addWidget(add_);
    column->addLayout(top);
    search_ = new QLineEdit(this);
    search_->setObjectName("browserSearch");
    search_->setPlaceholderText(uiText("Search this deck", "Rechercher dans ce paquet"));
    search_->setClearButtonEnabled(true);
    column->addWidget(search_);
    // Typing on arrival searches.
    setFocusProxy(search_);

    cards_ = new CardBrowserModel(model_, deck_, this);
    table_ = new QTableView(this);
    table_->setObjectName("browserTable");
    table_->setModel(cards_);
    // Connected after setModel(), which gives the table a new selection model; a connection made
    // earlier would be to the old one. The id is noted rather than the card, as it still means
    // something after the cards are replaced.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& now) {
        const BundleCard* card = now.isValid() ? cards_->card(now.row()) : nullptr;
        currentCard_ = card ? std::optional(card->cid) : std::nullopt;
    });
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->setIconSize(QSize(48, 34));
    // Rows have one fixed height, at least 40 so that the 34 pixel icon fits. A font 17 pixels
    // high gives 27 and so 40; one 34 high gives 44.
    table_->verticalHeader()->setDefaultSectionSize(std::max(table_->fontMetrics().height() + 10, 40));
    table_->horizontalHeader()->setSectionResizeMode(CardBrowserModel::cardColumn, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(CardBrowserModel::answerColumn, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(CardBrowserModel::deckColumn, QHeaderView::Interactive);
    table_->horizontalHeader()->setSectionResizeMode(CardBrowserModel::stateColumn, QHeaderView::ResizeToContents);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    column->addWidget(table_, 1);
    // A child of the viewport outside any layout, so it lies over the empty rows and
    // redrawPlaceholder() has to size it.
    placeholder_ = new QLabel(table_->viewport());
    placeholder_->setObjectName("browserPlaceholder");
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setForegroundRole(QPalette::PlaceholderText);
    QFont placeholderFont = placeholder_->font();
    placeholderFont.setPointSizeF(placeholderFont.pointSizeF() * 1.2);
    placeholder_->setFont(placeholderFont);

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        cards_->setQuery(text);
        redrawPlaceholder();
    });
    // The rows a search listed by the texts folded before give way to those of the new texts: the
    // keyboard's place stays on its card.
    connect(cards_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        const QModelIndex current = table_->currentIndex();
        // A place already held, by reloadFromStore() or an earlier reset, is kept. Once folding is
        // done, a reset caused by typing holds nothing, and the table starts without a current
        // row.
        if (cards_->indexing() && current.isValid() && !held_) held_ = Place{currentCard_, current.row(), current.column()};
    });
    // Connected after setModel(), so the table has already handled the reset and dropped its
    // current row when placeHeld() chooses one.
    connect(cards_, &QAbstractItemModel::modelReset, this, [this] {
        redrawPlaceholder();
        placeHeld();
    });
    // A click chooses a row and the keyboard stays in the list, where Shift+Down and Delete mean the
    // list; Return or a double click opens the card.
    auto opening = [this](const QModelIndex& index) {
        // open() keeps this set while its editor runs, so a further signal from a row meanwhile
        // does not open a second editor.
        if (opening_) return;
        if (const BundleCard* card = cards_->card(index.row())) open(card->cid);
    };
    connect(table_, &QTableView::doubleClicked, this, opening);
    connect(table_, &QTableView::activated, this, [this, opening](const QModelIndex& index) {
        // A style that activates on one click must not take the keyboard out of the list.
        if (QApplication::mouseButtons() == Qt::NoButton) opening(index);
    });
    connect(table_, &QTableView::customContextMenuRequested, this, [this](const QPoint& at) { showMenu(at); });
    connect(add_, &QPushButton::clicked, this, [this] { open(std::nullopt); });
    // The model loaded its cards in its own constructor, before the reset handler was connected,
    // so the first state is drawn here.
    redrawPlaceholder();
}

QString CardBrowserView::title() const {
    return deck_ ? QString::fromStdString(*deck_) : uiText("All cards", "Toutes les cartes");
}

void CardBrowserView::reloadFromStore() {
    // A reload resets the rows: the keyboard's place goes back to its card, or to the same row. The
    // card was noted when it became current: the collection its row points into may be gone by now.
    const QModelIndex current = table_->currentIndex();
    // With no current row, a place still waiting for folded texts is left as it is.
    if (current.isValid()) held_ = Place{currentCard_, current.row(), current.column()};
    cards_->reload();
    redrawPlaceholder();
}

void CardBrowserView::placeHeld() {
    if (!held_) return;
    if (cards_->rowCount() == 0) {
        // Rows to come once the search texts are folded take the place then.
        if (!cards_->indexing()) held_.reset();
        return;
    }
    const Place place = *held_;
    held_.reset();
    // Falls back to the same row, or the last one if the list is shorter: held row 7 in a list of
    // 5 gives row 4. The loop below replaces this when the noted card is still listed, and does
    // not run when no card was noted.
    int row = std::min(place.row, cards_->rowCount() - 1);
    for (int k = 0; place.card && k < cards_->rowCount(); ++k)
        if (cards_->card(k)->cid == *place.card) {
            row = k;
            break;
        }
    table_->setCurrentIndex(cards_->index(row, place.column));
}

void CardBrowserView::redrawPlaceholder() {
    // No rows while a search waits for its texts does not yet mean no match, so the label stays
    // hidden until folding is done.
    const bool empty = cards_->rowCount() == 0 && !(cards_->indexing() && !search_->text().trimmed().isEmpty());
    placeholder_->setText(search_->text().isEmpty() ? uiText("No cards here yet", "Aucune carte ici pour l’instant")
                                                    : uiText("Nothing matches", "Aucun résultat"));
    placeholder_->setVisible(empty);
    placeholder_->resize(table_->viewport()->size());
}

void CardBrowserView::open(std::optional<int64_t> card) {
    opening_ = true;
    if (openEditor_) {
        openEditor_(card);
    } else {
        QDialog sheet(this);
        sheet.setObjectName("browserEditor");
        auto* layout = new QVBoxLayout(&sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        const Store* store = model_.store();
        // Null without an id, or when the store has no such card; the editor then opens to create
        // a card in this deck.
        const BundleCard* edited = store && card ? store->card(*card) : nullptr;
        auto* editor = new CardEditorView(model_, edited ? CardEditorView::Mode::edit(*edited)
                                                         : CardEditorView::Mode::create(deck_));
        // The sheet lives on this stack frame, and exec() holds the frame until the sheet closes,
        // so the reference stays valid while the editor is in use.
        editor->dismiss = [&sheet] { sheet.accept(); };
        layout->addWidget(sheetBody(editor, &sheet));
        fitToScreen(sheet);
        sheet.exec();
    }
    opening_ = false;
    // The editor may have changed, added or retired cards.
    reloadFromStore();
}

void CardBrowserView::retire(const BundleCard& card) {
    // The answer arrives after this method has returned, when the caller's card may be gone, so
    // only the id goes into the handler.
    const int64_t id = card.cid;
    confirmation_ = new QMessageBox(this);
    confirmation_->setObjectName("browserRetireConfirmation");
    confirmation_->setAttribute(Qt::WA_DeleteOnClose);
    confirmation_->setIcon(QMessageBox::Warning);
    confirmation_->setText(uiText("Delete this card?", "Supprimer cette carte\u00a0?"));
    confirmation_->setInformativeText(uiText("It stops coming up. Its review history is kept, and you can "
                                                  "restore it here.",
                                                  "Elle ne reviendra plus. Son historique est conservé et tu peux la "
                                                  "rétablir ici."));
    QPushButton* destroy =
        addDeleteButtons(*confirmation_, uiText("Delete", "Supprimer"), uiText("Cancel", "Annuler"));
    connect(confirmation_, &QMessageBox::finished, this, [this, destroy, id] {
        // Only a click on the delete button counts. Cancelling or closing the box by other means
        // ends here with nothing written.
        const bool confirmed = confirmation_ && confirmation_->clickedButton() == destroy;
        confirmation_ = nullptr;
        if (!confirmed) return;
        setRetired(true, id);
    });
    confirmation_->open();
}

void CardBrowserView::restore(const BundleCard& card) { setRetired(false, card.cid); }

// Deleting and restoring each write a content record naming the card and the operation; the card
// in memory is not touched. The row changes with the reload that follows the write, which runs
// after a failure too, so the list shows what the store holds.
void CardBrowserView::setRetired(bool retired, int64_t id) {
    const char* op = retired ? "delete" : "restore";
    writeContent(*this, model_, {ContentRecord::cardLine(id, op, Authoring::nowSeconds())},
                 [this, op](std::optional<std::string> failure) {
                     if (failure) Diag::log(std::string("card ") + op + " failed: " + *failure);
                     reloadFromStore();
                 });
}

void CardBrowserView::showMenu(const QPoint& at) {
    const QModelIndex index = table_->indexAt(at);
    // Below the last row the index is invalid and its row -1, so there is no card and no menu.
    const BundleCard* card = cards_->card(index.row());
    if (!card) return;
    // Copied because the menu runs its own event loop, in which a reload may replace the cards the
    // pointer leads into.
    const BundleCard chosen = *card;
    QMenu menu(this);
    if (chosen.deleted)
        menu.addAction(QString::fromUtf8("\u21B6 ") + uiText("Restore", "Rétablir"), this, [this, chosen] { restore(chosen); });
    else
        menu.addAction(uiText("Delete", "Supprimer"), this, [this, chosen] { retire(chosen); });
    menu.exec(table_->viewport()->mapToGlobal(at));
}

void CardBrowserView::keyPressEvent(QKeyEvent* event) {
    // Delete retires the selected card, or restores a retired one; once per press, or a held key would
    // restore a card and ask to delete it again.
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        if (event->isAutoRepeat()) return event->accept();
        // Without a current card the key goes on to the base class. Deleting asks first through
        // retire(), while restoring is written straight away.
        const QModelIndex index = table_->currentIndex();
        if (const BundleCard* card = cards_->card(index.row())) {
            const BundleCard chosen = *card;
            if (chosen.deleted)
                restore(chosen);
            else
                retire(chosen);
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

} // namespace vellorin
