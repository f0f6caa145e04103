// The diagnostics log: line format, system-log copy, roll, recent lines,
// folder override, unreachable folders and the problem report.
#include "core/base/Diag.hpp"

#include "core/base/Files.hpp"
#include "tests/core/base/TestSandbox.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::TestSandbox;

// The time point for a local time on one fixed day. mktime yields whole seconds, so the
// milliseconds are added afterwards.
std::chrono::system_clock::time_point localTime(int hour, int minute, int second, int milliseconds) {
    std::tm parts{};
    // tm_year counts from 1900 and tm_mon from 0: the day is 15 January 2024.
    parts.tm_year = 2024 - 1900;
    parts.tm_mon = 0;
    parts.tm_mday = 15;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // A negative value leaves it to mktime whether summer time holds that day, so the hour reads
    // back unchanged in the zone the test runs in.
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts)) +
           std::chrono::milliseconds(milliseconds);
}

// Undoes percent-encoding byte by byte, so a character of several bytes comes back whole from its
// several escapes: "%C2%B7" gives the two bytes of a middle dot. A plus sign stays a plus sign,
// and a "%" with fewer than two characters after it is copied as it stands.
std::string percentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A line of exactly 100 bytes, its line feed included.
std::string hundredByteLine(int number) {
    std::string line = "line " + std::to_string(number) + " ";
    line.resize(99, '.');
    return line + "\n";
}

std::string repeated(std::string_view piece, size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

// Compares long texts, telling only their sizes and where they part.
::testing::AssertionResult sameText(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    // Where one text is the start of the other, this stops at the length of the shorter one.
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure()
           << "sizes " << actual.size() << " and " << expected.size() << ", first difference at byte " << at;
}

// Fixes the clock at 09:05:07.042, so that expected lines can be spelled out, collects the
// system-log copies, and points Diag at a folder inside the sandbox. The stamp with its space
// takes 13 bytes, which the size sums in the tests rely on.
class DiagTest : public ::testing::Test {
protected:
    void SetUp() override {
        Diag::setClock([] { return localTime(9, 5, 7, 42); });
        Diag::setSystemLog([this](const std::string& line) { systemLines.push_back(line); });
        // Must exist before any line is logged: Diag does not create an override folder, and the
        // lines would miss the file.
        fs::create_directories(logFolder());
        Diag::setDirectoryOverride(logFolder());
    }

    fs::path logFolder() const { return sandbox.root() / "log"; }
    fs::path logFile() const { return logFolder() / "diagnostics.log"; }
    std::string logText() const { return readFile(logFile()); }

    TestSandbox sandbox;
    std::vector<std::string> systemLines;
};

TEST_F(DiagTest, StampIsLocalWallClockTimeWithLeadingZeros) {
    struct Case {
        int hour, minute, second, milliseconds;
        const char* stamp;
    };
    const Case cases[] = {
        {9, 5, 7, 42, "09:05:07.042"},
        {0, 0, 0, 0, "00:00:00.000"},
        {23, 59, 59, 999, "23:59:59.999"},
        {12, 34, 56, 7, "12:34:56.007"},
    };
    for (const auto& c : cases) {
        // The clock is asked when a line is logged, so each case sets its own just before its
        // line.
        Diag::setClock([&] { return localTime(c.hour, c.minute, c.second, c.milliseconds); });
        Diag::log("x");
    }
    // The milliseconds are cut, never rounded up to a fourth digit.
    Diag::setClock([] { return localTime(23, 59, 59, 999) + 900us; });
    Diag::log("x");
    EXPECT_EQ(logText(), "09:05:07.042 x\n00:00:00.000 x\n23:59:59.999 x\n12:34:56.007 x\n23:59:59.999 x\n");
}

TEST_F(DiagTest, LinesReachTheFileAsWrittenAndTheSystemLogTrimmed) {
    Diag::log("tutor: walk requested");
    Diag::log("");
    Diag::log("dive: two\nlines\n\n");
    Diag::log("stt: ends\r\n\u2028");
    // The file takes the message unchanged and adds one line feed, so the third message, which
    // ends in two, ends in three here.
    EXPECT_EQ(logText(), "09:05:07.042 tutor: walk requested\n"
                         "09:05:07.042 \n"
                         "09:05:07.042 dive: two\nlines\n\n\n"
                         "09:05:07.042 stt: ends\r\n\u2028\n");
    // Only line breaks at the end are cut: the space after the empty message's stamp stays, and so
    // does the break between "two" and "lines". U+2028, the line separator, counts as a break and
    // goes together with the "\r\n" before it.
    EXPECT_THAT(systemLines, ElementsAre("09:05:07.042 tutor: walk requested", "09:05:07.042 ",
                                         "09:05:07.042 dive: two\nlines", "09:05:07.042 stt: ends"));
}

TEST_F(DiagTest, RollsOnlyOncePastTheThresholdToTheLastCharacters) {
    const std::string line = "09:05:07.042 m\n";
    // 40,000 pieces of 17 bytes make 680,000, more than the threshold, so the resize below cuts
    // and does not pad with zero bytes. The varied text shows a cut that is off by even one byte.
    std::string before = repeated("0123456789abcdef\n", 40'000);
    before.resize(Diag::rollThresholdBytes - line.size());
    writeFileAtomically(logFile(), before);

    // The 15 bytes of this line fill the file to exactly the threshold, which does not roll yet.
    Diag::log("m");
    EXPECT_EQ(fs::file_size(logFile()), Diag::rollThresholdBytes);

    // Now the file would be 15 bytes over. The roll keeps the tail of old text and new line
    // together; in this ASCII text characters and bytes are the same number.
    Diag::log("m");
    std::string whole = before + line + line;
    EXPECT_TRUE(sameText(logText(), whole.substr(whole.size() - Diag::keptCharactersAfterRoll)));
}

TEST_F(DiagTest, FileAlreadyPastTheThresholdRollsOnTheFirstLine) {
    // These bytes did not pass through Diag, so the size has to be taken from the file itself and
    // not just from the lines logged.
    writeFileAtomically(logFile(), repeated("x", 600'000));
    Diag::log("m");
    EXPECT_EQ(fs::file_size(logFile()), Diag::keptCharactersAfterRoll);
    EXPECT_TRUE(logText().ends_with("x09:05:07.042 m\n"));
}

TEST_F(DiagTest, RollKeepsGraphemeClustersAndCountsTheirBytes) {
    // "e" + combining acute accent: one character of three bytes.
    const std::string accented = "e\xCC\x81";
    const std::string line = "09:05:07.042 m\n";
    writeFileAtomically(logFile(), repeated(accented, 300'000));

    Diag::log("m");
    // The new line's 15 characters count towards those kept, so 15 fewer accented ones remain.
    size_t keptAccents = Diag::keptCharactersAfterRoll - line.size();
    EXPECT_TRUE(sameText(logText(), repeated(accented, keptAccents) + line));

    // The count is bytes: more than the threshold, so the next line rolls again.
    Diag::log("m");
    // The second line pushes out 15 more accented characters, not 15 bytes of them, and the first
    // line stays.
    EXPECT_TRUE(sameText(logText(), repeated(accented, keptAccents - line.size()) + line + line));
}

TEST_F(DiagTest, BytesThatAreNotUtf8AreWrittenAsReplacementCharacters) {
    // Were the byte written as it is, the file would no longer read as text: it would
    // never roll again and the report would lose its lines.
    writeFileAtomically(logFile(), repeated("x\n", 300'000));
    // The byte E9 followed by a dot is no valid UTF-8 sequence.
    Diag::log("sync: no file caf\xE9.json");
    const std::string line = "09:05:07.042 sync: no file caf\uFFFD.json";
    EXPECT_EQ(fs::file_size(logFile()), Diag::keptCharactersAfterRoll + 2); // U+FFFD is 3 bytes
    EXPECT_TRUE(logText().ends_with("x\n" + line + "\n"));
    // The file, the recent lines and the system log all carry the same replaced text.
    EXPECT_THAT(Diag::recent(1), ElementsAre(line));
    EXPECT_THAT(systemLines, ElementsAre(line));
}

TEST_F(DiagTest, RecentGivesTheLastNonEmptyLinesOldestFirst) {
    std::string text;
    for (int i = 1; i <= 10; ++i)
        text += "line " + std::to_string(i) + "\n\n";
    writeFileAtomically(logFile(), text);
    EXPECT_EQ(Diag::recent(30).size(), 10u);
    EXPECT_THAT(Diag::recent(0), IsEmpty());
    EXPECT_THAT(Diag::recent(2), ElementsAre("line 9", "line 10"));
    EXPECT_EQ(Diag::recent(9).front(), "line 2");

    // One byte that is not UTF-8 makes the whole file unreadable as text: not even "ok" comes
    // back.
    writeFileAtomically(logFile(), "ok\n\xff\n");
    EXPECT_THAT(Diag::recent(30), IsEmpty());
}

TEST_F(DiagTest, OverrideFolderIsNotCreatedAndClearingItReturnsToTheSupportFolder) {
    fs::path missing = sandbox.root() / "missing";
    Diag::setDirectoryOverride(missing);
    // With its folder missing the line still reaches the system log, and the caller sees no error.
    EXPECT_NO_THROW(Diag::log("nowhere"));
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_THAT(systemLines, ElementsAre("09:05:07.042 nowhere"));

    Diag::setDirectoryOverride(logFolder());
    Diag::log("sandbox");
    EXPECT_EQ(logText(), "09:05:07.042 sandbox\n");

    // The support folder's file is one short line below the threshold; its size
    // must be what the count starts from once the override is cleared.
    fs::path supportLog = sandbox.supportFolder() / "diagnostics.log";
    writeFileAtomically(supportLog, repeated("s", Diag::rollThresholdBytes - 5));
    Diag::setDirectoryOverride(std::nullopt);
    EXPECT_EQ(Diag::url(), supportLog);
    // This line has 13 + 7 + 1 = 21 bytes, which takes the file 16 past the threshold. A count
    // carried over from the sandbox's short file would stay far below it and not roll.
    Diag::log("support");
    EXPECT_EQ(fs::file_size(supportLog), Diag::keptCharactersAfterRoll);
    EXPECT_EQ(logText(), "09:05:07.042 sandbox\n");
}

TEST_F(DiagTest, UnreachableSupportFolderWritesNothingAndRaisesNothing) {
    writeFileAtomically(sandbox.root() / "file", "x");
    // A regular file stands where a parent folder would be needed, so the data folder cannot be
    // made whatever rights the test runs with.
    Environment::Override blocked(
        {{"HOME", sandbox.home().string()}, {"XDG_DATA_HOME", (sandbox.root() / "file" / "data").string()}});
    Diag::setDirectoryOverride(std::nullopt);
    EXPECT_EQ(Diag::url(), std::nullopt);
    EXPECT_NO_THROW(Diag::log("lost"));
    EXPECT_THAT(systemLines, ElementsAre("09:05:07.042 lost"));
    EXPECT_THAT(Diag::recent(30), IsEmpty());
    EXPECT_EQ(readFile(sandbox.root() / "file"), "x");
}

TEST_F(DiagTest, AFIFOInPlaceOfTheFileTakesNoLineAndNeverBlocks) {
    ASSERT_EQ(::mkfifo(logFile().c_str(), 0600), 0);
    // Opened for writing with a reader present, a FIFO would still take the lines.
    FileDescriptor reader(::open(logFile().c_str(), O_RDONLY | O_NONBLOCK));
    Diag::log("lost");
    Diag::setDirectoryOverride(logFolder());
    // With no reader left, a plain open for writing would wait until one came, so an error here
    // would show as a hanging test.
    reader = FileDescriptor(-1);
    Diag::log("lost again");
    EXPECT_THAT(systemLines, ElementsAre("09:05:07.042 lost", "09:05:07.042 lost again"));
    EXPECT_THAT(Diag::recent(30), IsEmpty());
    // The FIFO was not replaced by a regular file either.
    EXPECT_EQ(fs::status(logFile()).type(), fs::file_type::fifo);
}

TEST_F(DiagTest, SettingsProblemFoundWhileLocatingTheFileIsWrittenAfterTheLine) {
    // A store that reports to this log, over a settings file that does not parse.
    fs::path settingsFile = sandbox.root() / "broken" / "settings.json";
    writeFileAtomically(settingsFile, "{not json");
    Settings reportingToDiag(settingsFile, {});
    Settings::SharedOverride shared(reportingToDiag);
    Diag::setDirectoryOverride(std::nullopt);

    Diag::log("first");
    std::string text = readFile(sandbox.supportFolder() / "diagnostics.log");
    // The settings line is stamped like any other but must come second: a problem met while a line
    // is on its way may not overtake that line.
    EXPECT_TRUE(text.starts_with("09:05:07.042 first\n09:05:07.042 settings: ")) << text;
    EXPECT_THAT(text, HasSubstr(settingsFile.string()));
}

TEST_F(DiagTest, LinesFromManyThreadsArriveWhole) {
    // The fixture's hook pushes into a plain vector without a lock, so it is set aside before
    // several threads log.
    Diag::setSystemLog([](const std::string&) {});
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                Diag::log("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    for (auto& thread : threads)
        thread.join();
    // More than the 8 × 200 = 1,600 lines expected, so surplus lines would show too. At 31 bytes
    // or fewer each they stay under 50,000 bytes; a roll would drop the oldest and break the
    // count.
    auto lines = Diag::recent(10'000);
    ASSERT_EQ(lines.size(), 1600u);
    // The pattern must match the whole line, so two lines run into each other fail. The order
    // between threads is left open.
    for (const auto& line : lines)
        EXPECT_THAT(line, ::testing::MatchesRegex("09:05:07\\.042 thread [0-7] line [0-9]+"));
}

TEST_F(DiagTest, ReportWithoutDiagnosticsCarriesOnlyTheSubject) {
    // Without a version the subject says "dev", and the link has no body at all.
    Diag::ReportInfo info{std::nullopt, std::nullopt, "Linux 6.1.0", "help@example.org"};
    EXPECT_EQ(Diag::supportMailtoURL(Diag::ReportContents::withoutDiagnostics, info),
              "mailto:help@example.org?subject=Veruduva%20support%20%28Linux%20dev%29");
}

TEST_F(DiagTest, ReportWithAnEmptyLogEndsWithTheSystemLine) {
    Diag::ReportInfo info{"1.2", "7", "Linux 6.1.0", "help@example.org"};
    std::string link = Diag::supportMailtoURL(Diag::ReportContents::withDiagnostics, info);
    std::string prefix = "mailto:help@example.org?subject=Veruduva%20bug%20report%20%28Linux%201.2%29&body=";
    ASSERT_TRUE(link.starts_with(prefix)) << link;
    // With no lines to show, the heading for recent diagnostics is left out as well.
    EXPECT_EQ(percentDecoded(link.substr(prefix.size())),
              "What happened:\n\n\n\n---\nVeruduva 1.2 (7) · Linux · Linux 6.1.0");
}

TEST_F(DiagTest, ReportCarriesTheLastLinesCutToTheCharacterLimit) {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += hundredByteLine(i);
    writeFileAtomically(logFile(), text);
    Diag::ReportInfo info{"1.2", "7", "Linux", "a+b@example.org"};
    std::string link = Diag::supportMailtoURL(Diag::ReportContents::withDiagnostics, info);
    ASSERT_TRUE(link.starts_with("mailto:a+b@example.org?subject=")) << link;
    std::string body = percentDecoded(link.substr(link.find("&body=") + 6));
    const std::string heading = "\nRecent diagnostics:\n";
    auto at = body.find(heading);
    ASSERT_NE(at, std::string::npos);
    std::string recentText = body.substr(at + heading.size());
    EXPECT_EQ(recentText.size(), Diag::reportCharacterLimit);
    std::string lastThirty = text.substr(text.size() - 30 * 100, 30 * 100 - 1);
    // The limit cuts from the front, so the newest text survives and the first line shown may be a
    // partial one.
    EXPECT_EQ(recentText, lastThirty.substr(lastThirty.size() - Diag::reportCharacterLimit));
    EXPECT_THAT(link, Not(HasSubstr(" ")));
    EXPECT_THAT(link, Not(HasSubstr("\n")));
}

} // namespace
} // namespace vellorin
