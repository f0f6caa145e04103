// A word-wrapped plain-text label that shows at most a given number of lines
// of its text: when the text needs more at the label's width, the last line
// shown ends in an ellipsis. Capping the label's height instead left a long
// text centred in the room, its middle lines shown and cut through at the top
// and the bottom. The text is cut again whenever the width or the font changes.
#pragma once

#include <QLabel>

namespace vellorin {

class LineLimitedLabel : public QLabel {
public:
    LineLimitedLabel(int lines, QWidget* parent = nullptr);

    // The whole text; the label shows as much of it as its lines hold.
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void cut();

    QString full_;
    int lines_;
};

} // namespace vellorin
