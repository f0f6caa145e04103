// The diagnostics log: one plain text file, "diagnostics.log" in the support
// folder, each line also copied to the system log (syslog(3)).
//
// A line is "HH:MM:SS.mmm" (local wall-clock time) + " " + message + "\n". The
// file is opened once and kept open; once more than 524,288 bytes are known to
// be in it, it is rewritten to its last 262,144 characters (grapheme clusters,
// so the kept text may begin mid-line). Nothing here reports a failure: a line
// that cannot reach the file reaches only the system log, and the next line
// tries again. Any thread may log; one lock covers opening, appending,
// counting, rolling and changing the folder override. A line logged while this
// thread holds that lock (a settings problem found while the log locates its
// file) is written right after the line being written.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin::Diag {

inline constexpr const char* fileName = "diagnostics.log";
inline constexpr std::size_t rollThresholdBytes = 524'288;
inline constexpr std::size_t keptCharactersAfterRoll = 262'144;
inline constexpr std::size_t reportLineCount = 30;
inline constexpr std::size_t reportCharacterLimit = 1'800;

// Bytes of `message` that are not UTF-8 are written as U+FFFD.
void log(std::string_view message);

// "diagnostics.log" in the override folder or the support folder; none when
// the support folder cannot be made.
std::optional<std::filesystem::path> url();

// The last `count` non-empty lines of the file, oldest first; empty when the
// file cannot be read as UTF-8.
std::vector<std::string> recent(std::size_t count);

// Self-tests point the log into their sandbox and clear it afterwards. The
// folder is not created; the open file is closed, so the next line opens the
// file in the new place.
void setDirectoryOverride(std::optional<std::filesystem::path> folder);
std::optional<std::filesystem::path> directoryOverride();

enum class ReportContents { withoutDiagnostics, withDiagnostics };

// What the problem report says about the program and where it goes.
struct ReportInfo {
    std::optional<std::string> version; // "dev" when none
    std::optional<std::string> build;   // "0" when none
    std::string system;                 // the operating system's name and version
    std::string address;                // the support mail address
};

// This program's version, the kernel's name and release, and the setting
// "supportEmail" (no default address).
ReportInfo currentReportInfo();

// The problem-report link: "mailto:" + address, with a subject and, with
// diagnostics, a body ending in the last lines of the log (at most 1,800
// characters). Query values are percent-encoded; it never fails.
std::string supportMailtoURL(ReportContents contents);
std::string supportMailtoURL(ReportContents contents, const ReportInfo& info);

// The problem report's text, as the link's body carries it.
std::string reportText(const ReportInfo& info);
// Saves the report as "problem-report-<local date and time>.txt" in `folder`
// (made when missing) and gives its path; throws FileError when it cannot.
std::filesystem::path saveReport(const std::filesystem::path& folder, const ReportInfo& info,
                                 std::chrono::system_clock::time_point at);

// For tests: where the copy of each line goes (syslog(3) when empty), and the
// clock of the stamps (the system clock when empty).
using SystemLog = std::function<void(const std::string& line)>;
using Clock = std::function<std::chrono::system_clock::time_point()>;
void setSystemLog(SystemLog systemLog);
void setClock(Clock clock);

} // namespace vellorin::Diag
