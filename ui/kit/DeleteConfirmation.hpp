// The buttons of a delete question (a card, a deck): Return and Escape both
// keep it, so a key pressed out of habit never deletes one.
#pragma once

#include <QString>

class QMessageBox;
class QPushButton;

namespace vellorin {

// Adds the destructive button and the cancel button, the cancel one the default; returns the destructive one.
QPushButton* addDeleteButtons(QMessageBox& box, const QString& deleteLabel, const QString& cancelLabel);

} // namespace vellorin
