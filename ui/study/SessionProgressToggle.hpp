// The counter of a visual review run: the cards left by kind (new blue,
// learning red, review green, the kind on screen underlined) or a green bar
// of the run's progress. A click switches between the two and the choice is
// kept in the setting "studyShowsProgress". Both faces stay laid out, so the
// width holds when switching. It counts afresh at each redraw, which its host
// asks for whenever the run changes.
#pragma once

#include <QPushButton>
#include <cstdint>

class QProgressBar;
class QStackedLayout;

namespace vellorin {

class SessionCountsLabel;
class VisualSession;

class SessionProgressToggle : public QPushButton {
public:
    explicit SessionProgressToggle(const VisualSession& session, QWidget* parent = nullptr);

    void redraw();
    bool showsProgress() const;

    // The run's numbers as drawn: what is left, what was answered, and the
    // share answered (0 for an empty run).
    struct Progress {
        int64_t remaining = 0;
        int64_t reviewed = 0;
        double fraction = 0;
        int percent() const { return static_cast<int>(fraction * 100); }
    };
    static Progress progress(int64_t remaining, int64_t reviewed);

private:
    const VisualSession& session_;
    QStackedLayout* faces_ = nullptr;
    SessionCountsLabel* counts_ = nullptr;
    QProgressBar* bar_ = nullptr;
};

} // namespace vellorin
