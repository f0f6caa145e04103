// Which cards on-screen study takes, chosen once for the whole application and
// kept across launches in the setting "studyScope" ("visual" or "all").
//
// One instance per process on the main thread (`shared()`); the main window's
// scope picker writes it, the deck screen reads it. Assigning the value it
// already holds notifies no one but still writes the setting.
#pragma once

#include "core/store/StudyScope.hpp"

#include <QObject>

namespace vellorin {

class Settings;

class StudyMode : public QObject {
    Q_OBJECT
public:
    // Reads the scope from `settings`, which outlives the mode.
    explicit StudyMode(Settings& settings, QObject* parent = nullptr);

    // The process-wide mode over the shared settings, made on first use.
    static StudyMode& shared();

    StudyScope scope() const { return scope_; }
    void setScope(StudyScope scope);

signals:
    void scopeChanged(StudyScope scope);

private:
    Settings& settings_;
    StudyScope scope_;
};

} // namespace vellorin
