// Holds the process's ICU locale, the machine's as texts see it, at one id for a
// scope, then puts back the one before.
#pragma once

#include <unicode/locid.h>

namespace vellorin::testing_support {

class MachineLocale {
public:
    explicit MachineLocale(const char* id) : before(icu::Locale::getDefault()) { set(icu::Locale(id)); }
    ~MachineLocale() { set(before); }
    MachineLocale(const MachineLocale&) = delete;
    MachineLocale& operator=(const MachineLocale&) = delete;

private:
    static void set(const icu::Locale& locale) {
        UErrorCode error = U_ZERO_ERROR;
        icu::Locale::setDefault(locale, error);
    }
    icu::Locale before;
};

} // namespace vellorin::testing_support
