// One review in a list, drawn the same in the history and in the walk
// recap: the facts line, the card's picture and texts, what the learner said,
// the opener's extra controls and the grade corrector. A click on the about
// block opens the review in full; a click on a grade corrects it.
//
// The history draws thousands of rows through one ReviewRow used as a stamp
// (ReviewRow::paintStamp and hit); the recap holds one ReviewRow per card.
#pragma once

#include "core/collection/Grade.hpp"
#include "core/history/ReviewFacts.hpp"
#include "live/app/ReviewShown.hpp"

#include <QPixmap>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPainter;

namespace vellorin {

class GradeCorrector;
class LineLimitedLabel;

// The facts line as rich text: the mark of how it was answered, then the
// pieces joined by " · ", the "corrected" word in orange.
QString factsLine(const ReviewFacts& facts, double now);
// What was heard: between guillemets, or "(nothing heard)" / "(rien entendu)".
QString heardText(const std::string& heard);
// The mark of a walk's turn whose answer was not heard, in place of a grade.
QString unheardText();
QString heardTextColor();

// The card part of a row: picture (or its placeholder while it is made),
// title with badge, the heard line and the answer line.
class CardRowLabel : public QWidget {
public:
    explicit CardRowLabel(QWidget* parent = nullptr);
    void set(const CardSummary& summary, const std::optional<QByteArray>& thumbnail,
             const std::optional<std::string>& heard);
    QString titleText() const;
    QString heardLine() const;
    // What the picture frame shows.
    enum class Picture { none, placeholder, image };
    // The frame's picture: the thumbnail, rounded; the placeholder mark while it is made or when it
    // failed, for a card with a picture; else none (a null pixmap).
    static QPixmap framed(const std::optional<QByteArray>& thumbnail, bool hasPicture);
    Picture picture() const { return picture_; }

private:
    QLabel* image_ = nullptr;
    LineLimitedLabel* title_ = nullptr;
    QLabel* badge_ = nullptr;
    LineLimitedLabel* heard_ = nullptr;
    LineLimitedLabel* detail_ = nullptr;
    Picture picture_ = Picture::none;
};

class ReviewRow : public QWidget {
    Q_OBJECT

public:
    // Without `open` the row is inert; `actions` (may be null) sits left of the corrector.
    ReviewRow(ReviewShown review, std::function<void(Grade)> regrade, std::function<void()> open,
              QWidget* actions = nullptr, QWidget* parent = nullptr);
    void set(ReviewShown review);
    const ReviewShown& review() const { return review_; }
    GradeCorrector* corrector() const { return corrector_; }
    // Where the corrector stands on a turn not heard, which has no grade.
    QLabel* unheardMark() const { return unheard_; }
    QWidget* about() const { return about_; }
    CardRowLabel* label() const { return label_; }
    QString factsText() const;
    // Redraws the facts line for this moment (relative times move on).
    void refreshFacts();

    // The stamp's part: lays the row out at `size` and paints it at `at`.
    void paintStamp(QPainter* painter, QPoint at, QSize size);
    // The grade under `point` (row coordinates) once laid out, none elsewhere.
    std::optional<Grade> gradeAt(QPoint point) const;

private:
    ReviewShown review_;
    QWidget* about_ = nullptr;
    QLabel* facts_ = nullptr;
    QLabel* chevron_ = nullptr;
    CardRowLabel* label_ = nullptr;
    GradeCorrector* corrector_ = nullptr;
    QLabel* unheard_ = nullptr;
};

} // namespace vellorin
