// The recap of a finished walk: its header (how many cards, the tally of
// grades, how to use the list) and the extra controls of its rows, which are
// review rows (ui/kit/ReviewRow). Corrections go through the walk, which writes
// them; the rows redraw from it.
#pragma once

#include "live/walk/TutorEngine.hpp"

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace vellorin {

class WalkRecapHeader : public QWidget {
public:
    explicit WalkRecapHeader(QWidget* parent = nullptr);
    void set(const std::vector<TutorEngine::Result>& results, const std::optional<std::string>& notice);
    QString countText() const;

private:
    QLabel* count_ = nullptr;
    QLabel* notice_ = nullptr;
    QLabel* tally_ = nullptr;
    QLabel* hint_ = nullptr;
};

// The extra controls of a walk card in the recap: the kept mark while the
// card waits for the end, and the button that opens a conversation about it
// (only when `talk` is given; enabled once the walk let go of the audio).
class WalkRecapActions : public QWidget {
    Q_OBJECT

public:
    WalkRecapActions(const TutorEngine& engine, const BundleCard& card, std::function<void()> talk,
                     QWidget* parent = nullptr);
    QLabel* keptMark() const { return kept_; }
    QPushButton* talkButton() const { return talk_; }

private:
    QLabel* kept_ = nullptr;
    QPushButton* talk_ = nullptr;
};

} // namespace vellorin
