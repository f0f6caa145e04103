#include "core/log/ReviewUnion.hpp"

#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/sync/SyncManager.hpp"
#include "tests/core/collection/ReviewLine.hpp"

#include <algorithm>
#include <bit>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <tuple>

namespace vellorin {
namespace {

using testing_support::review;

std::string line(const ReviewLogEntry& entry) {
    return encodeJsonLine(entry) + "\n";
}

// The plain way: each log parsed whole, absorbed in order, sorted.
ReviewUnion::Merged reference(const std::vector<std::string>& logs) {
    ReviewUnion::Merged merged;
    ReviewUnion reviews;
    for (const std::string& log : logs) {
        auto read = ReviewLog::parse(log, "log");
        merged.decodedLines.push_back(static_cast<int64_t>(read.entries.size()));
        reviews.absorb(std::move(read.entries));
    }
    merged.entries = std::move(reviews).sortedEntries();
    return merged;
}

ReviewUnion::Merged ofLogs(const std::vector<std::string>& logs) {
    return ReviewUnion::ofLogs(std::vector<std::string_view>(logs.begin(), logs.end()));
}

void expectSameMerge(const std::vector<std::string>& logs) {
    const auto expected = reference(logs);
    const auto merged = ofLogs(logs);
    EXPECT_EQ(merged.entries, expected.entries);
    EXPECT_EQ(merged.decodedLines, expected.decodedLines);
    // The compact records: the same reviews, each whole entry decoded again from its line.
    const MergedReviews compact = ReviewUnion::compactOfLogs(std::vector<std::string_view>(logs.begin(), logs.end()));
    EXPECT_EQ(compact.entries(), expected.entries);
    EXPECT_EQ(compact.decodedLines, expected.decodedLines);
    ASSERT_EQ(compact.size(), expected.entries.size());
    for (size_t i = 0; i < compact.size(); ++i) {
        const CompactReview& record = compact.reviews[i];
        const ReviewLogEntry& entry = expected.entries[i];
        EXPECT_EQ(std::bit_cast<uint64_t>(record.ts), std::bit_cast<uint64_t>(entry.ts));
        EXPECT_EQ(record.card_id, entry.card_id.value);
        EXPECT_EQ(record.final_grade, entry.final_grade);
        EXPECT_EQ(record.overrides_ts, entry.overrides_ts);
    }
    // Of the keys alone: the same reviews in the same order, each line told
    // as the writer's exactly when it is one.
    CompactMerge keys;
    keys.keysOnly();
    for (const std::string& log : logs)
        keys.add(log);
    const MergedReviews keyed = keys.merged();
    EXPECT_EQ(keyed.entries(), expected.entries);
    EXPECT_EQ(keyed.decodedLines, expected.decodedLines);
    ASSERT_EQ(keyed.size(), expected.entries.size());
    for (size_t i = 0; i < keyed.size(); ++i)
        EXPECT_EQ(keyed.inWrittenForm(i), readWrittenLine(*keyed.lineText(i)).has_value()) << *keyed.lineText(i);
}

const std::string base = R"("iso":"x","mode":"visual","grade_source":"self","final_grade":3)";

// A log long enough to be decoded in pieces reads as its lines read one by
// one: a byte-order mark counts only at the file's start, bad lines anywhere
// (at a piece's first line too) are skipped, and the order is the file's.
TEST(DecodeLines, ALongLogInPiecesReadsAsItsLinesOneByOne) {
    std::string log = "\xEF\xBB\xBF";
    std::vector<ReviewLogEntry> expected;
    int64_t nonEmpty = 0;
    for (int i = 0; log.size() < (20u << 20); ++i) {
        if (i % 997 == 0) {
            log += "not a review\n";
        } else if (i % 1009 == 0) {
            log += "\xEF\xBB\xBF" + line(review().at(i).card(i)); // a mark inside the file is the line's
        } else if (i % 1013 == 0) {
            log += "\n";
            --nonEmpty;
        } else {
            ReviewLogEntry entry = review().at(i).card(i % 50);
            entry.transcript = std::string(150, 'a' + static_cast<char>(i % 26));
            expected.push_back(entry);
            log += line(entry);
        }
        ++nonEmpty;
    }
    ReviewLineDecoder decoder;
    const bool markedLineReads = decoder.decode("\xEF\xBB\xBF" + encodeJsonLine(review().at(1).card(1))).has_value();
    std::vector<ReviewLogEntry> decoded;
    const int64_t lines = ReviewUnion::decodeLines(log, decoded);
    EXPECT_EQ(lines, nonEmpty);
    EXPECT_EQ(ReviewUnion::countDecodable(log), static_cast<int64_t>(decoded.size()));
    if (!markedLineReads) EXPECT_EQ(decoded, expected);
    EXPECT_EQ(ReviewUnion::countDecodable(log.substr(3)), static_cast<int64_t>(decoded.size()));
}

// An open log counted a block at a time, its pieces side by side, counts as
// its bytes in memory do: wherever a piece's range begins (inside a line, at
// one's end, inside a line longer than a block and than a piece), wherever
// the count stops, with a byte-order mark, empty and bad lines.
TEST(DecodeLines, AnOpenLogCountsAsItsBytesDo) {
    std::string log = "\xEF\xBB\xBF";
    for (int i = 0; log.size() < (24u << 20); ++i) {
        if (i % 997 == 0) log += "not a review\n";
        if (i % 1013 == 0) log += "\n\n";
        if (i == 20000) log += std::string(5 << 20, 'x') + "\n";
        ReviewLogEntry entry = review().at(i).card(i % 50);
        entry.transcript = std::string(100 + i % 90, 'a' + static_cast<char>(i % 26));
        if (i % 40000 == 0) entry.question = std::string(3 << 20, 'q'); // a line longer than a block
        log += line(entry);
    }
    log += encodeJsonLine(review().at(-1).card(1)); // the last line without its line feed
    TemporaryFolder folder;
    writeFileAtomically(folder.path() / "log", log);
    const FileDescriptor file = openForReading(folder.path() / "log");
    const size_t cuts[] = {0, 1, 2, 3, 4, 1000, log.find('\n', 1 << 20) + 1, log.find('\n', 9 << 20), 13 << 20,
                           log.size() - 5, log.size()};
    for (size_t size : cuts) {
        SCOPED_TRACE(size);
        EXPECT_EQ(ReviewUnion::countDecodable(file.get(), size), ReviewUnion::countDecodable(log.substr(0, size)));
    }
    EXPECT_GT(ReviewUnion::countDecodable(log), 40000);
}

void expectSameFacts(const ReviewUnion::LineFacts& got, const ReviewUnion::LineFacts& expected) {
    EXPECT_EQ(got.entries, expected.entries);
    EXPECT_EQ(got.plain, expected.plain);
    if (expected.entries == 0) return;
    EXPECT_EQ(got.firstTs, expected.firstTs);
    EXPECT_EQ(got.lastTs, expected.lastTs);
    EXPECT_EQ(got.latestTs, expected.latestTs);
}

// The facts of an open log, read a block at a time in pieces side by side,
// are those of its bytes in memory: plain or not for every reason a log is
// not (a byte-order mark, a torn last line, an empty line, times that do not
// rise, a line that decodes from other text or does not decode), and for a
// long log wherever a block or a piece ends, with a line longer than a block.
TEST(LineFactsOfAnOpenLog, AreThoseOfItsBytes) {
    const std::string plain = line(review().at(1).card(1)) + line(review().at(2).card(2)) + line(review().at(3.5).card(1));
    std::string longLog;
    for (int i = 0; longLog.size() < (13u << 20); ++i) {
        ReviewLogEntry entry = review().at(10 + i).card(i % 50);
        entry.transcript = std::string(100 + i % 90, 'a' + static_cast<char>(i % 26));
        if (i == 9000) entry.question = std::string(3 << 20, 'q');
        longLog += line(entry);
    }
    const size_t nearACut = longLog.find('\n', (4u << 20) - 100) + 1;
    std::string outOfOrder = longLog;
    outOfOrder.insert(nearACut, line(review().at(5).card(1)));
    const struct {
        const char* name;
        std::string log;
    } cases[] = {
        {"empty", ""},
        {"plain", plain},
        {"a byte-order mark", "\xEF\xBB\xBF" + plain},
        {"only a byte-order mark", "\xEF\xBB\xBF"},
        {"a torn last line", plain + encodeJsonLine(review().at(4).card(1))},
        {"an empty line between two", line(review().at(1).card(1)) + "\n" + line(review().at(2).card(1))},
        {"an empty line at the end", plain + "\n"},
        {"times that fall", line(review().at(2).card(1)) + line(review().at(1).card(1))},
        {"two at one time", line(review().at(1).card(1)) + line(review().at(1).card(2))},
        {"a line that decodes from other text", plain + "{\"ts\":5,\"card_id\":1," + base + "}\n"},
        {"a line that does not decode", "not a review\n" + plain},
        {"bad UTF-8",
         plain + "{\"ts\":9,\"card_id\":4,\"iso\":\"\xff\",\"mode\":\"visual\",\"grade_source\":\"self\","
                 "\"final_grade\":3}\n"},
        {"a long plain log", longLog},
        {"a long log with a review out of order where a piece may end", outOfOrder},
        {"a long log with a torn last line", longLog + "{\"card_id\":1"},
    };
    TemporaryFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileAtomically(folder.path() / "log", c.log);
        const FileDescriptor file = openForReading(folder.path() / "log");
        const auto found = ReviewUnion::factsOf(file.get(), c.log.size());
        ASSERT_TRUE(found);
        expectSameFacts(*found, ReviewUnion::factsOf(c.log));
    }
    // The first bytes of a long log: ending at a line's end, and inside a line.
    writeFileAtomically(folder.path() / "log", longLog);
    const FileDescriptor file = openForReading(folder.path() / "log");
    for (const size_t size : {nearACut, nearACut + 7, longLog.size() - 1}) {
        SCOPED_TRACE(size);
        const auto found = ReviewUnion::factsOf(file.get(), size);
        ASSERT_TRUE(found);
        expectSameFacts(*found, ReviewUnion::factsOf(std::string_view(longLog).substr(0, size)));
    }
    EXPECT_TRUE(ReviewUnion::factsOf(longLog).plain);
    EXPECT_FALSE(ReviewUnion::factsOf(file.get(), longLog.size() + 1)) << "a log that ends early is not read";
}

TEST(ReviewUnionOfLogs, MergesLikeParsingEachLogAndSortingTheirUnion) {
    struct Case {
        const char* name;
        std::vector<std::string> logs;
    } cases[] = {
        {"interleaved logs with repeats across them",
         {line(review().at(1).card(1)) + line(review().at(3).card(2)) + line(review().at(5).card(1)),
          line(review().at(2).card(7)) + line(review().at(3).card(2).grade(1)) + line(review().at(3).card(9)) + line(review().at(6).card(1)),
          line(review().at(5).card(1).grade(4)) + line(review().at(5).card(2))}},
        {"a log out of time order, with repeats inside it",
         {line(review().at(4).card(1)) + line(review().at(2).card(1)) + line(review().at(4).card(1).grade(2)) + line(review().at(1).card(3)),
          line(review().at(2).card(1).grade(4)) + line(review().at(3).card(3))}},
        {"-0 and 0 are two times that sort as one",
         {"{\"ts\":0.0,\"card_id\":1," + base + "}\n",
          "{\"ts\":-0.0,\"card_id\":1," + base + "}\n" + "{\"ts\":0,\"card_id\":1," + base + "}\n"}},
        {"lines that do not decode, a torn last line, empty lines and bad UTF-8",
         {line(review().at(1).card(1)) + "\n\nnot json\n" + line(review().at(2).card(1)) + "{\"card_id\":3,\"ts\":2",
          "{\"ts\":1.5,\"card_id\":4,\"iso\":\"\xff\",\"mode\":\"visual\",\"grade_source\":\"self\","
          "\"final_grade\":3}\n" +
              line(review().at(1.5).card(5))}},
        {"a key written with an escape shows no time",
         {line(review().at(1).card(1)) + "{\"t\\u0073\":0.5,\"card_id\":2," + base + "}\n" + line(review().at(2).card(1))}},
        {"a time that the text misleads about",
         {line(review().at(1).card(1)) + "{\"ts\":3,\"card_id\":2," + base + ",\"z\":{\"ts\":0.25}}\n",
          line(review().at(2).card(5))}},
        {"many reviews at one time", {}},
        {"no logs", {}},
        {"empty logs", {"", "\n\n"}},
    };
    std::string crowd, again;
    for (int64_t card = 0; card < 40; ++card) {
        crowd += line(review().at(7).card(card % 30).grade(1 + card % 4));
        again += line(review().at(7).card(39 - card));
    }
    cases[6].logs = {crowd, again};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameMerge(c.logs);
    }
}

TEST(ReviewUnionOfLogs, MatchesOnScrambledLogs) {
    // Times from a small set, cards from a small set: repeats, ties and
    // disorder everywhere, and now and then a line that does not decode.
    uint64_t state = 7;
    const auto next = [&](uint64_t below) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % below;
    };
    for (int round = 0; round < 30; ++round) {
        std::vector<std::string> logs(1 + next(4));
        for (std::string& log : logs) {
            double ts = static_cast<double>(next(5));
            const uint64_t count = next(60);
            for (uint64_t i = 0; i < count; ++i) {
                ts += next(4) == 0 ? -static_cast<double>(next(3)) : static_cast<double>(next(2)) * 0.5;
                log += next(20) == 0 ? "{\"ts\":" + std::to_string(ts) + ",\"broken\n"
                                     : line(review().at(ts).card(static_cast<int64_t>(next(6))).grade(1 + next(4)));
            }
        }
        SCOPED_TRACE(round);
        expectSameMerge(logs);
    }
}

TEST(ReviewUnionSorted, MatchesFirstCopiesStableSortedOverManyLists) {
    uint64_t state = 11;
    const auto next = [&](uint64_t below) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % below;
    };
    for (int round = 0; round < 30; ++round) {
        ReviewUnion reviews;
        std::vector<ReviewLogEntry> all;
        const uint64_t lists = 1 + next(5);
        for (uint64_t l = 0; l < lists; ++l) {
            std::vector<ReviewLogEntry> list;
            const uint64_t count = next(50);
            for (uint64_t i = 0; i < count; ++i) {
                const double times[] = {1, 2, 2.5, 0.0, -0.0, 3};
                list.push_back(review().at(times[next(6)]).card(static_cast<int64_t>(next(5))).grade(1 + next(4)));
            }
            all.insert(all.end(), list.begin(), list.end());
            reviews.absorb(std::move(list));
        }
        std::vector<ReviewLogEntry> expected;
        std::set<std::pair<uint64_t, int64_t>> seen;
        for (const ReviewLogEntry& entry : all)
            if (seen.insert({std::bit_cast<uint64_t>(entry.ts), entry.card_id.value}).second)
                expected.push_back(entry);
        std::stable_sort(expected.begin(), expected.end(),
                         [](const ReviewLogEntry& a, const ReviewLogEntry& b) { return a.ts < b.ts; });
        SCOPED_TRACE(round);
        EXPECT_EQ(std::move(reviews).sortedEntries(), expected);
    }
}

// This device's log and its copy in the shared folder, which the merge reads
// only from the first line that differs; the result is the plain union's.
TEST(MergedEntriesOfAPublishedCopy, AreThoseOfReadingTheCopyWhole) {
    // More than a megabyte, the size of a chunk compared at once.
    std::string own;
    for (int i = 0; i < 12'000; ++i)
        own += line(review().at(10 + i).card(i % 50).grade(1 + i % 4));
    const std::string peer = line(review().at(5).card(1)) + line(review().at(2'000.5).card(7));
    // Line 7,017 (card 17) made a review of card 97: the lines differ after their first bytes.
    std::string changed = own;
    const std::string was = line(review().at(10 + 7'017).card(17).grade(2)), now = line(review().at(10 + 7'017).card(97).grade(2));
    changed.replace(changed.find(was), was.size(), now);
    const size_t middle = own.size() / 2;
    const size_t lineFeed = own.find('\n', middle);
    struct Case {
        const char* name;
        std::string copy;
    } cases[] = {
        {"the same bytes", own},
        {"an older, shorter copy", own.substr(0, lineFeed + 1)},
        {"cut inside a line", own.substr(0, middle)},
        {"longer, with reviews of its own", own + line(review().at(9'000).card(3)) + line(review().at(1).card(3))},
        {"a line changed in the middle",
         own.substr(0, middle) + "X" + own.substr(middle + 1) + line(review().at(10 + 1'500).card(2))},
        {"a line changed in the first byte", "x" + own.substr(1)},
        {"a review changed into another", changed},
        {"a line changed past the first megabyte", own.substr(0, 1'200'000) + "X" + own.substr(1'200'001)},
        {"without a final line feed", own.substr(0, own.size() - 1)},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const std::filesystem::path devices = folder.path() / "shared" / "devices";
        writeFileAtomically(folder.path() / "support" / "review_log.jsonl", own);
        writeFileAtomically(devices / "here-1.jsonl", c.copy);
        writeFileAtomically(devices / "peer-2.jsonl", peer);
        SyncManager manager(SyncConfig::inSupportFolder(folder.path() / "support", folder.path() / "shared",
                                                        {"here-1", "Here"}),
                            SyncServices{nullptr, nullptr, [](const std::string&) {},
                                         [] { return std::optional<std::filesystem::path>(); }});
        const auto merged = manager.mergedEntries(0);
        EXPECT_EQ(merged.entries, reference({own, c.copy, peer}).entries);
        ASSERT_EQ(merged.peers.size(), 1u);
        EXPECT_EQ(merged.peers[0].available, 2);
    }
}


// A log of the load as a file: its bytes (none when it cannot be read, as a
// folder cannot) and where the merge starts reading it.
struct LogFile {
    LogFile(std::optional<std::string> bytes, uint64_t begin = 0, std::optional<size_t> repeats = std::nullopt)
        : bytes(std::move(bytes)), begin(begin), repeats(repeats) {}
    std::optional<std::string> bytes;
    uint64_t begin;
    std::optional<size_t> repeats;
};

struct FileMerge {
    MergedReviews merged;
    std::vector<std::pair<bool, bool>> outcomes; // failed, empty
};

// The logs written in `folder` (one that cannot be read is the folder itself).
std::vector<std::filesystem::path> written(const std::vector<LogFile>& logs, const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (size_t i = 0; i < logs.size(); ++i) {
        files.push_back(logs[i].bytes ? folder / (std::to_string(i) + ".jsonl") : folder);
        if (logs[i].bytes) std::ofstream(files.back(), std::ios::binary) << *logs[i].bytes;
    }
    return files;
}

FileMerge mergeFiles(const std::vector<LogFile>& logs, const std::vector<std::filesystem::path>& files,
                     std::optional<uint64_t> pieceBytes = std::nullopt) {
    CompactMerge merge;
    if (pieceBytes) merge.readInPiecesOf(*pieceBytes);
    for (size_t i = 0; i < logs.size(); ++i) {
        const std::filesystem::path& file = files[i];
        auto fd = std::make_shared<const FileDescriptor>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_GE(fd->get(), 0);
        merge.add(fd, file, logs[i].begin, logs[i].repeats);
    }
    FileMerge result{merge.merged(), {}};
    for (size_t i = 0; i < logs.size(); ++i)
        result.outcomes.emplace_back(merge.outcome(i).failed, merge.outcome(i).empty);
    return result;
}

// The load decodes each log of files on a thread of its own and merges their
// records afterwards: the plain union of what can be read, each record
// pointing at the line its whole entry is decoded from again.
TEST(CompactMergeOfFiles, GivesThePlainUnionOfWhatCanBeRead) {
    // More records than a chunk holds (2 MiB of them), times shared by three.
    std::string large, disordered;
    for (int i = 0; i < 38'000; ++i)
        large += line(review().at(100 + i / 3).card(i % 70).grade(1 + i % 4));
    for (int i = 0; i < 700; ++i)
        disordered += line(review().at(i % 7 == 0 ? 50 + i % 13 : 100 + i).card(i % 40));
    const std::string a = line(review().at(1).card(1)) + line(review().at(3).card(2)) + line(review().at(3).card(4)) + line(review().at(5).card(1));
    const std::string b = line(review().at(3).card(2).grade(1)) + line(review().at(3).card(3)) + line(review().at(4).card(1)) + line(review().at(5).card(1).grade(4));
    // The lines of both in time order.
    const std::string both = line(review().at(1).card(1)) + line(review().at(3).card(2)) + line(review().at(3).card(4)) + line(review().at(3).card(2).grade(1)) +
                             line(review().at(3).card(3)) + line(review().at(4).card(1)) + line(review().at(5).card(1)) + line(review().at(5).card(1).grade(4));
    const std::string backwards = line(review().at(4).card(9)) + line(review().at(2).card(9)) + line(review().at(3).card(2));
    std::vector<LogFile> many;
    for (int i = 0; i < 12; ++i)
        many.emplace_back(line(review().at(i % 3).card(i % 2)) + line(review().at(7 + i % 2).card(i % 4)));
    struct Case {
        const char* name;
        std::vector<LogFile> logs;
    } cases[] = {
        {"equal times and repeats across logs", {{a}, {b}, {a + b}}},
        {"equal times and repeats across logs in time order", {{a}, {both}, {b}}},
        {"a log whose times go backwards", {{a}, {backwards}, {b}}},
        {"a log that cannot be read", {{a}, {std::nullopt}, {b}}},
        {"a copy read from where it leaves its own log", {{a}, {a + b, a.size(), 0}, {line(review().at(2).card(8))}}},
        {"a copy that repeats its own log whole", {{a}, {a, a.size(), 0}, {b}}},
        {"a copy of a log that cannot be read is read from its start",
         {{std::nullopt}, {a + b, a.size(), 0}, {line(review().at(2).card(8))}}},
        {"a byte-order mark, an empty log and blank lines",
         {{"\xEF\xBB\xBF" + a}, {""}, {"\n\n" + b + "\n"}, {"\xEF\xBB\xBF"}}},
        {"more logs than cores", many},
        {"logs of more records than a chunk", {{large}, {a + large.substr(large.size() - 300)}}},
        {"large logs merged in file order", {{large}, {disordered}, {b}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const FileMerge merged = mergeFiles(c.logs, written(c.logs, folder.path()));

        std::vector<std::string> readable;
        for (size_t i = 0; i < c.logs.size(); ++i) {
            const LogFile& log = c.logs[i];
            const bool fromStart = log.repeats && !c.logs[*log.repeats].bytes;
            readable.push_back(log.bytes ? log.bytes->substr(fromStart ? 0 : log.begin) : "");
            EXPECT_EQ(merged.outcomes[i].first, !log.bytes) << i;
            if (log.bytes) {
                EXPECT_EQ(merged.outcomes[i].second, readable.back().empty()) << i;
            }
        }
        const ReviewUnion::Merged expected = reference(readable);
        EXPECT_EQ(merged.merged.decodedLines, expected.decodedLines);
        // Each record is of the first copy, in the first log that holds the
        // review: an identical copy in a later log reads back as the same entry.
        std::vector<std::set<std::pair<uint64_t, int64_t>>> held;
        for (const std::string& log : readable) {
            std::vector<ReviewLogEntry> entries;
            ReviewUnion::decodeLines(log, entries);
            auto& reviews = held.emplace_back();
            for (const ReviewLogEntry& entry : entries)
                reviews.insert({std::bit_cast<uint64_t>(entry.ts), entry.card_id.value});
        }
        ASSERT_EQ(merged.merged.size(), expected.entries.size());
        for (size_t i = 0; i < expected.entries.size(); ++i) {
            const CompactReview& record = merged.merged.reviews[i];
            const ReviewLogEntry& entry = expected.entries[i];
            const std::pair<uint64_t, int64_t> identity{std::bit_cast<uint64_t>(entry.ts),
                                                        entry.card_id.value};
            const auto first = std::find_if(held.begin(), held.end(),
                                            [&](const auto& reviews) { return reviews.contains(identity); });
            ASSERT_EQ(std::make_tuple(std::bit_cast<uint64_t>(record.ts), record.card_id, record.final_grade,
                                      record.overrides_ts, size_t{record.log}),
                      std::make_tuple(identity.first, entry.card_id.value, entry.final_grade,
                                      entry.overrides_ts, static_cast<size_t>(first - held.begin())))
                << i;
        }
        EXPECT_EQ(merged.merged.entries(), expected.entries);
    }
}

// Everything a record holds, the line it points at included.
auto fieldsOf(const MergedReviews& merged) {
    std::vector<std::tuple<uint64_t, std::optional<double>, int64_t, int64_t, uint32_t, uint32_t, uint32_t, uint32_t>>
        fields;
    for (const CompactReview& r : merged.reviews)
        fields.emplace_back(std::bit_cast<uint64_t>(r.ts), r.overrides_ts, r.card_id, r.final_grade, r.offset, r.length,
                            r.log, r.check);
    return fields;
}

// A long log is cut at line feeds into pieces decoded side by side: cut
// anywhere, the merge is that of the whole logs, record for record, whether
// the logs can be merged by time or must be ordered afterwards.
TEST(CompactMergeOfFiles, LogsCutIntoPiecesMergeAsWhole) {
    std::string ordered, other;
    for (int i = 0; i < 24; ++i) {
        ordered += line(review().at(100 + i / 3).card(i % 5).grade(1 + i % 4));
        other += line(review().at(100 + i / 2).card(7 + i % 3));
    }
    // A byte-order mark at the start, its bytes again at a line's start
    // further on (part of that line), blank lines, a line that does not
    // decode and no line feed at the end.
    const std::string last = line(review().at(140).card(3));
    const std::string quirks = "\xEF\xBB\xBF" + line(review().at(99).card(1)) + "\xEF\xBB\xBF" + line(review().at(101).card(2)) + "\n\n" +
                               "{\"ts\":102}\n" + ordered + last.substr(0, last.size() - 1);
    // Times that go back once, far into the log.
    const std::string backwards = ordered + line(review().at(101.5).card(4)) + other;
    struct Case {
        const char* name;
        std::vector<LogFile> logs;
    } cases[] = {
        {"logs in time order, equal times on both sides of a cut", {{ordered}, {other}}},
        {"marks, blank lines, a line that does not decode, no last line feed", {{quirks}, {other}}},
        {"a log whose times go back", {{other}, {backwards}}},
        {"a copy read from where it leaves its own log", {{ordered}, {ordered + other, ordered.size(), 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const std::vector<std::filesystem::path> files = written(c.logs, folder.path());
        const FileMerge whole = mergeFiles(c.logs, files);
        std::vector<std::string_view> bytes;
        for (const LogFile& log : c.logs)
            bytes.push_back(log.begin == 0 ? std::string_view(*log.bytes) : std::string_view());
        const MergedReviews wholeBytes = ReviewUnion::compactOfLogs(bytes);
        ASSERT_GT(whole.merged.size(), 40u);
        size_t longest = 0;
        for (const LogFile& log : c.logs)
            longest = std::max(longest, log.bytes->size());
        for (uint64_t piece = 1; piece <= longest / 2 + 1; piece += 13) {
            SCOPED_TRACE(piece);
            const FileMerge cut = mergeFiles(c.logs, files, piece);
            EXPECT_EQ(fieldsOf(cut.merged), fieldsOf(whole.merged));
            EXPECT_EQ(cut.merged.decodedLines, whole.merged.decodedLines);
            EXPECT_EQ(cut.outcomes, whole.outcomes);
            CompactMerge inBytes;
            inBytes.readInPiecesOf(piece);
            for (std::string_view log : bytes)
                inBytes.add(log);
            const MergedReviews cutBytes = inBytes.merged();
            EXPECT_EQ(fieldsOf(cutBytes), fieldsOf(wholeBytes));
            EXPECT_EQ(cutBytes.decodedLines, wholeBytes.decodedLines);
        }
        EXPECT_EQ(mergeFiles(c.logs, files, 1).merged.entries(), whole.merged.entries());
    }
}

} // namespace
} // namespace vellorin
