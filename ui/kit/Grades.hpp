// The widgets that draw a grade or a count, one way on every screen: the
// grade corrector (the four grades with the one in force marked, used by the
// history, the walk recap, the review sheet and the walk's fix bar), the
// answer buttons of on-screen review, the tally of a walk's grades, and the
// counts of new, learning and review cards (blue, red, green) of a study run
// and of a deck. Names, colours and marks come from GradeStyle; texts are
// rebuilt in the teacher language at each redraw.
#pragma once

#include "core/collection/Grade.hpp"

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QPushButton;

namespace vellorin {

QColor gradeColor(int grade);

// "✔ 2 Good   ✖ 1 Again" as rich text; the empty text without grades 1 to 4.
QString gradeTally(const std::vector<int>& grades);

enum class ControlSize { small, regular };

// The kinds of cards a count is of, and their colours: blue, red, green.
enum class CountKind { new_, learning, review };
QColor countColor(CountKind kind);

// A study run's counts: "3 + 1 + 12" in monospaced digits, the kind of the
// card on screen underlined in its colour; one element for a screen reader,
// "3 new, 1 learning, 12 due left".
class SessionCountsLabel : public QLabel {
public:
    explicit SessionCountsLabel(QWidget* parent = nullptr);
    void set(int64_t newCount, int64_t learning, int64_t review, std::optional<CountKind> current);
    static QString said(int64_t newCount, int64_t learning, int64_t review);
};

// A deck's three counts, each right-aligned in its own slot (two digits wide
// for new and learning, three for review; a wider number widens its slot); a
// zero is drawn faint.
class DeckCountsLabel : public QWidget {
public:
    DeckCountsLabel(int64_t newCount, int64_t learning, int64_t review, QWidget* parent = nullptr);
    // Other counts in the same labels: an answer redraws a row without making it again.
    void set(int64_t newCount, int64_t learning, int64_t review);
    // Drawn on the list's selection colour.
    void setSelected(bool selected);

private:
    void recolour();
    QLabel* labels_[3] = {};
    std::array<int64_t, 3> values_ = {};
    bool selected_ = false;
};

class GradeCorrector : public QWidget {
public:
    enum class Expand { no, yes };
    // `onSelect` is told every pick, the grade in force included.
    GradeCorrector(std::function<void(Grade)> onSelect, ControlSize size, Expand expand = Expand::no,
                   QWidget* parent = nullptr);
    void setCurrent(int grade);
    int current() const { return current_; }
    QPushButton* button(int grade) const { return buttons_[grade - 1]; }
    // Redraws the names in the current teacher language.
    void restyle();

private:
    std::function<void(Grade)> onSelect_;
    int current_ = -1;
    QPushButton* buttons_[4] = {};
};

// The grade buttons under a revealed card, each captioned with the delay its
// grade gives; only Again and Good while the "visualPassFailGrading" setting
// is on, read at each redraw.
class AnswerButtons : public QWidget {
public:
    enum class Fill { no, yes };
    AnswerButtons(Fill fill, bool tight, std::function<void(Grade)> onGrade, QWidget* parent = nullptr);
    void setIntervals(std::map<int, std::string> intervals);
    // Re-reads the setting and the teacher language.
    void redraw();
    QPushButton* button(int grade) const { return buttons_[grade - 1]; }
    static bool passFail();

private:
    Fill fill_;
    bool tight_;
    std::map<int, std::string> intervals_;
    std::array<int, 2> widest_{}; // the buttons' width so far, with four buttons and with two
    QPushButton* buttons_[4] = {};
};

} // namespace vellorin
