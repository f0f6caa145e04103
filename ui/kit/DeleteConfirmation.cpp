/*
 * Adds both buttons to a question box and returns the destructive one, so that the caller can
 * compare it with clickedButton() afterwards.
 */
#include "ui/kit/DeleteConfirmation.hpp"

#include <QMessageBox>
#include <QPushButton>

namespace vellorin {

QPushButton* addDeleteButtons(QMessageBox& box, const QString& deleteLabel, const QString& cancelLabel) {
    QPushButton* destroy = box.addButton(deleteLabel, QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(cancelLabel, QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    return destroy;
}

} // namespace vellorin
