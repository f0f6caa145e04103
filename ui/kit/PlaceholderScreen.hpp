// A labelled stand-in for a screen that this build does not have yet: the
// screen's name and one line on what will stand there.
#pragma once

#include <QWidget>

namespace vellorin {

class PlaceholderScreen : public QWidget {
public:
    PlaceholderScreen(const QString& title, const QString& detail, QWidget* parent = nullptr);
    QString title() const { return title_; }

private:
    QString title_;
};

} // namespace vellorin
