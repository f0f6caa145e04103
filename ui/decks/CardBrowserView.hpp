// The cards of a deck and its sub-decks, or of the whole collection, retired
// ones included, newest first: a search over their texts and fields, the card
// editor for a card or a new one, and retiring and restoring.
//
// The list is an item model over the loaded collection: rows are places in the
// store's cards, named only when drawn. The search text of every card is
// folded once in the background; each keystroke then only scans it.
#pragma once

#include "core/collection/ReviewBundle.hpp"

#include <QAbstractTableModel>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QTableView;

namespace vellorin {

class ReviewRecorder;
struct Store;

class CardBrowserModel : public QAbstractTableModel {
public:
    enum Column { cardColumn, answerColumn, deckColumn, stateColumn, columnCount_ };

    CardBrowserModel(ReviewRecorder& model, std::optional<std::string> deck, QObject* parent = nullptr);

    // Takes the cards of the collection as loaded now.
    void reload();
    // Spaces and tabs around the query do not count.
    void setQuery(const QString& query);
    const QString& query() const { return query_; }
    // Whether the search texts are still being folded. Meanwhile a search
    // matches the texts the rows' cards had before the reload, not none.
    bool indexing() const { return indexing_; }

    const BundleCard* card(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // A card's search text: its question, its answer and every field as stored.
    static std::string searchText(const BundleCard& card);

private:
    void filter();
    void foldSearchTexts(uint64_t generation);
    // Gives the rows the texts folded for the same cards before (`ids` as the rows were), and folds those of
    // a few cards new to the list; leaves the texts unfolded when many are new.
    void takeFolded(const std::vector<int64_t>& ids, std::vector<std::string> folded);

    ReviewRecorder& model_;
    std::optional<std::string> deck_;
    const Store* store_ = nullptr;
    std::vector<size_t> all_;          // places in the store's cards, highest card id first
    std::vector<int64_t> ids_;         // the card id of each of all_
    std::vector<std::string> folded_;  // the folded search text of each of all_, once indexed
    std::vector<uint32_t> shown_;      // indices into all_
    QString query_;
    std::string foldedQuery_;
    bool indexing_ = false;
    uint64_t generation_ = 0;
    mutable std::unordered_map<int64_t, QPixmap> pictures_; // finished thumbnails, decoded
};

class CardBrowserView : public QWidget {
public:
    // `model` outlives the view. `openEditor` shows the card editor for a card
    // (or a new one, with none) and returns once it is closed; without it the
    // browser opens its own sheet.
    using EditorOpener = std::function<void(std::optional<int64_t> card)>;
    CardBrowserView(ReviewRecorder& model, std::optional<std::string> deck, EditorOpener openEditor = {},
                    QWidget* parent = nullptr);

    // Follows a collection loaded again elsewhere.
    void reloadFromStore();
    void retire(const BundleCard& card);
    void restore(const BundleCard& card);

    QString title() const;
    CardBrowserModel* cards() const { return cards_; }
    QLineEdit* searchField() const { return search_; }
    QTableView* table() const { return table_; }
    QLabel* placeholder() const { return placeholder_; }
    QPushButton* addButton() const { return add_; }
    QMessageBox* retireConfirmation() const { return confirmation_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void open(std::optional<int64_t> card);
    void redrawPlaceholder();
    // Puts the keyboard's place held through a reload back on its card, or on the same row.
    void placeHeld();
    void showMenu(const QPoint& at);
    // Writes the card's retire or restore, then shows the rows read back.
    void setRetired(bool retired, int64_t id);

    ReviewRecorder& model_;
    std::optional<std::string> deck_;
    EditorOpener openEditor_;
    std::optional<int64_t> currentCard_;  // the card of the current row, noted when it became current
    // The keyboard's place before a reload, until rows are listed again: a search over a large collection
    // lists none until its texts are folded anew.
    struct Place {
        std::optional<int64_t> card;
        int row = 0;
        int column = 0;
    };
    std::optional<Place> held_;
    CardBrowserModel* cards_ = nullptr;
    QLabel* title_ = nullptr;
    QLineEdit* search_ = nullptr;
    QPushButton* add_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QMessageBox* confirmation_ = nullptr;
    bool opening_ = false;
};

} // namespace vellorin
