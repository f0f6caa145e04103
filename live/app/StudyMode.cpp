/*
 * Keeps the scope in memory after reading the setting once, at construction; a setting changed
 * elsewhere later is not noticed.
 */
#include "live/app/StudyMode.hpp"

#include "core/base/Settings.hpp"

#include <string>

namespace vellorin {

namespace {

constexpr std::string_view settingKey = "studyScope";

} // namespace

StudyMode::StudyMode(Settings& settings, QObject* parent)
    : QObject(parent), settings_(settings),
      // Only the exact text "visual" holds back askable cards; anything else is all.
      scope_(settings.string(settingKey) == std::optional<std::string>("visual") ? StudyScope::visualOnly
                                                                                 : StudyScope::all) {}

StudyMode& StudyMode::shared() {
    // Held by pointer and not deleted, so no destructor runs for it at exit.
    static StudyMode* mode = new StudyMode(Settings::shared());
    return *mode;
}

void StudyMode::setScope(StudyScope scope) {
    bool changed = scope != scope_;
    scope_ = scope;
    settings_.setString(settingKey, rawValue(scope_));
    // Emitted last, so a slot finds the new scope already held and handed to the settings.
    if (changed) emit scopeChanged(scope_);
}

} // namespace vellorin
