// The one-row choice of the deck cards go into: a deck of the collection
// from a menu, or a new name typed in. It only yields the name, as typed.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace vellorin {

class DeckPicker : public QWidget {
public:
    // Opens on the name field when `known` lacks `deck`, else on the menu.
    DeckPicker(std::string deck, std::vector<std::string> known, QWidget* parent = nullptr);

    // Told on every change of the name, from the menu or the field.
    std::function<void(const std::string&)> onChange;

    const std::string& deck() const { return deck_; }
    bool naming() const { return naming_; }
    // Offers other names (after a reload); the row stays as it is.
    void setKnown(std::vector<std::string> known);

    // "New deck…": the name is emptied and typed in.
    void startNaming();
    // "Choose an existing deck": back to the deck chosen before, or the first.
    void chooseExisting();

    QComboBox* menu() const { return menu_; }
    QLineEdit* field() const { return field_; }
    QPushButton* newButton() const { return new_; }
    QPushButton* existingButton() const { return existing_; }

private:
    void set(const std::string& deck);
    void redraw();

    std::string deck_;
    std::vector<std::string> known_;
    std::string chosen_;
    bool naming_ = false;
    bool drawing_ = false;
    QStackedWidget* pages_ = nullptr;
    QComboBox* menu_ = nullptr;
    QLineEdit* field_ = nullptr;
    QPushButton* new_ = nullptr;
    QPushButton* existing_ = nullptr;
};

} // namespace vellorin
