// What the main window shows, decided from the app model's state alone:
// the welcome flow, the load error, the collection, the deck list the last
// start kept while the collection loads, or the loading message.
#pragma once

#include "core/base/TeacherLanguage.hpp"

#include <optional>
#include <string>

namespace vellorin {

enum class WindowContent { welcome, loadError, collection, keptDeckList, loading };

// The welcome flow wins over everything, then an error (even beside a loaded
// collection), then the collection, then a kept deck list that still holds.
inline WindowContent chooseContent(bool needsCollection, const std::optional<std::string>& loadError,
                                   bool hasStore, bool hasKeptDeckList = false) {
    if (needsCollection) return WindowContent::welcome;
    if (loadError) return WindowContent::loadError;
    if (hasStore) return WindowContent::collection;
    if (hasKeptDeckList) return WindowContent::keptDeckList;
    return WindowContent::loading;
}

} // namespace vellorin
