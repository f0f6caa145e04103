// The compact study-habit view on the whole collection's home: the streak and
// today's status, a grid of the last weeks coloured by how much was studied
// each day, and the year's studied days with the longest streak. It draws the
// snapshot moved to the current time each time it paints, and handles no
// clicks itself: the deck screen makes it a button to the statistics.
#pragma once

#include "core/stats/HabitSnapshot.hpp"

#include <QWidget>

namespace vellorin {

class ReviewHeatmapStrip : public QWidget {
public:
    ReviewHeatmapStrip(int weeks, QWidget* parent = nullptr);
    void setSnapshot(const HabitSnapshot& snapshot);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {160, sizeHint().height()}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The cell size for a grid row `width` points wide.
    static double cellSize(double width, int columns);
    // The three texts, for the current time and teacher language.
    struct Texts {
        std::string headline, today, year;
        bool needsToday = false;
        bool streak = false;
    };
    static Texts texts(const HabitSnapshot& projected);

protected:
    void paintEvent(class QPaintEvent* event) override;

private:
    HabitSnapshot snapshot_;
    int weeks_;
};

} // namespace vellorin
