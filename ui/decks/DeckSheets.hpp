// The deck administration sheets: a deck's options (its name, daily limits,
// walk setting and removal) and a new deck. Each change is one list of
// content lines handed to the recorder in one call; a failure keeps the sheet
// open with what was typed and says why at the top. Main thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QSpinBox;

namespace vellorin {

class ReviewRecorder;

// A labelled whole number of 0 or more: what a deck limit may be. Its steps stop
// at 9999; text that is not such a number never reaches the value.
class NumberField : public QWidget {
public:
    NumberField(const QString& label, QWidget* parent = nullptr);
    int value() const;
    // A limit held elsewhere as a wider number, clamped to what the field holds.
    void setValue(int64_t value);
    QSpinBox* spin() const { return spin_; }
    std::function<void(int)> onChange;

private:
    QSpinBox* spin_ = nullptr;
};

class DeckOptionsView : public QWidget {
public:
    // `deck` is the full name as the collection knows it; `model` outlives the view.
    DeckOptionsView(ReviewRecorder& model, std::string deck, QWidget* parent = nullptr);

    // Told after a save with the deck's name after it, or after a removal with none.
    std::function<void(const std::optional<std::string>&)> onSaved;
    std::function<void()> dismiss;

    void save();
    void remove();

    bool renamed() const;
    QString explanation() const;
    QString title() const;
    const std::optional<std::string>& error() const { return error_; }

    QLineEdit* nameField() const { return name_; }
    NumberField* newField() const { return newPerDay_; }
    NumberField* reviewsField() const { return reviewsPerDay_; }
    QCheckBox* walkSwitch() const { return walk_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* resetButton() const { return reset_; }
    QMessageBox* deleteConfirmation() const { return confirmation_; }
    QLabel* ankiRow() const { return ankiValue_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void load();
    // Shows a failed save or delete, in the sheet's language.
    void failed(const char* english, const char* french, const std::string& why);
    void redraw();

    ReviewRecorder& model_;
    std::string deck_;
    bool loaded_ = false;
    bool focusedOnce_ = false;
    std::optional<std::string> error_;
    QLabel* title_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QLabel* nameHeader_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLabel* limitsHeader_ = nullptr;
    NumberField* newPerDay_ = nullptr;
    NumberField* reviewsPerDay_ = nullptr;
    QLabel* limitsFooter_ = nullptr;
    QLabel* walkHeader_ = nullptr;
    QCheckBox* walk_ = nullptr;
    QLabel* walkFooter_ = nullptr;
    QLabel* ankiLabel_ = nullptr;
    QLabel* ankiValue_ = nullptr;
    QPushButton* reset_ = nullptr;
    QLabel* ankiFooter_ = nullptr;
    QPushButton* delete_ = nullptr;
    QLabel* deleteFooter_ = nullptr;
    QMessageBox* confirmation_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
};

class NewDeckView : public QWidget {
public:
    explicit NewDeckView(ReviewRecorder& model, QWidget* parent = nullptr);

    // Told after a creation with the cleaned name.
    std::function<void(const std::string&)> onCreated;
    std::function<void()> dismiss;

    void create();
    QString explanation() const;
    const std::optional<std::string>& error() const { return error_; }

    QLineEdit* nameField() const { return name_; }
    QCheckBox* walkSwitch() const { return walk_; }
    QPushButton* createButton() const { return create_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();

    ReviewRecorder& model_;
    std::optional<std::string> error_;
    bool focusedOnce_ = false;
    QLabel* title_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLabel* footer_ = nullptr;
    QWidget* walkSection_ = nullptr;
    QCheckBox* walk_ = nullptr;
    QLabel* walkFooter_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* create_ = nullptr;
};

} // namespace vellorin
