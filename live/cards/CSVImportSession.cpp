// Keeping the add-cards plan in step with its settings and the collection.
#include "live/cards/CSVImportSession.hpp"

#include "live/cards/ReleaseOnPool.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <exception>

namespace vellorin {

// Works from its arguments alone, before a session exists. The order matters: the settings choose
// the separator that splits the rows, and the plan needs settings, rows and index together.
CSVImportSession::Prepared CSVImportSession::prepare(CSVFile file, std::shared_ptr<const Store> store,
                                                     const std::optional<std::string>& deck) {
    Prepared prepared;
    prepared.hasMarkup = file.hasMarkup();
    prepared.settings = CSVImport::Settings::suggested(file, *store, deck);
    prepared.index = std::make_shared<const Authoring::DuplicateIndex>(CSVImport::duplicateIndex(*store));
    prepared.rows = std::make_shared<const std::vector<CSVFile::Row>>(file.rows(prepared.settings.separator));
    prepared.plan = CSVImport::plan(file, *prepared.rows, prepared.settings, *store, *prepared.index);
    // File and store are moved from here on, so whatever reads them has to come earlier.
    prepared.file = std::make_shared<const CSVFile>(std::move(file));
    prepared.store = std::move(store);
    return prepared;
}

CSVImportSession::CSVImportSession(CSVFile file, Store store, const std::optional<std::string>& deck,
                                   QObject* parent)
    : CSVImportSession(prepare(std::move(file), std::make_shared<const Store>(std::move(store)), deck), parent) {}

CSVImportSession::CSVImportSession(Prepared prepared, QObject* parent)
    : QObject(parent), file_(std::move(prepared.file)), hasMarkup_(prepared.hasMarkup),
      store_(std::move(prepared.store)), settings_(std::move(prepared.settings)),
      plan_(std::make_shared<const CSVImport::Plan>(std::move(prepared.plan))),
      index_(std::move(prepared.index)), wanted_(settings_), wantedStore_(store_) {
    // Seeds the cache of split rows, keyed by separator, so returning to a separator already used
    // splits nothing again.
    parsed_.emplace(settings_.separator, std::move(prepared.rows));
}

// A note type the collection does not hold gives an empty list.
std::vector<std::string> CSVImportSession::fields() const {
    const auto notetype = store_->notetypes.find(std::to_string(settings_.notetypeID));
    return notetype == store_->notetypes.end() ? std::vector<std::string>{} : notetype->second.fields;
}

void CSVImportSession::change(const std::function<void(CSVImport::Settings&)>& edit) {
    // Edits build on the settings last asked for, not those in force, so quick edits add up: a new
    // separator followed by a change to the first-row setting, before any plan is back, yields a
    // request with both.
    CSVImport::Settings copy = wanted_;
    edit(copy);
    if (copy == wanted_) return;
    // These three decide how columns match fields, so the columns must be suggested anew. The flag
    // stays set until a result is taken in; otherwise a later edit, whose request replaces this
    // one, would lose the suggestion.
    if (copy.separator != wanted_.separator || copy.notetypeID != wanted_.notetypeID ||
        copy.firstRowNames != wanted_.firstRowNames)
        wantedSuggest_ = true;
    wanted_ = std::move(copy);
    Request wanted;
    wanted.settings = wanted_;
    request(std::move(wanted));
}

void CSVImportSession::refresh(Store store) { refresh(std::make_shared<const Store>(std::move(store))); }

void CSVImportSession::refresh(std::shared_ptr<const Store> store) {
    // `store_` stays as it is until the result arrives, so the collection shown still belongs to
    // the plan shown.
    wantedStore_ = std::move(store);
    Request wanted;
    wanted.settings = wanted_;
    request(std::move(wanted));
}

namespace {

struct PlanJob {
    std::shared_ptr<const std::vector<CSVFile::Row>> rows;
    std::shared_ptr<const Authoring::DuplicateIndex> index;
    CSVImport::Settings settings;
    bool split = false;
    CSVImport::Plan plan;
};

} // namespace

void CSVImportSession::request(Request wanted) {
    // What the job needs, filled in from what is already at hand.
    wanted.suggestColumns = wantedSuggest_;
    // Compares pointers, not contents: a new copy of an equal collection counts as a refresh. The
    // index at hand was built from `store_`, so it is reused only when the store is the same.
    const bool refreshing = wantedStore_ != store_;
    wanted.store = wantedStore_;
    if (!refreshing) wanted.index = index_;
    if (const auto found = parsed_.find(wanted.settings.separator); found != parsed_.end())
        wanted.rows = found->second;
    // Marks this request as the newest. If request 4 finishes after request 5 was made, `takeIn`
    // finds 4 against 5 and drops it.
    const uint64_t generation = ++generation_;

    // May run on a pool thread, so it captures shared constant data and copies, not the session.
    auto job = [file = file_, wanted]() mutable {
        PlanJob done;
        done.settings = wanted.settings;
        done.rows = wanted.rows;
        if (!done.rows) {
            done.rows = std::make_shared<const std::vector<CSVFile::Row>>(file->rows(done.settings.separator));
            done.split = true;
        }
        done.index = wanted.index ? wanted.index
                                  : std::make_shared<const Authoring::DuplicateIndex>(
                                        CSVImport::duplicateIndex(*wanted.store));
        // Has to precede the plan, which is computed from these columns.
        if (wanted.suggestColumns) done.settings.columns = done.settings.suggestedColumns(*file, *done.rows, *wanted.store);
        done.plan = CSVImport::plan(*file, *done.rows, done.settings, *wanted.store, *done.index);
        return done;
    };
    // Changes the session through a bare `this`, so it may run only where the session is known to
    // be alive.
    auto takeInJob = [this, generation, wanted](PlanJob done) {
        Request finished = wanted;
        finished.settings = std::move(done.settings);
        finished.rows = std::move(done.rows);
        finished.index = std::move(done.index);
        takeIn(generation, std::move(finished), done.split, std::move(done.plan));
    };

    // Without a pool everything happens within the call: the new plan is in place on return and
    // `planningChanged` is not emitted.
    if (!pool_) {
        takeInJob(job());
        return;
    }
    // Overlapping requests announce the start once; the flag is still set when the second arrives.
    if (!planning_) {
        planning_ = true;
        emit planningChanged(true);
    }
    QPointer<CSVImportSession> self(this);
    pool_->start([self, job = std::move(job), takeInJob = std::move(takeInJob)]() mutable {
        std::optional<PlanJob> done;
        try {
            done.emplace(job());
        } catch (const std::exception&) {
            // Only memory can fail here; the session keeps the plan it has.
        }
        // Brings the result back to the main thread, where the session's members are changed and
        // its signals emitted.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done = std::move(done), takeInJob = std::move(takeInJob)]() mutable {
                if (!self) return;
                if (done) takeInJob(std::move(*done));
                else if (self->planning_) {
                    self->planning_ = false;
                    emit self->planningChanged(false);
                }
            },
            Qt::QueuedConnection);
    });
}

void CSVImportSession::takeIn(uint64_t generation, Request done, bool split, CSVImport::Plan plan) {
    // A superseded result changes nothing, and planning stays on for the newer request.
    if (generation != generation_) return;
    if (split && parsed_.emplace(done.settings.separator, done.rows).second) emit parsedChanged();
    // Store and index are replaced as a pair. A slot on `storeChanged` still sees the old index,
    // settings and plan; by `planChanged` all of them match.
    if (done.store != store_) {
        store_ = done.store;
        emit storeChanged();
        index_ = done.index;
        emit indexChanged();
    }
    setSettings(std::move(done.settings));
    // Takes over any suggested columns, so the next edit starts from them.
    wanted_ = settings_;
    wantedSuggest_ = false;
    setPlan(std::move(plan));
    if (planning_) {
        planning_ = false;
        emit planningChanged(false);
    }
}

// The getter reads the settings in force while the setter goes through `change`, so with a pool a
// new value shows only once its plan is taken in. -1 means no column: setting 2 stores 2, and
// setting -1 erases the entry, which reads as -1 again. Both functions hold `this` and must not
// outlive the session.
CSVImportSession::Binding<int> CSVImportSession::column(const std::string& field) {
    return {[this, field] {
                const auto found = settings_.columns.find(field);
                return found == settings_.columns.end() ? -1 : found->second;
            },
            [this, field](int value) {
                change([&](CSVImport::Settings& settings) {
                    if (value < 0) settings.columns.erase(field);
                    else settings.columns[field] = value;
                });
            }};
}

void CSVImportSession::setSettings(CSVImport::Settings settings) {
    if (settings == settings_) return;
    settings_ = std::move(settings);
    emit settingsChanged();
}

// The new plan is in place before the signal, and `replaced` keeps the old one alive until
// directly connected slots have returned.
void CSVImportSession::setPlan(CSVImport::Plan plan) {
    std::shared_ptr<const CSVImport::Plan> replaced =
        std::exchange(plan_, std::make_shared<const CSVImport::Plan>(std::move(plan)));
    emit planChanged();
    // The plan of a large file holds every row: the one replaced is freed off the main thread.
    releaseOnPool(*QThreadPool::globalInstance(), std::move(replaced));
}

} // namespace vellorin
