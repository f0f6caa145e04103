// The history screen: every review, newest first, a search over the cards'
// words and what was asked and heard, one review opened in full, and the
// correction of a grade (a new "override" line; the row keeps its identity).
//
// The list is a model over the finder's matching reviews, each row drawn by
// one ReviewRow used as a stamp, so tens of thousands of rows cost nothing to
// show. Clicking one of a row's four grades corrects it; clicking elsewhere
// in the row opens the review. A correction that cannot be written keeps the
// old grade and says why above the list.
#pragma once

#include "live/app/HistoryFinder.hpp"
#include "ui/kit/UniformRowList.hpp"

#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QStackedWidget;

namespace vellorin {

class AppModel;
class HistoryRows;
class UniformRowList;
class ReviewDetailView;

class HistoryView : public QWidget {
    Q_OBJECT
public:
    explicit HistoryView(AppModel& model, QWidget* parent = nullptr);

    HistoryFinder& finder() { return finder_; }
    QLineEdit* searchField() const { return search_; }
    UniformRowList* list() const { return list_; }
    QString caption() const;
    QString errorText() const;
    // Corrects the row whose root review is at `id` to `grade`; false when
    // nothing was written (the grade already in force, or a failure). The
    // view is disabled till the collection is read back with the correction.
    bool regrade(double id, Grade grade);
    // Opens the review of that row in its sheet.
    void open(double id);
    ReviewDetailView* openedReview() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    std::optional<Store::HistoryItem> find(double id) const;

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
    UniformRowList* list_ = nullptr;
    HistoryRows* rows_ = nullptr;
    QPointer<ReviewDetailView> detail_;
    std::optional<double> opened_;
    std::string listedQuery_;
};

} // namespace vellorin
