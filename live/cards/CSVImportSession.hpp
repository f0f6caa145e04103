// The live state behind the add-cards sheet for one opened source: the parsed
// file, the import settings, a copy of the collection, its duplicate index and
// the plan, kept in step so the sheet always shows what committing now would
// do. The session plans; it never writes.
//
// Invariants: `plan` always equals CSVImport::plan of the file's rows for the
// current separator, the settings, the store and the index; the index is built
// from the current store only (at creation and on refresh, never on a change
// of settings); the file is split at most once per separator for the session's
// life. Assigning the settings or the parse cache a value equal to the current
// one notifies no one; the store, the index and the plan notify on every
// assignment. Main thread only.
#pragma once

#include "core/content/DuplicateIndex.hpp"
#include "core/csv/CSVFile.hpp"
#include "core/csv/CSVImportPlan.hpp"
#include "core/csv/CSVImportSettings.hpp"
#include "core/store/Store.hpp"

#include <QObject>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {

class CSVImportSession : public QObject {
    Q_OBJECT
public:
    // A two-way link between a control and one setting.
    template <typename T> struct Binding {
        std::function<T()> get;
        std::function<void(T)> set;
    };

    CSVImportSession(CSVFile file, Store store, const std::optional<std::string>& deck, QObject* parent = nullptr);

    const CSVFile& file() const { return file_; }
    bool hasMarkup() const { return hasMarkup_; }
    const Store& store() const { return store_; }
    const CSVImport::Settings& settings() const { return settings_; }
    const CSVImport::Plan& plan() const { return plan_; }
    // The field names of the note type the settings name; empty when the collection lacks it.
    std::vector<std::string> fields() const;

    // The only way settings change: `edit` gets a copy to modify. A change of
    // separator, note type or first-row setting brings the suggested column
    // mapping back; other changes keep a hand-made one.
    void change(const std::function<void(CSVImport::Settings&)>& edit);
    // Replans against a newer collection; the settings stay as they are.
    void refresh(Store store);

    template <typename T> Binding<T> binding(T CSVImport::Settings::*member) {
        return {[this, member] { return settings_.*member; },
                [this, member](T value) { change([&](CSVImport::Settings& s) { s.*member = std::move(value); }); }};
    }
    // A field's column, -1 when unmapped; writing a negative value unmaps it.
    Binding<int> column(const std::string& field);

signals:
    void storeChanged();
    void settingsChanged();
    void planChanged();
    void indexChanged();
    void parsedChanged();

private:
    const std::vector<CSVFile::Row>& rows(CSVFile::Separator separator);
    void setSettings(CSVImport::Settings settings);
    void setPlan(CSVImport::Plan plan);
    void setIndex(Authoring::DuplicateIndex index);

    CSVFile file_;
    bool hasMarkup_ = false;
    Store store_;
    CSVImport::Settings settings_;
    CSVImport::Plan plan_;
    Authoring::DuplicateIndex index_;
    std::map<CSVFile::Separator, std::vector<CSVFile::Row>> parsed_;
};

} // namespace vellorin
