// The history screen: every review, newest first, a search over the cards'
// words and what was asked and heard, one review opened in full, and the
// correction of a grade (a new "override" line; the row keeps its identity).
//
// The list is a table over the finder's matching reviews, so tens of
// thousands of rows cost nothing to show. Clicking one of a row's four grades
// corrects it; clicking elsewhere in the row opens the review. A correction
// that cannot be written shows a short error above the list.
#pragma once

#include "live/app/HistoryFinder.hpp"

#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QStackedWidget;
class QTableView;

namespace vellorin {

class AppModel;
class HistoryTable;

class HistoryView : public QWidget {
    Q_OBJECT
public:
    explicit HistoryView(AppModel& model, QWidget* parent = nullptr);

    HistoryFinder& finder() { return finder_; }
    QLineEdit* searchField() const { return search_; }
    QTableView* table() const { return table_; }
    QString caption() const;
    // Corrects the row whose root review is at `id` to `grade`; false when
    // nothing was written (the grade already in force, or a failure).
    bool regrade(double id, int grade);
    // Opens the review of that row in a dialog.
    void open(double id);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    AppModel& model_;
    HistoryFinder finder_;
    QLabel* title_ = nullptr;
    QLabel* caption_ = nullptr;
    QLabel* error_ = nullptr;
    QLineEdit* search_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* noMatch_ = nullptr;
    QProgressBar* indexing_ = nullptr;
    QTableView* table_ = nullptr;
    HistoryTable* rows_ = nullptr;
};

} // namespace vellorin
