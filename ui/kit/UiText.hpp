// Texts as the widgets take them: core's UTF-8 text as a QString, and the
// current teacher language's English or French.
#pragma once

#include "core/base/PlatformWords.hpp"
#include "core/base/TeacherLanguage.hpp"

#include <QString>
#include <string_view>

namespace vellorin {

inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

inline QString uiText(const char* english, const char* french) { return QString::fromUtf8(inCurrent(english, french)); }

// With the platform's words in place of the other desktop's (key names, places).
inline QString uiWords(const char* english, const char* french) { return qs(PlatformWords::inCurrent(english, french)); }

} // namespace vellorin
