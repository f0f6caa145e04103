// Reading CSV files in Anki's dialect: decoding, header lines, row splitting,
// the separator guess and the real files Anki's exporter wrote.
#include "core/csv/CSVFile.hpp"

#include "core/base/Files.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace vellorin;
using Sep = CSVFile::Separator;
using Cells = std::vector<std::string>;

namespace {

CSVFile parse(std::string_view text) {
    return CSVFile(text, "cards.txt");
}

std::vector<Cells> cellsOf(const std::vector<CSVFile::Row>& rows) {
    std::vector<Cells> out;
    for (const auto& row : rows)
        out.push_back(row.cells);
    return out;
}

std::vector<int> linesOf(const std::vector<CSVFile::Row>& rows) {
    std::vector<int> out;
    for (const auto& row : rows)
        out.push_back(row.line);
    return out;
}

CSVFile::ReadError readError(std::string_view data) {
    try {
        parse(data);
    } catch (const CSVFile::ReadError& error) {
        return error;
    }
    ADD_FAILURE() << "no ReadError";
    return CSVFile::ReadError(CSVFile::ReadError::Kind::unreadable, "");
}

} // namespace

TEST(CSVFileHeader, BodyStartsAfterHeaderAndBlankLines) {
    const CSVFile file = parse("#separator:comma\n#html:true\n \t\na,b\n");
    EXPECT_EQ(file.bodyLine, 4);
    EXPECT_EQ(file.body, "a,b\n");
    EXPECT_EQ(file.header.separator, Sep::comma);
    EXPECT_EQ(file.header.html, true);
    ASSERT_EQ(file.rows(Sep::comma).size(), 1u);
    EXPECT_EQ(file.rows(Sep::comma)[0].line, 4);
}

TEST(CSVFileHeader, ValuesFollowTheirRules) {
    struct Case {
        const char* name;
        const char* lines;
        CSVFile::Header expected;
    };
    const auto with = [](auto set) {
        CSVFile::Header header;
        set(header);
        return header;
    };
    const Case cases[] = {
        {"html_yes", "#html:YES", with([](auto& h) { h.html = true; })},
        {"html_maybe_leaves_absent", "#html:maybe", {}},
        {"html_zero", "#html:0", with([](auto& h) { h.html = false; })},
        {"html_maybe_keeps_earlier", "#html:true\n#html:maybe", with([](auto& h) { h.html = true; })},
        {"deck_column_three", "#deck column:3", with([](auto& h) { h.deckColumn = 2; })},
        {"deck_column_plus_three", "#Deck Column: +3", with([](auto& h) { h.deckColumn = 2; })},
        {"deck_column_zero", "#deck column:0", {}},
        {"deck_column_negative", "#deck column:-1", {}},
        {"deck_column_word", "#deck column:x", {}},
        {"deck_column_huge", "#deck column:99999999999999", {}},
        {"tags_guid_notetype_columns", "#tags column:4\n#guid column:1\n#notetype column:2",
         with([](auto& h) {
             h.tagsColumn = 3;
             h.guidColumn = 0;
             h.notetypeColumn = 1;
         })},
        {"separator_word", "#separator:Tab", with([](auto& h) { h.separator = Sep::tab; })},
        {"separator_spaced_word", "#separator:  tab ", with([](auto& h) { h.separator = Sep::tab; })},
        {"separator_tab_character", "#separator:\t", with([](auto& h) { h.separator = Sep::tab; })},
        {"separator_space_character", "#separator: ", with([](auto& h) { h.separator = Sep::space; })},
        {"separator_comma_letter", "#separator:,x", {}},
        {"separator_comma_space", "#separator:, ", {}},
        {"separator_unknown_resets", "#separator:pipe\n#separator:dots", {}},
        {"deck_keeps_later_colons", "#deck: Lang::French ", with([](auto& h) { h.deck = "Lang::French"; })},
        {"empty_deck_clears", "#deck:Spanish\n#deck:", {}},
        {"columns_untrimmed", "#columns: Front\tBack ", with([](auto& h) { h.columns = " Front\tBack "; })},
        {"notetype", "#notetype:Cloze", with([](auto& h) { h.notetype = "Cloze"; })},
        {"comment_without_colon", "# just a comment", {}},
        {"unknown_key", "#colour:blue", {}},
    };
    for (const Case& c : cases) {
        const CSVFile file = parse(std::string(c.lines) + "\nx\n");
        EXPECT_EQ(file.header, c.expected) << c.name;
    }
}

TEST(CSVFileHeader, HashLineAfterBodyIsARow) {
    const CSVFile file = parse("# note\nfront,back\n# note\n");
    EXPECT_EQ(cellsOf(file.rows(Sep::comma)), (std::vector<Cells>{{"front", "back"}, {"# note"}}));
}

TEST(CSVFileHeader, Reserved) {
    const CSVFile file = parse("#deck column:1\n#tags column:3\nx\n");
    EXPECT_EQ(file.header.reserved(), (std::set<int>{0, 2}));
}

TEST(CSVFileDecoding, LineEndsGiveSameRowsAndLines) {
    const CSVFile lf = parse("a,b\n\"c\nd\",e\nf,g\n");
    for (const char* text : {"a,b\r\n\"c\r\nd\",e\r\nf,g\r\n", "a,b\r\"c\rd\",e\rf,g\r"}) {
        const CSVFile other = parse(text);
        EXPECT_EQ(other.rows(Sep::comma), lf.rows(Sep::comma));
    }
    EXPECT_EQ(linesOf(lf.rows(Sep::comma)), (std::vector<int>{1, 2, 4}));
}

TEST(CSVFileDecoding, Encodings) {
    const std::string utf8 = "caf\xC3\xA9,\xE2\x82\xAC\n";
    const CSVFile plain = parse(utf8);
    EXPECT_EQ(plain.encoding, "UTF-8");
    const CSVFile bom = parse("\xEF\xBB\xBF" + utf8);
    EXPECT_EQ(bom.body, plain.body);
    EXPECT_EQ(bom.encoding, "UTF-8");

    const std::string le("\xFF\xFE" "c\0a\0f\0\xE9\0,\0\xAC\x20\n\0", 16);
    const std::string be("\xFE\xFF" "\0c\0a\0f\0\xE9\0,\x20\xAC\0\n", 16);
    for (const std::string& data : {le, be}) {
        const CSVFile file = parse(data);
        EXPECT_EQ(file.encoding, "UTF-16");
        EXPECT_EQ(file.body, plain.body);
    }

    const CSVFile latin = parse("caf\xE9,\x80\n");
    EXPECT_EQ(latin.encoding, "Windows-1252");
    EXPECT_EQ(latin.body, plain.body);
}

// UTF-16 saved without a byte-order mark (read as UTF-8, every other byte a NUL).
TEST(CSVFileDecoding, UTF16WithoutAByteOrderMarkIsRecognised) {
    const std::string plain = "caf\xC3\xA9,\xE2\x82\xAC\nthe,end\n";
    const std::string le("c\0a\0f\0\xE9\0,\0\xAC\x20\n\0t\0h\0e\0,\0e\0n\0d\0\n\0", 30);
    const std::string be("\0c\0a\0f\0\xE9\0,\x20\xAC\0\n\0t\0h\0e\0,\0e\0n\0d\0\n", 30);
    for (const std::string& data : {le, be}) {
        const CSVFile file = parse(data);
        EXPECT_EQ(file.encoding, "UTF-16");
        EXPECT_EQ(file.body, plain);
        EXPECT_EQ(file.replacedControls, 0);
    }
    // A few NULs in UTF-8 text are not UTF-16: they are controls, read as spaces.
    const CSVFile stray = parse(std::string("front\0,back\x1f" "side\nnext,one\n", 26));
    EXPECT_EQ(stray.encoding, "UTF-8");
    EXPECT_EQ(cellsOf(stray.rows(Sep::comma)), (std::vector<Cells>{{"front ", "back side"}, {"next", "one"}}));
    EXPECT_EQ(stray.replacedControls, 2);
}

TEST(CSVFileDecoding, BadBytesAreReportedWithTheirPlace) {
    struct Case {
        const char* name;
        std::string data;
        std::string expected;
    };
    const Case cases[] = {
        {"undefined_windows_1252", "ok,fine\nab\xE9\x81",
         "cards.txt is not a text file: line 2, column 4 holds the byte 0x81, which is neither UTF-8 nor "
         "Windows-1252 text"},
        {"unpaired_surrogate", std::string("\xFF\xFE" "a\0\n\0b\0\x00\xD8" "c\0", 12),
         "cards.txt is not a text file: line 2, column 2 holds a broken UTF-16 character"},
        {"odd_utf16", std::string("\xFF\xFE" "a\0b", 5),
         "cards.txt is not a text file: line 1, column 2 ends in half a UTF-16 character"},
    };
    for (const Case& c : cases) {
        const auto error = readError(c.data);
        EXPECT_EQ(error.kind, CSVFile::ReadError::Kind::notText) << c.name;
        EXPECT_EQ(error.description(), c.expected) << c.name;
    }
}

TEST(CSVFileDecoding, NoCards) {
    for (const char* text : {"", "#separator:tab\n\n  \n", "\n\n"}) {
        const auto error = readError(text);
        EXPECT_EQ(error.kind, CSVFile::ReadError::Kind::noCards);
        EXPECT_EQ(error.description(), "cards.txt has no cards in it");
    }
}

TEST(CSVFileRows, QuotingRules) {
    struct Case {
        const char* name;
        const char* body;
        std::vector<Cells> expected;
    };
    const Case cases[] = {
        {"quoted_separator", "\"a,b\",c", {{"a,b", "c"}}},
        {"doubled_quotes", "\"say \"\"hi\"\"\",x", {{"say \"hi\"", "x"}}},
        {"quote_inside_unquoted", "a\"b,c", {{"a\"b", "c"}}},
        {"text_after_closing_quote", "\"a\"b,c", {{"ab", "c"}}},
        {"second_quote_after_close_is_literal", "\"a\"b\"c,d", {{"ab\"c", "d"}}},
        {"space_before_quote", "x, \"a,b\"", {{"x", " \"a", "b\""}}},
        {"trailing_separator", "a,b,\n", {{"a", "b", ""}}},
        {"blank_rows_dropped", "a,b\n , ,\n,,\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"unterminated_quote", "a,\"b\nc,d\ne", {{"a", "b\nc,d\ne"}}},
        {"quote_at_very_end", "a,\"b\"", {{"a", "b"}}},
        {"cells_untrimmed", " a , b ", {{" a ", " b "}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cellsOf(parse(c.body).rows(Sep::comma)), c.expected) << c.name;
}

TEST(CSVFileRows, LinesCountQuotedBreaksAndBlankRows) {
    const CSVFile file = parse("\"a\nb\",c\n,,\nd,e\n");
    EXPECT_EQ(linesOf(file.rows(Sep::comma)), (std::vector<int>{1, 4}));
}

TEST(CSVFileRows, Limit) {
    const CSVFile file = parse("a\nb\nc\n");
    EXPECT_EQ(file.rows(Sep::comma, 2).size(), 2u);
    EXPECT_TRUE(file.rows(Sep::comma, 0).empty());
    EXPECT_TRUE(file.rows(Sep::comma, -1).empty());
    EXPECT_EQ(file.rows(Sep::comma).size(), 3u);
}

TEST(CSVFileGuess, Separator) {
    std::string mostlyFour;
    for (int i = 0; i < 1000; ++i)
        mostlyFour += (i < 200 && i % 4 == 3) ? "a,b,c\n" : "a,b,c,d\n";
    std::string commaAndSemicolon = "a,b;c\nd;e,f\n";
    struct Case {
        const char* name;
        std::string text;
        Sep expected;
    };
    const Case cases[] = {
        {"header_wins_even_space", "#separator:space\na,b\n", Sep::space},
        {"comma_three_quarters", mostlyFour, Sep::comma},
        {"semicolon_rows", "x; y\na; b\n", Sep::semicolon},
        {"tie_goes_to_fewer_leading_spaces", "a, b;c\nd, e;f\n", Sep::semicolon},
        {"full_tie_keeps_comma", commaAndSemicolon, Sep::comma},
        {"tab_before_comma", "a\tb,c\nd\te,f\n", Sep::tab},
        {"one_column_gives_comma", "alpha\nbeta\n", Sep::comma},
        {"tied_widths_take_the_larger", "a;b\nc\n", Sep::semicolon},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.text).guessedSeparator(), c.expected) << c.name;
}

TEST(CSVFileColumns, NamedColumnsAndNamesRow) {
    const CSVFile file = parse("#columns: Front ,, Back\nx\n");
    EXPECT_EQ(file.namedColumns(Sep::comma), (Cells{"Front", "", "Back"}));
    EXPECT_FALSE(parse("x\n").namedColumns(Sep::comma));

    const std::vector<std::string> fields{"Front", "Back"};
    EXPECT_TRUE(CSVFile::namesColumns({"Front", "Back"}, fields));
    EXPECT_FALSE(CSVFile::namesColumns({"Front"}, fields));
    EXPECT_TRUE(CSVFile::namesColumns({"front", " Back ", "Notes", ""}, fields));
    EXPECT_FALSE(CSVFile::namesColumns({"Front", "Price"}, fields));
    EXPECT_TRUE(CSVFile::namesColumns({"Mot", "Réponse"}, {"Mot"}));
}

TEST(CSVFileRead, SizeLimitIsCheckedBeforeReading) {
    TemporaryFolder folder;
    const auto path = folder.path() / "big.csv";
    {
        std::ofstream out(path, std::ios::binary);
        out << "a,b\n";
        out.seekp(CSVFile::maximumBytes - 1);
        out << 'x';
    }
    EXPECT_EQ(CSVFile::read(path).name, "big.csv");
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << 'y';
    }
    try {
        CSVFile::read(path);
        ADD_FAILURE() << "read a file above the limit";
    } catch (const CSVFile::ReadError& error) {
        EXPECT_EQ(error.kind, CSVFile::ReadError::Kind::tooBig);
        EXPECT_EQ(error.description(), "big.csv is too big to be a file of cards");
    }
}

TEST(CSVFileRead, FolderIsNotReadable) {
    TemporaryFolder folder;
    EXPECT_THROW(CSVFile::read(folder.path()), CSVFile::ReadError);
    EXPECT_THROW(CSVFile::read(folder.path() / "missing.csv"), FileError);
}

// Files written by Anki's own exporter.
TEST(CSVFileAnkiFixtures, ReadAsTheirReadmeDescribes) {
    const std::filesystem::path dir = std::filesystem::path(VELLORIN_SHARED_DIR) / "fixtures" / "anki";
    if (!std::filesystem::exists(dir / "anki_text-2fields.txt")) GTEST_SKIP() << "no Anki fixtures in " << dir;

    const CSVFile twoFields = CSVFile::read(dir / "anki_text-2fields.txt");
    EXPECT_EQ(twoFields.header, CSVFile::Header{});
    EXPECT_EQ(twoFields.bodyLine, 2);
    EXPECT_EQ(twoFields.guessedSeparator(), Sep::tab);
    const auto rows = twoFields.rows(Sep::tab);
    ASSERT_EQ(rows.size(), 9u);
    int twoCells = 0;
    bool sawThree = false, sawComma = false, sawEmptyBack = false, sawEmptyFront = false;
    for (const auto& row : rows) {
        if (row.cells.size() == 2) ++twoCells;
        if (row.cells == Cells{"多すぎる", "too many", "fields"}) sawThree = true;
        if (row.cells == Cells{"not, enough, fields"}) sawComma = true;
        if (row.cells.size() == 2 && row.cells[1].empty()) sawEmptyBack = true;
        if (row.cells.size() == 2 && row.cells[0].empty()) sawEmptyFront = true;
    }
    EXPECT_EQ(twoCells, 7);
    EXPECT_TRUE(sawThree && sawComma && sawEmptyBack && sawEmptyFront);

    const CSVFile tags = CSVFile::read(dir / "anki_text-tags.txt");
    EXPECT_EQ(tags.guessedSeparator(), Sep::tab);
    EXPECT_EQ(cellsOf(tags.rows(Sep::tab)),
              (std::vector<Cells>{{"foo", "bar", "baz,qux"}, {"foo2", "bar2", "baz2"}}));

    const CSVFile update = CSVFile::read(dir / "anki_text-update.txt");
    EXPECT_EQ(cellsOf(update.rows(update.guessedSeparator())), (std::vector<Cells>{{"1", "x"}}));
}
