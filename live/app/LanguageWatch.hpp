// A new teacher language rewrites what an object shows in it: `changed` runs on
// the main thread after each change, while both the watch and `owner` live.
// The tracker tells from whichever thread set the language.
#pragma once

#include "core/base/TeacherLanguage.hpp"

#include <QObject>

#include <functional>
#include <optional>

namespace vellorin {

class LanguageWatch {
public:
    LanguageWatch(QObject* owner, std::function<void()> changed);
    ~LanguageWatch();
    LanguageWatch(const LanguageWatch&) = delete;
    LanguageWatch& operator=(const LanguageWatch&) = delete;

private:
    LanguageTracker::ObserverId id_ = 0;
};

} // namespace vellorin
