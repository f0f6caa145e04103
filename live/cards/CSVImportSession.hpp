// The live state behind the add-cards sheet for one opened source: the parsed
// file, the import settings, a copy of the collection, its duplicate index and
// the plan, kept in step so the sheet always shows what committing now would
// do. The session plans; it never writes.
//
// Invariants: once no planning is pending, `plan` equals CSVImport::plan of
// the file's rows for the current separator, the settings, the store and the
// index; the index is built from the current store only (at creation and on
// refresh, never on a change of settings); the file is split at most once per
// separator for the session's life. Assigning the settings or the parse cache
// a value equal to the current one notifies no one; the store, the index and
// the plan notify on every assignment. Main thread only.
//
// Planning runs inline unless `planOn` hands it a pool: then a change or a
// refresh splits and plans there, `planning()` is true meanwhile, and only the
// newest request's result is taken in (settings, plan and all at once), so the
// window never waits for a large file. An edit made while one is pending
// applies to the settings as last asked for.
#pragma once

#include "core/content/DuplicateIndex.hpp"
#include "core/csv/CSVFile.hpp"
#include "core/csv/CSVImportPlan.hpp"
#include "core/csv/CSVImportSettings.hpp"
#include "core/store/Store.hpp"

#include <QObject>
#include <QThreadPool>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

    // Everything a session starts with, computed on any thread.
    struct Prepared {
        std::shared_ptr<const CSVFile> file;
        std::shared_ptr<const Store> store;
        CSVImport::Settings settings;
        std::shared_ptr<const Authoring::DuplicateIndex> index;
        std::shared_ptr<const std::vector<CSVFile::Row>> rows;
        CSVImport::Plan plan;
        bool hasMarkup = false;
    };
    // Suggests settings, indexes the collection, splits and plans; never fails.
    static Prepared prepare(CSVFile file, std::shared_ptr<const Store> store, const std::optional<std::string>& deck);

    CSVImportSession(CSVFile file, Store store, const std::optional<std::string>& deck, QObject* parent = nullptr);
    explicit CSVImportSession(Prepared prepared, QObject* parent = nullptr);

    const CSVFile& file() const { return *file_; }
    bool hasMarkup() const { return hasMarkup_; }
    const Store& store() const { return *store_; }
    std::shared_ptr<const Store> sharedStore() const { return store_; }
    const CSVImport::Settings& settings() const { return settings_; }
    const CSVImport::Plan& plan() const { return *plan_; }
    // The same plan, shared: a write may read it on another thread while the session lives on.
    std::shared_ptr<const CSVImport::Plan> sharedPlan() const { return plan_; }
    // The field names of the note type the settings name; empty when the collection lacks it.
    std::vector<std::string> fields() const;

    // From now on plans on `pool` (none: inline).
    void planOn(QThreadPool* pool) { pool_ = pool; }
    // A change or refresh is being planned.
    bool planning() const { return planning_; }

    // The only way settings change: `edit` gets a copy to modify. A change of
    // separator, note type or first-row setting brings the suggested column
    // mapping back; other changes keep a hand-made one.
    void change(const std::function<void(CSVImport::Settings&)>& edit);
    // Replans against a newer collection; the settings stay as they are.
    void refresh(Store store);
    void refresh(std::shared_ptr<const Store> store);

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
    void planningChanged(bool planning);

private:
    // One request: what to plan with; null members are computed by the job.
    struct Request {
        CSVImport::Settings settings;
        bool suggestColumns = false;
        std::shared_ptr<const Store> store;  // set: a refresh
        std::shared_ptr<const Authoring::DuplicateIndex> index;
        std::shared_ptr<const std::vector<CSVFile::Row>> rows;
    };
    void request(Request wanted);
    void takeIn(uint64_t generation, Request done, bool split, CSVImport::Plan plan);
    void setSettings(CSVImport::Settings settings);
    void setPlan(CSVImport::Plan plan);

    std::shared_ptr<const CSVFile> file_;
    bool hasMarkup_ = false;
    std::shared_ptr<const Store> store_;
    CSVImport::Settings settings_;
    std::shared_ptr<const CSVImport::Plan> plan_;
    std::shared_ptr<const Authoring::DuplicateIndex> index_;
    std::map<CSVFile::Separator, std::shared_ptr<const std::vector<CSVFile::Row>>> parsed_;

    QThreadPool* pool_ = nullptr;
    bool planning_ = false;
    uint64_t generation_ = 0;
    // The settings as last asked for, and whether their columns are still to be suggested.
    CSVImport::Settings wanted_;
    bool wantedSuggest_ = false;
    std::shared_ptr<const Store> wantedStore_;
};

} // namespace vellorin
