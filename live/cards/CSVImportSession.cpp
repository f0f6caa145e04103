// Keeping the add-cards plan in step with its settings and the collection.
#include "live/cards/CSVImportSession.hpp"

namespace vellorin {

CSVImportSession::CSVImportSession(CSVFile file, Store store, const std::optional<std::string>& deck,
                                   QObject* parent)
    : QObject(parent), file_(std::move(file)), store_(std::move(store)) {
    hasMarkup_ = file_.hasMarkup();
    settings_ = CSVImport::Settings::suggested(file_, store_, deck);
    index_ = CSVImport::duplicateIndex(store_);
    parsed_.emplace(settings_.separator, file_.rows(settings_.separator));
    plan_ = CSVImport::plan(file_, parsed_.at(settings_.separator), settings_, store_, index_);
}

std::vector<std::string> CSVImportSession::fields() const {
    const auto notetype = store_.notetypes.find(std::to_string(settings_.notetypeID));
    return notetype == store_.notetypes.end() ? std::vector<std::string>{} : notetype->second.fields;
}

const std::vector<CSVFile::Row>& CSVImportSession::rows(CSVFile::Separator separator) {
    auto found = parsed_.find(separator);
    if (found == parsed_.end()) {
        found = parsed_.emplace(separator, file_.rows(separator)).first;
        emit parsedChanged();
    }
    return found->second;
}

void CSVImportSession::change(const std::function<void(CSVImport::Settings&)>& edit) {
    CSVImport::Settings copy = settings_;
    edit(copy);
    if (copy == settings_) return;
    const std::vector<CSVFile::Row>& split = rows(copy.separator);
    if (copy.separator != settings_.separator || copy.notetypeID != settings_.notetypeID ||
        copy.firstRowNames != settings_.firstRowNames)
        copy.columns = copy.suggestedColumns(file_, split, store_);
    setSettings(std::move(copy));
    setPlan(CSVImport::plan(file_, split, settings_, store_, index_));
}

void CSVImportSession::refresh(Store store) {
    store_ = std::move(store);
    emit storeChanged();
    setIndex(CSVImport::duplicateIndex(store_));
    setPlan(CSVImport::plan(file_, rows(settings_.separator), settings_, store_, index_));
}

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

void CSVImportSession::setPlan(CSVImport::Plan plan) {
    plan_ = std::move(plan);
    emit planChanged();
}

void CSVImportSession::setIndex(Authoring::DuplicateIndex index) {
    index_ = std::move(index);
    emit indexChanged();
}

} // namespace vellorin
