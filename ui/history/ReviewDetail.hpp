// One review in full, in a sheet opened from a row of the history or of the
// walk recap: when and how it went, the card, what the learner said, what the
// tutor answered, both sides of the card rendered, the card editor (E), and
// the grade, which can be corrected here. The sheet writes nothing itself:
// a correction calls back into its opener, which rebuilds the review.
#pragma once

#include "core/content/RendererSide.hpp"
#include "live/app/ReviewShown.hpp"

#include <QDialog>
#include <functional>

class QButtonGroup;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace vellorin {

class CardWebView;
class GradeCorrector;
class LineLimitedLabel;
class ReviewRecorder;

class ReviewDetailView : public QDialog {
public:
    // `actions` (may be null) shows under what was heard.
    ReviewDetailView(ReviewShown review, ReviewRecorder& model, std::function<void(Grade)> regrade,
                     QWidget* actions = nullptr, QWidget* parent = nullptr);
    // The opener's rebuilt review (after a correction, an edit, a new thumbnail).
    void setReview(ReviewShown review);
    const ReviewShown& review() const { return review_; }

    GradeCorrector* corrector() const { return corrector_; }
    QPushButton* editButton() const { return edit_; }
    QPushButton* sideButton(Renderer::Side side) const;
    Renderer::Side side() const { return side_; }
    QString factsText() const;
    QString heardLine() const;
    bool showsCard() const;
    // What the page of a card no longer in the collection says.
    QString goneLine() const;

private:
    void redraw();
    void showSide();
    void editCard();

    ReviewShown review_;
    ReviewRecorder& model_;
    Renderer::Side side_ = Renderer::Side::back;
    bool editing_ = false;
    QLabel* facts_ = nullptr;
    LineLimitedLabel* title_ = nullptr;
    QLabel* badge_ = nullptr;
    LineLimitedLabel* heard_ = nullptr;
    LineLimitedLabel* feedback_ = nullptr;
    LineLimitedLabel* enrichment_ = nullptr;
    QStackedWidget* cardPages_ = nullptr;
    QButtonGroup* sides_ = nullptr;
    QPushButton* question_ = nullptr;
    QPushButton* answer_ = nullptr;
    QPushButton* edit_ = nullptr;
    CardWebView* face_ = nullptr;
    QLabel* goneTitle_ = nullptr;
    QLabel* goneText_ = nullptr;
    GradeCorrector* corrector_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* done_ = nullptr;
};

} // namespace vellorin
