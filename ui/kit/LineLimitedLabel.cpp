#include "ui/kit/LineLimitedLabel.hpp"

#include <QEvent>
#include <QTextLayout>

namespace vellorin {

LineLimitedLabel::LineLimitedLabel(int lines, QWidget* parent) : QLabel(parent), lines_(std::max(1, lines)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void LineLimitedLabel::setFullText(const QString& text) {
    full_ = text;
    cut();
}

void LineLimitedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    cut();
}

void LineLimitedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) cut();
}

void LineLimitedLabel::cut() {
    const int width = contentsRect().width() - 2 * margin();
    if (width <= 0) {
        setText(full_);
        return;
    }
    // Only the start of a long text is laid out: no more characters than its
    // lines and one more could hold in the narrowest glyph, so that a field of
    // a hundred thousand characters costs no more than a short one.
    const int narrowest = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('.')));
    const qsizetype room = qsizetype(lines_ + 1) * (width / narrowest + 1);
    const bool cutShort = full_.size() > room;
    QString laid = cutShort ? full_.left(room) : full_;
    laid.replace('\n', QChar::LineSeparator);
    // The lines are laid out as the label wraps them; the shown ones are then
    // set apart by line breaks, so that the label wraps them the same way.
    QTextLayout layout(laid, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList shown;
    QString last;
    bool more = cutShort;
    for (int line = 0; line < lines_; ++line) {
        QTextLine next = layout.createLine();
        if (!next.isValid()) break;
        next.setLineWidth(width);
        const QString text =
            laid.mid(next.textStart(), next.textLength()).remove(QChar::LineSeparator).trimmed();
        if (line < lines_ - 1) {
            shown << text;
            continue;
        }
        more = more || layout.createLine().isValid();
        // The last line shown takes what follows it when the text goes on in the same
        // paragraph; after a line break, it is its own text and the ellipsis.
        const QString rest = laid.mid(next.textStart());
        last = rest.contains(QChar::LineSeparator) ? text + QChar(0x2026) : rest.simplified();
    }
    layout.endLayout();
    if (!more) {
        setText(full_);
        return;
    }
    // Marks of no width can leave the laid-out start short of the lines: its last line then ends it.
    if (last.isEmpty() && !shown.isEmpty()) last = shown.takeLast();
    QString ended = fontMetrics().elidedText(last, Qt::ElideRight, width);
    if (!ended.endsWith(QChar(0x2026)))
        ended = fontMetrics().elidedText(last + QChar(0x2026), Qt::ElideRight, width);
    shown << ended;
    setText(shown.join('\n'));
}

} // namespace vellorin
