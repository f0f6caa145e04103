// The diagnostics log file, its roll, the system-log copy and the problem report.
#include "core/base/Diag.hpp"

#include "core/base/Config.hpp"
#include "core/base/Files.hpp"
#include "core/base/PlatformWords.hpp"
#include "core/base/Settings.hpp"
#include "core/base/Text.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <simdjson.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <syslog.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <unistd.h>

namespace vellorin::Diag {

namespace fs = std::filesystem;

namespace {

struct State {
    std::mutex lock;
    int handle = -1;
    int64_t written = 0;
    // Lines logged by this thread while it held `lock`, written after the current one.
    std::vector<std::string> deferred;

    std::mutex overrideLock;
    std::optional<fs::path> overrideDirectory;

    std::mutex hooksLock;
    SystemLog systemLog;
    Clock clock;
};

State& state() {
    static State shared;
    return shared;
}

thread_local bool holdingLock = false;

// The byte offset where the last `count` grapheme clusters of valid UTF-8 begin.
size_t startOfLastCharacters(std::string_view text, size_t count) {
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        utext_close(utext);
        return 0;
    }
    characters->setText(utext, status);
    int32_t position = characters->last();
    for (size_t i = 0; i < count && position > 0; ++i)
        position = characters->previous();
    utext_close(utext);
    return position > 0 ? static_cast<size_t>(position) : 0;
}

bool isLineBreakAt(std::string_view text, size_t at, size_t& length) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c >= 0x0A && c <= 0x0D) return length = 1, true;
    if (text.substr(at, 2) == "\xC2\x85") return length = 2, true;
    if (text.substr(at, 3) == "\xE2\x80\xA8" || text.substr(at, 3) == "\xE2\x80\xA9") return length = 3, true;
    return false;
}

std::string trimmedLineBreaks(std::string_view text) {
    size_t length = 0;
    while (!text.empty() && isLineBreakAt(text, 0, length))
        text.remove_prefix(length);
    bool trimmed = true;
    while (!text.empty() && trimmed) {
        trimmed = false;
        for (size_t width = 1; width <= 3 && width <= text.size(); ++width) {
            if (isLineBreakAt(text, text.size() - width, length) && length == width) {
                text.remove_suffix(width);
                trimmed = true;
                break;
            }
        }
    }
    return std::string(text);
}

std::string stamp(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    int64_t sinceEpochNs = duration_cast<nanoseconds>(now.time_since_epoch()).count();
    int64_t wholeSeconds = sinceEpochNs / 1'000'000'000;
    if (sinceEpochNs % 1'000'000'000 < 0) wholeSeconds -= 1;
    // The fraction keeps the sign of the time, as the milliseconds of a negative time do.
    int milliseconds = static_cast<int>((sinceEpochNs % 1'000'000'000) / 1'000'000);
    std::time_t seconds = static_cast<std::time_t>(wholeSeconds);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) local = std::tm{};
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  milliseconds);
    return text;
}

// With `lock` held: the cached handle, or -1 when the file cannot be opened.
int openLocked(State& shared) {
    if (shared.handle >= 0) return shared.handle;
    auto file = url();
    if (!file) return -1;
    // O_CREAT makes the file only; a missing folder stays missing.
    int fd = -1;
    try {
        fd = openForAppending(*file, 0600).release();
    } catch (const FileError&) {
        return -1; // a FIFO or a device in its place takes no line
    }
    struct stat info {};
    shared.written = ::fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
    shared.handle = fd;
    return fd;
}

void closeLocked(State& shared) {
    if (shared.handle >= 0) ::close(shared.handle);
    shared.handle = -1;
}

void rollLocked(State& shared) {
    auto file = url();
    if (!file) return;
    std::string text;
    try {
        auto bytes = readFileIfExists(*file);
        if (!bytes) return;
        text = std::move(*bytes);
    } catch (const FileError&) {
        return;
    }
    if (!simdjson::validate_utf8(text.data(), text.size())) return;
    std::string kept = text.substr(startOfLastCharacters(text, keptCharactersAfterRoll));
    closeLocked(shared);
    try {
        writeFileAtomically(*file, kept);
    } catch (const FileError&) {
    }
    shared.written = static_cast<int64_t>(kept.size());
}

void appendLocked(State& shared, std::string_view line) {
    int fd = openLocked(shared);
    if (fd < 0) return;
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t sent = ::write(fd, rest.data(), rest.size());
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) break;
        rest.remove_prefix(static_cast<size_t>(sent));
    }
    // Counted whether or not it reached the file.
    shared.written += static_cast<int64_t>(line.size());
    if (shared.written > static_cast<int64_t>(rollThresholdBytes)) rollLocked(shared);
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string percentEncoded(std::string_view text, std::string_view alsoKept = {}) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isUnreserved(c) || alsoKept.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

// Settings problems found before the first line are logged too.
[[maybe_unused]] const bool settingsReportHere = (Settings::reportProblemsTo(&log), true);

} // namespace

void log(std::string_view message) {
    State& shared = state();
    SystemLog systemLog;
    Clock clock;
    {
        std::lock_guard hooks(shared.hooksLock);
        systemLog = shared.systemLog;
        clock = shared.clock;
    }
    std::string line = stamp(clock ? clock() : std::chrono::system_clock::now());
    line += ' ';
    // The file must stay UTF-8 text, or it could no longer be rolled or read back: bytes
    // that are not (a file name in an error, say) are written as U+FFFD.
    if (text::isValidUtf8(message)) {
        line += message;
    } else {
        line += text::fromScalars(text::toScalars(message));
    }
    line += '\n';

    std::string copy = trimmedLineBreaks(line);
    if (systemLog) {
        systemLog(copy);
    } else {
        ::syslog(LOG_USER | LOG_INFO, "%s", copy.c_str());
    }

    if (holdingLock) {
        shared.deferred.push_back(std::move(line));
        return;
    }
    std::lock_guard guard(shared.lock);
    holdingLock = true;
    appendLocked(shared, line);
    while (!shared.deferred.empty()) {
        std::string next = std::move(shared.deferred.front());
        shared.deferred.erase(shared.deferred.begin());
        appendLocked(shared, next);
    }
    holdingLock = false;
}

std::optional<fs::path> url() {
    {
        State& shared = state();
        std::lock_guard guard(shared.overrideLock);
        if (shared.overrideDirectory) return *shared.overrideDirectory / fileName;
    }
    try {
        return Config::supportDirectory() / fileName;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::string> recent(std::size_t count) {
    auto file = url();
    if (!file) return {};
    std::string text;
    try {
        auto bytes = readFileIfExists(*file);
        if (!bytes) return {};
        text = std::move(*bytes);
    } catch (const FileError&) {
        return {};
    }
    if (!simdjson::validate_utf8(text.data(), text.size())) return {};
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    return lines;
}

void setDirectoryOverride(std::optional<fs::path> folder) {
    State& shared = state();
    std::lock_guard guard(shared.lock);
    closeLocked(shared);
    std::lock_guard overrideGuard(shared.overrideLock);
    shared.overrideDirectory = std::move(folder);
}

std::optional<fs::path> directoryOverride() {
    State& shared = state();
    std::lock_guard guard(shared.overrideLock);
    return shared.overrideDirectory;
}

ReportInfo currentReportInfo() {
    ReportInfo info;
#ifdef VELLORIN_VERSION
    info.version = VELLORIN_VERSION;
#endif
#ifdef VELLORIN_BUILD
    info.build = VELLORIN_BUILD;
#endif
    utsname names{};
    if (::uname(&names) == 0) info.system = std::string(names.sysname) + " " + names.release;
    info.address = Settings::shared().string("supportEmail").value_or("");
    return info;
}

std::string supportMailtoURL(ReportContents contents) {
    return supportMailtoURL(contents, currentReportInfo());
}

std::string supportMailtoURL(ReportContents contents, const ReportInfo& info) {
    std::string version = info.version.value_or("dev");
    std::string platform(PlatformWords::platformLabel);
    std::string link = "mailto:" + percentEncoded(info.address, "@+");
    if (contents == ReportContents::withoutDiagnostics) {
        return link + "?subject=" + percentEncoded("Veruduva support (" + platform + " " + version + ")");
    }
    return link + "?subject=" + percentEncoded("Veruduva bug report (" + platform + " " + version + ")") +
           "&body=" + percentEncoded(reportText(info));
}

std::string reportText(const ReportInfo& info) {
    std::string recentText;
    for (const auto& line : recent(reportLineCount)) {
        if (!recentText.empty()) recentText += '\n';
        recentText += line;
    }
    recentText.erase(0, startOfLastCharacters(recentText, reportCharacterLimit));
    std::string body = "What happened:\n\n\n\n---\nVeruduva " + info.version.value_or("dev") + " (" +
                       info.build.value_or("0") + ") · " + std::string(PlatformWords::platformLabel) + " · " +
                       info.system;
    if (!recentText.empty()) body += "\nRecent diagnostics:\n" + recentText;
    return body;
}

fs::path saveReport(const fs::path& folder, const ReportInfo& info, std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    std::error_code error;
    fs::create_directories(folder, error);
    const fs::path file = folder / (std::string("problem-report-") + stamp + ".txt");
    writeFileAtomically(file, reportText(info) + "\n", 0600);
    return file;
}

void setSystemLog(SystemLog systemLog) {
    State& shared = state();
    std::lock_guard guard(shared.hooksLock);
    shared.systemLog = std::move(systemLog);
}

void setClock(Clock clock) {
    State& shared = state();
    std::lock_guard guard(shared.hooksLock);
    shared.clock = std::move(clock);
}

} // namespace vellorin::Diag
