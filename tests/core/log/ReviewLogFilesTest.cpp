/*
 * Runs the review log's append, parse, read, list and merge calls, most of them on real files in
 * temporary folders, and compares the results with bytes and entries built in memory. Expected
 * file contents come from the same encoder that makes the input, so these tests pin how lines are
 * joined, repaired, skipped and ordered, not the JSON text of an entry. The tests build on each
 * other upwards: bytes on disk first, then bytes parsed into entries, then files told apart by
 * kind, and last the union of entries. Each test that writes makes its own folder, so none depends
 * on another's files.
 */
#include "core/sync/SyncManager.hpp"

#include "core/base/Files.hpp"
#include "core/base/FolderSync.hpp"
#include "core/base/Json.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/log/ReviewUnion.hpp"
#include "core/log/SyncError.hpp"
#include "tests/core/collection/ReviewLine.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>
#include <thread>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using Kind = ReviewLog::LogRead::Kind;

using testing_support::review;

// One entry as it stands in a log, line feed included. Joining several results gives the bytes of
// a whole log, used both as input and as expected contents.
std::string line(const ReviewLogEntry& entry) {
    return encodeJsonLine(entry) + "\n";
}

TEST(AppendRaw, CreatesPrivateFolderAndFile) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "a" / "b" / "review_log.jsonl";
    // With no umask the file shows the mode it was created with.
    const mode_t mask = ::umask(0);
    // The umask belongs to the whole process, so it is put back right after this one append,
    // before any assertion can leave the test.
    ReviewLog::append(review().at(1).card(5), file);
    ::umask(mask);
    EXPECT_EQ(readFile(file), line(review().at(1).card(5)));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // st_mode also holds the file type; 0777 keeps just the permission bits. The folder needs 0700
    // rather than 0600, since its owner must be able to enter it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ReviewLog::append(review().at(2).card(6), file);
    EXPECT_EQ(readFile(file), line(review().at(1).card(5)) + line(review().at(2).card(6)));
}

// The repair looks at the last byte already in the file, not at the data. "{\"ts\":1" has no line
// feed, so one goes in first: the cut record stays a bad line of its own and "x" is not glued to
// it. An empty file has no line to end and gets no blank one. Empty data still triggers the
// repair: "a" becomes "a\n".
TEST(AppendRaw, RepairsOnlyAMissingFinalLineFeed) {
    struct Case {
        const char* name;
        std::string before;
        std::string data;
        std::string after;
    } cases[] = {
        {"cut last line", "{\"ts\":1", "x\n", "{\"ts\":1\nx\n"}, {"empty file", "", "x\n", "x\n"},
        {"ends with a line feed", "a\n", "x\n", "a\nx\n"},       {"empty data on a cut line", "a", "", "a\n"},
        {"empty data on a whole line", "a\n", "", "a\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const fs::path file = folder.path() / "log.jsonl";
        writeFileAtomically(file, c.before);
        ReviewLog::appendRaw(c.data, file);
        EXPECT_EQ(readFile(file), c.after);
    }
}

// A line another writer appends while a long batch goes in (a review
// answered during a restore) lands between two of the batch's lines, never
// inside one: the batch is written a line's end at a time.
TEST(AppendRaw, AnotherWritersLineLandsBetweenTheLinesOfALongBatch) {
    const SyncCallsOverride quick({[](int) { return 0; }, [](int) { return 0; }});
    TemporaryFolder folder;
    const fs::path file = folder.path() / "review_log.jsonl";
    std::vector<std::string> batchLines;
    std::string batch;
    // The batch reaches at least 33,554,432 bytes, long enough for the other thread to append
    // meanwhile. Each entry's time is its index (0, 1, 2 and so on), so no two batch lines are
    // equal and a lost, doubled or swapped line shows up at its place.
    while (batch.size() < (size_t{32} << 20)) {
        batchLines.push_back(line(review().at(static_cast<double>(batchLines.size())).card(7)));
        batch += batchLines.back();
    }
    std::atomic<bool> done{false};
    // Needs no atomic: only the other thread changes it, and it is read here after the join. The
    // count goes up once an append has returned, so it holds completed appends.
    int64_t others = 0;
    std::thread other([&] {
        for (; !done; ++others)
            ReviewLog::appendRaw("other\n", file);
    });
    ReviewLog::appendRaw(batch, file);
    done = true;
    other.join();

    // Empty lines are the other writer's repairs of a last line it saw half written.
    size_t next = 0;
    int64_t othersFound = 0;
    const std::string held = readFile(file);
    for (size_t begin = 0; begin < held.size();) {
        // Relies on the file ending in a line feed, as the data of both writers does. The end is
        // one past it, so the found text keeps its line feed and can be compared with the stored
        // batch lines, which have theirs.
        const size_t end = held.find('\n', begin) + 1;
        const std::string_view found = std::string_view(held).substr(begin, end - begin);
        begin = end;
        if (found == "other\n") {
            ++othersFound;
        } else if (found != "\n") {
            // Checked before the index is used, since a surplus line would read past the vector. A
            // batch line split by the other writer fails the next comparison, as neither half
            // equals a whole line.
            ASSERT_LT(next, batchLines.size());
            ASSERT_EQ(found, batchLines[next]) << "line " << next << " of the batch";
            ++next;
        }
    }
    // The loop proves the order of what it found; these two totals prove that nothing is missing
    // from either writer.
    EXPECT_EQ(next, batchLines.size());
    EXPECT_EQ(othersFound, others);
}

TEST(AppendRaw, FailureThrowsAppendFailedWithTheSystemText) {
    TemporaryFolder folder;
    writeFileAtomically(folder.path() / "plain", "x");
    try {
        // The parent "plain" is a regular file, so the path cannot be opened and the system's text
        // for that becomes the end of the message.
        ReviewLog::appendRaw("x\n", folder.path() / "plain" / "log.jsonl");
        FAIL() << "appended below a file";
    } catch (const SyncError& error) {
        EXPECT_EQ(error.kind(), SyncError::Kind::appendFailed);
        EXPECT_EQ(std::string(error.what()), "Could not append to the review log: Not a directory.");
    }
}

// Opening a FIFO for writing normally waits for a reader, and none exists here, so a regression
// would show as a hang. The null device would accept the bytes and drop them, losing a review
// silently. The message names the path passed in, which for the second case is the link and not
// its target.
TEST(AppendRaw, AFIFOOrADeviceIsRefusedWithoutBlocking) {
    TemporaryFolder folder;
    const fs::path fifo = folder.path() / "fifo.jsonl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path null = folder.path() / "null.jsonl";
    fs::create_symlink("/dev/null", null);
    for (const fs::path& file : {fifo, null}) {
        SCOPED_TRACE(file.string());
        try {
            ReviewLog::appendRaw("x\n", file);
            FAIL() << "appended to something that keeps no line";
        } catch (const SyncError& error) {
            EXPECT_EQ(error.kind(), SyncError::Kind::appendFailed);
            EXPECT_EQ(std::string(error.what()),
                      "Could not append to the review log: " + file.string() + " is not a regular file.");
        }
    }
}

TEST(Append, AnEntryThatCannotBeEncodedWritesNothing) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "log.jsonl";
    ReviewLog::append(review().at(1).card(5), file);
    // Infinity has no JSON form, so encoding fails. The earlier line gives the file known
    // contents, which shows that the failed append left not even part of a line.
    ReviewLogEntry bad = review().at(std::numeric_limits<double>::infinity()).card(5);
    EXPECT_THROW(ReviewLog::append(bad, file), JsonWriteError);
    EXPECT_EQ(readFile(file), line(review().at(1).card(5)));
}

TEST(Parse, EmptyAndBlankData) {
    auto empty = ReviewLog::parse("", "log");
    EXPECT_EQ(empty.kind, Kind::readable);
    EXPECT_EQ(empty.lines, 0);
    EXPECT_EQ(empty.skipped, 0);

    // Blank lines are not counted, yet three bytes without a single entry are unreadable, while
    // zero bytes are a readable log with no reviews. Callers can so tell a new log from a damaged
    // one.
    auto blank = ReviewLog::parse("\n\n\n", "log");
    EXPECT_EQ(blank.kind, Kind::unreadable);
    EXPECT_EQ(blank.reason, "log holds 3 bytes but no readable reviews");
}

TEST(Parse, KeepsEveryReadableLineAroundUnreadableOnes) {
    const std::string last = encodeJsonLine(review().at(3).card(7)); // no line feed
    const std::string data = line(review().at(1).card(5)) + "\n" + line(review().at(2).card(6)) + "not json\n" + last;
    auto read = ReviewLog::parse(data, "log");
    ASSERT_EQ(read.kind, Kind::readable);
    // The blank line is left out of the count: three reviews and "not json" make 4 lines, of which
    // 1 is skipped and 3 become entries.
    EXPECT_EQ(read.lines, 4);
    EXPECT_EQ(read.skipped, 1);
    ASSERT_EQ(read.entries.size(), 3u);
    EXPECT_EQ(read.entries[0], review().at(1).card(5));
    EXPECT_EQ(read.entries[1], review().at(2).card(6));
    EXPECT_EQ(read.entries[2], review().at(3).card(7));

    // A line without final_grade, and a last line still being written.
    const std::string partial = line(review().at(4).card(8)).substr(0, 30);
    auto cut = ReviewLog::parse(R"({"ts":1,"iso":"x","card_id":1,"mode":"v","grade_source":"s"})"
                                  "\n" +
                                      line(review().at(1).card(5)) + partial,
                                  "log");
    // The object without a grade and the 30-byte beginning of a line are both skipped, and the
    // whole line between them survives.
    EXPECT_EQ(cut.entries.size(), 1u);
    EXPECT_EQ(cut.skipped, 2);
}

TEST(Parse, InvalidUtf8ReadsAsReplacementCharacters) {
    ReviewLogEntry heard = review().at(1).card(5);
    // Holds U+FFFD where the bad bytes will be, so this text is also the expected result. In the
    // input each three-byte character is then swapped for one bad byte; the space after \xC3 must
    // survive, as it is no part of the broken sequence.
    heard.transcript = "caf\xEF\xBF\xBD o\xEF\xBF\xBD";
    std::string bad = line(heard);
    // "caf\xC3" (a lead byte cut short) and "o\xFF" (never UTF-8).
    bad.replace(bad.find("caf\xEF\xBF\xBD"), 6, "caf\xC3");
    bad.replace(bad.find("o\xEF\xBF\xBD"), 4, "o\xFF");
    auto read = ReviewLog::parse(bad + line(review().at(2).card(6)), "log");
    ASSERT_EQ(read.kind, Kind::readable);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[0].transcript, heard.transcript);

    auto garbage = ReviewLog::parse("\xFF\xFE\n", "peer.jsonl");
    // The size is that of the raw bytes: 3, not the 7 they would take with replacement characters
    // in place of the two bad ones.
    EXPECT_EQ(garbage.reason, "peer.jsonl holds 3 bytes but no readable reviews");
}

TEST(Parse, AByteOrderMarkBeforeTheFirstLineKeepsIt) {
    const std::string data = "\xEF\xBB\xBF" + line(review().at(1).card(5)) + line(review().at(2).card(6));
    auto read = ReviewLog::parse(data, "log");
    EXPECT_EQ(read.skipped, 0);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[0], review().at(1).card(5));

    // The merge must drop the mark as well: if it did not, the first review would be missing and
    // two entries would remain.
    const auto merged = ReviewUnion::ofLogs({data, line(review().at(3).card(7))});
    ASSERT_EQ(merged.entries.size(), 3u);
    EXPECT_EQ(merged.entries[0], review().at(1).card(5));
}

TEST(ReadLog, TellsFilesPlaceholdersAndAbsenceApart) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "a.jsonl";
    EXPECT_EQ(ReviewLog::readLog(file).kind, Kind::missing);

    writeFileAtomically(ReviewLog::placeholderPath(file), "");
    auto placeholder = ReviewLog::readLog(file);
    EXPECT_EQ(placeholder.kind, Kind::unreadable);
    EXPECT_EQ(placeholder.reason, "still downloading from the shared folder");

    // The placeholder is still there, so this also shows that the file itself takes precedence
    // over it. The reason gives the bare file name here, but the full path for something that is
    // not a regular file.
    writeFileAtomically(file, "junk\n");
    EXPECT_EQ(ReviewLog::readLog(file).reason, "a.jsonl holds 5 bytes but no readable reviews");
    writeFileAtomically(file, line(review().at(1).card(5)));
    EXPECT_EQ(ReviewLog::readLog(file).entries.size(), 1u);

    fs::create_directory(folder.path() / "b.jsonl");
    EXPECT_EQ(ReviewLog::readLog(folder.path() / "b.jsonl").reason,
              (folder.path() / "b.jsonl").string() + " is not a regular file");
}

TEST(LogFiles, ListsDeviceLogsAndThePlaceholdersOfLogsOnly) {
    TemporaryFolder folder;
    const fs::path dir = folder.path();
    for (const char* name : {"aaa.jsonl", "aaa.json", "aaa.content.jsonl", "aaa.mnemonics.jsonl",
                             ".aaa.jsonl.icloud", ".bbb.jsonl.icloud", ".ccc.jsonl", "ddd.JSONL", "eee.txt",
                             ".aaa.json.icloud", "..jsonl.icloud", ".x.variants.jsonl.icloud", ".jsonl"})
        writeFileAtomically(dir / name, "");
    fs::create_directory(dir / ".aaa.jsonl.tmp-1");
    // The log aaa has both a file and a placeholder but is listed once; bbb has only a placeholder
    // and is listed under the name its log will have. Names with a further dot, hidden files,
    // other extensions, upper case and an empty stem are left out. A folder that does not exist
    // gives an empty list.
    EXPECT_EQ(ReviewLog::logFiles(dir), (std::vector<fs::path>{dir / "aaa.jsonl", dir / "bbb.jsonl"}));
    EXPECT_TRUE(ReviewLog::logFiles(dir / "none").empty());
    EXPECT_EQ(ReviewLog::placeholderPath(dir / "bbb.jsonl"), (dir / ".bbb.jsonl.icloud").string());
}

TEST(ReviewUnionTest, FirstCopyWinsAndEqualTimesKeepAbsorbOrder) {
    ReviewUnion reviews;
    reviews.absorb({review().at(1).card(5).grade(3)});
    // Time and card together identify a review; the grade does not. Both copies of card 5 at time
    // 1 are dropped in favour of the earlier grade 3, and card 6 at the same time stays behind it.
    reviews.absorb({review().at(1).card(5).grade(1), review().at(0.5).card(5), review().at(1).card(6), review().at(1).card(5).grade(4)});
    auto entries = std::move(reviews).sortedEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], review().at(0.5).card(5));
    EXPECT_EQ(entries[1], review().at(1).card(5).grade(3));
    EXPECT_EQ(entries[2], review().at(1).card(6));

    // Repeats inside the first list are dropped too.
    ReviewUnion single;
    single.absorb({review().at(2).card(5).grade(1), review().at(1).card(5), review().at(2).card(5).grade(4), review().at(1).card(5).grade(2)});
    EXPECT_EQ(std::move(single).sortedEntries(),
              (std::vector<ReviewLogEntry>{review().at(1).card(5), review().at(2).card(5).grade(1)}));
}

TEST(ReviewUnionTest, SortMatchesAStableSortOnManyTies) {
    // Times drawn from a few values in a scrambled order, so that cycles of
    // several entries and runs of equal times both occur.
    std::vector<ReviewLogEntry> list;
    for (int64_t i = 0; i < 200; ++i)
        list.push_back(review().at(static_cast<double>((i * 37) % 7)).card(i));
    // Copied before the list is moved into the union below.
    auto expected = list;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const ReviewLogEntry& a, const ReviewLogEntry& b) { return a.ts < b.ts; });
    ReviewUnion reviews;
    reviews.absorb(std::move(list));
    EXPECT_EQ(std::move(reviews).sortedEntries(), expected);
}

} // namespace
} // namespace vellorin
