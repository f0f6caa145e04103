// The system's clock, random UUIDs and ICU's calendar for collection setup.
#include "core/anki/SetupSources.hpp"

#include "core/log/SharedRoot.hpp"
#include "core/log/SyncConfig.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <memory>
#include <random>
#include <stdexcept>
#include <sys/random.h>
#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace vellorin {

namespace {

double systemNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::array<unsigned char, 16> randomBytes() {
    std::array<unsigned char, 16> bytes{};
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got <= 0) break;
        filled += static_cast<size_t>(got);
    }
    if (filled < bytes.size()) {
        std::random_device device;
        for (auto& byte : bytes)
            byte = static_cast<unsigned char>(device());
    }
    return bytes;
}

std::unique_ptr<icu::TimeZone> zoneNamed(std::string_view id) {
    if (id.empty()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    return std::unique_ptr<icu::TimeZone>(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), id.size()))));
}

[[noreturn]] void icuFailed(const char* what, UErrorCode status) {
    throw std::runtime_error(fmt::format("{}: {}", what, u_errorName(status)));
}

} // namespace

SetupSources SetupSources::withDefaults() const {
    SetupSources filled = *this;
    if (!filled.now) filled.now = systemNow;
    if (!filled.newUUID) filled.newUUID = randomUUID;
    if (!filled.resolveSyncRoot) filled.resolveSyncRoot = [] { return currentRoot(); };
    return filled;
}

std::string randomUUID() {
    auto bytes = randomBytes();
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += fmt::format("{:02X}", bytes[i]);
    }
    return text;
}

int64_t startOfLocalDay(double at, std::string_view timeZone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(zoneNamed(timeZone).release(), status);
    if (U_FAILURE(status)) icuFailed("calendar", status);
    calendar.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    calendar.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    calendar.setTime(at * 1000.0, status);
    calendar.set(UCAL_HOUR_OF_DAY, 0);
    calendar.set(UCAL_MINUTE, 0);
    calendar.set(UCAL_SECOND, 0);
    calendar.set(UCAL_MILLISECOND, 0);
    const UDate midnight = calendar.getTime(status);
    if (U_FAILURE(status)) icuFailed("start of day", status);
    return static_cast<int64_t>(std::trunc(midnight / 1000.0));
}

std::string localStamp(double at, std::string_view timeZone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString(u"yyyy-MM-dd-HHmmss"), icu::Locale("en_US_POSIX"),
                                 status);
    if (U_FAILURE(status)) icuFailed("stamp format", status);
    format.adoptTimeZone(zoneNamed(timeZone).release());
    icu::UnicodeString text;
    format.format(at * 1000.0, text);
    std::string stamp;
    text.toUTF8String(stamp);
    return stamp;
}

} // namespace vellorin
