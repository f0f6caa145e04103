// Decoding, header lines, row splitting and the separator guess of CSV files.
#include "core/csv/CSVFile.hpp"

#include "core/base/Files.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"
#include "core/csv/InlineMarkup.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vellorin {

namespace {

// Turns the bytes of a card file into UTF-8 text, header values and rows. CSVFile::read loads a
// regular file within the size limit and hands the bytes to the constructor, which picks an
// encoding, decodes, replaces control characters, feeds the leading "#" lines to readHeaderLine
// and keeps everything from the first other non-blank line as the body. Rows are made only when
// rows() scans that body with a separator; guessedSeparator runs that same scan once per
// candidate. Undecodable or empty input leaves as a ReadError, so a constructed value starts out
// with a non-empty body.
struct SeparatorInfo {
    CSVFile::Separator separator;
    std::string_view raw;
    char character;
    std::string_view english;
    std::string_view french;
};

// The entries must stand in the order of the Separator enumerators, because info() uses the
// enumerator as an index. The raw names must stay in lower case, since separatorFromHeader lowers
// its input before comparing.
constexpr SeparatorInfo separatorTable[] = {
    {CSVFile::Separator::comma, "comma", ',', "Comma", "Virgule"},
    {CSVFile::Separator::semicolon, "semicolon", ';', "Semicolon", "Point-virgule"},
    {CSVFile::Separator::tab, "tab", '\t', "Tab", "Tabulation"},
    {CSVFile::Separator::pipe, "pipe", '|', "Pipe", "Barre verticale"},
    {CSVFile::Separator::colon, "colon", ':', "Colon", "Deux-points"},
    {CSVFile::Separator::space, "space", ' ', "Space", "Espace"},
};

const SeparatorInfo& info(CSVFile::Separator separator) {
    // There is no range check: comma reads entry 0 and space entry 5, so a new enumerator needs
    // its table entry at the same time.
    return separatorTable[static_cast<size_t>(separator)];
}

// Where a bad byte sits, as a learner counts: lines split at LF, CR LF or CR;
// columns in characters of the decoded text before it.
std::string position(std::string_view decodedBefore) {
    int line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < decodedBefore.size(); ++i) {
        if (decodedBefore[i] == '\n' || decodedBefore[i] == '\r') {
            // Skipping the LF after a CR makes the pair count as one line break; without it every
            // CR LF file would report doubled line numbers.
            if (decodedBefore[i] == '\r' && i + 1 < decodedBefore.size() && decodedBefore[i + 1] == '\n') ++i;
            ++line;
            lineStart = i + 1;
        }
    }
    const auto column = text::toScalars(decodedBefore.substr(lineStart)).size() + 1;
    return fmt::format("line {}, column {}", line, column);
}

// Shared exit of the decoders. Being noreturn, it lets them go on below the call as if the input
// were good; `why` continues the sentence after the colon and starts with a position.
[[noreturn]] void notText(const std::string& name, const std::string& why) {
    throw CSVFile::ReadError(CSVFile::ReadError::Kind::notText, name + " is not a text file: " + why);
}

// UTF-16 from byte `i` on. An odd byte or an unpaired surrogate is
// reported where it stands rather than replaced.
std::string decodeUTF16(std::string_view data, bool littleEndian, const std::string& name, size_t i) {
    std::string out;
    out.reserve(data.size());
    // Reads two bytes without a bounds check, so each call must first know that at + 1 lies inside
    // the data.
    const auto unit = [&](size_t at) -> char16_t {
        const auto a = static_cast<unsigned char>(data[at]), b = static_cast<unsigned char>(data[at + 1]);
        return littleEndian ? char16_t(a | (b << 8)) : char16_t((a << 8) | b);
    };
    while (i < data.size()) {
        if (i + 1 >= data.size())
            notText(name, position(out) + " ends in half a UTF-16 character");
        char16_t first = unit(i);
        i += 2;
        char32_t scalar = first;
        if (first >= 0xD800 && first <= 0xDBFF) {
            // The first unit has already been passed, so `i` stands on the expected low surrogate.
            // The length test must come first, because unit(i) would otherwise read past the end.
            if (i + 1 >= data.size() || unit(i) < 0xDC00 || unit(i) > 0xDFFF)
                notText(name, position(out) + " holds a broken UTF-16 character");
            // Each surrogate carries ten bits of the value above 0x10000. For D83D DE00 that is
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            scalar = 0x10000 + ((char32_t(first) - 0xD800) << 10) + (char32_t(unit(i)) - 0xDC00);
            i += 2;
        } else if (first >= 0xDC00 && first <= 0xDFFF) {
            notText(name, position(out) + " holds a broken UTF-16 character");
        }
        text::appendUtf8(out, scalar);
    }
    return out;
}

// Whether bytes without a byte-order mark are UTF-16 (little-endian first,
// big-endian second): text of mostly Latin letters written so has a NUL in
// one byte of most units and almost none in the other, which UTF-8 and
// Windows-1252 text never has.
std::optional<bool> unmarkedUTF16(std::string_view data) {
    // An odd length cannot be whole UTF-16 units, so such data goes on to the UTF-8 and
    // Windows-1252 attempts instead of failing here.
    if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
    const size_t sampled = std::min<size_t>(data.size(), 8192);
    size_t evenZeros = 0, oddZeros = 0;
    for (size_t i = 0; i + 1 < sampled; i += 2) {
        evenZeros += data[i] == '\0';
        oddZeros += data[i + 1] == '\0';
    }
    const size_t units = sampled / 2;
    // One side needs NULs in at least 40% of the units, and the other side at most a tenth as
    // many. With 100 units, 40 NULs in the odd bytes and 4 in the even bytes still pass as
    // little-endian; 5 in the even bytes do not.
    const auto mostly = [&](size_t zeros, size_t others) { return zeros * 5 >= units * 2 && others * 10 <= zeros; };
    if (mostly(oddZeros, evenZeros)) return true;
    if (mostly(evenZeros, oddZeros)) return false;
    return std::nullopt;
}

// Windows-1252; the five byte values it leaves undefined are refused with their place.
std::string decodeWindows1252(std::string_view data, const std::string& name) {
    // Covers 0x80 to 0x9F only, with 0 marking an undefined byte. Every other byte value equals
    // its Unicode code point and skips the table.
    static constexpr char32_t high[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string out;
    // Bytes from 0x80 up grow to two or three in UTF-8; the extra quarter is only a guess that
    // saves reallocations, not a limit.
    out.reserve(data.size() + data.size() / 4);
    for (char c : data) {
        const auto byte = static_cast<unsigned char>(c);
        char32_t scalar = byte;
        if (byte >= 0x80 && byte < 0xA0) {
            scalar = high[byte - 0x80];
            if (scalar == 0)
                notText(name, fmt::format("{} holds the byte 0x{:02X}, which is neither UTF-8 nor Windows-1252 text",
                                          position(out), byte));
        }
        text::appendUtf8(out, scalar);
    }
    return out;
}

// Turns the file's 1-based column into a 0-based one: "3" and "+3" give 2. Empty text, "0", "-1",
// "++3", "2x" and numbers too large for an int all give none.
std::optional<int> columnNumber(std::string_view value) {
    if (value.empty()) return std::nullopt;
    // std::from_chars does not accept a leading plus, so one is taken off by hand.
    if (value.front() == '+') value.remove_prefix(1);
    if (value.empty() || value.front() == '+') return std::nullopt;
    int number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    if (number < 1) return std::nullopt;
    return number - 1;
}

// Takes the line without its "#". A line with no colon or with an unknown key changes nothing, so
// free comments can stand among the headers. When a key comes twice the later line wins, and a
// later column number that cannot be read clears the earlier one.
void readHeaderLine(std::string_view line, CSVFile::Header& header) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string key = text::lowercased(trimSpacesAndTabs(line.substr(0, colon)));
    const std::string_view raw = line.substr(colon + 1);
    const std::string_view value = trimSpacesAndTabs(raw);
    if (key == "separator") {
        // Passes the untrimmed value, because a literal tab or space after the colon is itself a
        // possible separator and trimming would remove it.
        header.separator = CSVFile::separatorFromHeader(raw);
    } else if (key == "html") {
        const std::string lower = text::lowercased(value);
        // Any other word leaves the setting as it was, so "unset" stays distinct from "false".
        if (lower == "true" || lower == "yes" || lower == "1") header.html = true;
        else if (lower == "false" || lower == "no" || lower == "0") header.html = false;
    } else if (key == "columns") {
        // Kept untrimmed and unsplit: the separator may be given on a later header line or chosen
        // by the caller, and with tab as separator a leading tab stands for an empty first name.
        header.columns = std::string(raw);
    } else if (key == "notetype") {
        header.notetype = value.empty() ? std::nullopt : std::optional<std::string>(value);
    } else if (key == "deck") {
        header.deck = value.empty() ? std::nullopt : std::optional<std::string>(value);
    } else if (key == "deck column") {
        header.deckColumn = columnNumber(value);
    } else if (key == "notetype column") {
        header.notetypeColumn = columnNumber(value);
    } else if (key == "tags column") {
        header.tagsColumn = columnNumber(value);
    } else if (key == "guid column") {
        header.guidColumn = columnNumber(value);
    }
}

// Line feeds do not count as blank here, so a quoted cell holding only a line break keeps its row.
bool isBlankCell(const std::string& cell) {
    return trimSpacesAndTabs(cell).empty();
}

} // namespace

// The result is a view into the argument's storage and must not outlive it. Text of nothing but
// spaces and tabs gives an empty view.
std::string_view trimSpacesAndTabs(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

const std::vector<CSVFile::Separator>& CSVFile::allSeparators() {
    static const std::vector<Separator> all{Separator::comma, Separator::semicolon, Separator::tab,
                                            Separator::pipe,  Separator::colon,     Separator::space};
    return all;
}

std::string_view CSVFile::rawValue(Separator separator) {
    return info(separator).raw;
}

char CSVFile::character(Separator separator) {
    return info(separator).character;
}

std::string CSVFile::label(Separator separator) {
    return std::string(inEnglish() ? info(separator).english
                                                                          : info(separator).french);
}

std::optional<CSVFile::Separator> CSVFile::separatorFromHeader(std::string_view text) {
    // Only line ends are stripped before the single-character test; stripping spaces and tabs as
    // well would lose those two separators. So "\t" chooses tab by itself, while " Tab " is
    // trimmed and lowered further down and matches by name.
    size_t first = text.find_first_not_of("\r\n");
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of("\r\n") - first + 1);
    if (text::toScalars(text).size() == 1 && text.size() == 1) {
        for (const auto& entry : separatorTable)
            if (entry.character == text[0]) return entry.separator;
    }
    return separatorFromRawValue(text::lowercased(trimSpacesAndTabs(text)));
}

// Compares exactly, so "Tab" gives none here although separatorFromHeader accepts it.
std::optional<CSVFile::Separator> CSVFile::separatorFromRawValue(std::string_view text) {
    for (const auto& entry : separatorTable)
        if (entry.raw == text) return entry.separator;
    return std::nullopt;
}

std::set<int> CSVFile::Header::reserved() const {
    std::set<int> out;
    for (const auto& column : {deckColumn, notetypeColumn, tagsColumn, guidColumn})
        if (column) out.insert(*column);
    return out;
}

CSVFile CSVFile::read(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    // Without O_NONBLOCK, opening a named pipe that has no writer would hang before the check for
    // a regular file could refuse it.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        throw FileError("Couldn't open " + path.string() + ": " + systemErrorText(errno));
    struct stat status {};
    // Asks the open descriptor rather than the path, so the file checked is the one read even if
    // the path is replaced in between.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw ReadError(ReadError::Kind::unreadable, name + " could not be read");
    if (status.st_size > maximumBytes)
        throw ReadError(ReadError::Kind::tooBig, name + " is too big to be a file of cards");
    // Read one byte past the limit, so a file that grew since the check is still refused.
    std::string data(static_cast<size_t>(status.st_size) + 1, '\0');
    size_t filled = 0;
    for (;;) {
        // The buffer must grow before the next read: asking for zero bytes returns 0, which would
        // look like the end of the file and cut the text short.
        if (filled == data.size()) {
            // The buffer never grows beyond maximumBytes + 1, so only a full buffer of that size
            // proves that the file is over the limit.
            if (static_cast<int64_t>(data.size()) > maximumBytes)
                throw ReadError(ReadError::Kind::tooBig, name + " is too big to be a file of cards");
            data.resize(std::min<size_t>(data.size() * 2, maximumBytes + 1));
        }
        const ssize_t got = ::read(fd.get(), data.data() + filled, data.size() - filled);
        if (got < 0) {
            // A signal may interrupt the read before any data arrives; nothing is lost, so it is
            // simply tried again.
            if (errno == EINTR) continue;
            throw FileError("Couldn't read " + path.string() + ": " + systemErrorText(errno));
        }
        if (got == 0) break;
        filled += static_cast<size_t>(got);
    }
    data.resize(filled);
    return CSVFile(data, name);
}

CSVFile::CSVFile(std::string_view data, std::string fileName) : name(std::move(fileName)) {
    std::string decoded;
    const bool bomLE = data.size() >= 2 && data[0] == '\xFF' && data[1] == '\xFE';
    const bool bomBE = data.size() >= 2 && data[0] == '\xFE' && data[1] == '\xFF';
    // The order of the attempts matters. A byte-order mark is the surest sign; unmarked UTF-16
    // comes before UTF-8 because Latin text full of NULs is also valid UTF-8; Windows-1252 comes
    // last because it accepts almost any bytes.
    if (bomLE || bomBE) {
        decoded = decodeUTF16(data, bomLE, name, 2);
        encoding = "UTF-16";
    } else if (const auto littleEndian = unmarkedUTF16(data)) {
        decoded = decodeUTF16(data, *littleEndian, name, 0);
        encoding = "UTF-16";
    } else if (text::isValidUtf8(data)) {
        decoded.assign(data);
        encoding = "UTF-8";
    } else {
        decoded = decodeWindows1252(data, name);
        encoding = "Windows-1252";
    }

    size_t replaced = 0;
    std::string normalised = text::withoutControls(decoded, &replaced);
    replacedControls = static_cast<int64_t>(replaced);
    decoded.clear();
    // Gives back the decoded copy early, since the normalised text and the body are about to exist
    // side by side.
    decoded.shrink_to_fit();
    // `rest` is a view into `normalised`, which therefore must stay unchanged until the body has
    // been copied.
    std::string_view rest = text::withoutByteOrderMark(normalised);

    int lineNumber = 1;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (line.starts_with('#')) {
            readHeaderLine(line.substr(1), header);
        } else if (!text::trimmed(line).empty()) {
            body.assign(rest);
            bodyLine = lineNumber;
            return;
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
        ++lineNumber;
    }
    throw ReadError(ReadError::Kind::noCards, name + " has no cards in it");
}

// One pass with two states, inside and outside quotes. A quote opens only at the start of a cell;
// inside, separators and line feeds are text and a doubled quote stands for one. With comma,
// "a,""b""",c gives the cells a,"b" and c. An unclosed quote takes the rest of the body into its
// cell.
std::vector<CSVFile::Row> CSVFile::rows(Separator separator, int64_t limit) const {
    std::vector<Row> result;
    if (limit <= 0 || body.empty()) return result;
    const char sep = character(separator);
    bool inQuotes = false;
    bool atCellStart = true;
    std::string cell;
    std::vector<std::string> cells;
    int line = bodyLine;
    // Stays on the line where the record began while `line` moves on through line feeds inside
    // quotes, so a row reports its start.
    int recordLine = bodyLine;

    const auto finishRecord = [&] {
        cells.push_back(std::move(cell));
        // A moved-from string has an unspecified value, so it must be cleared before the next cell
        // is collected.
        cell.clear();
        if (!std::all_of(cells.begin(), cells.end(), isBlankCell)) result.push_back({recordLine, std::move(cells)});
        cells.clear();
    };

    const size_t size = body.size();
    for (size_t i = 0; i < size; ++i) {
        const char c = body[i];
        if (inQuotes) {
            if (c == '"') {
                if (i + 1 < size && body[i + 1] == '"') {
                    cell += '"';
                    ++i;
                } else {
                    inQuotes = false; // the next character is read outside, not at cell start
                }
            } else {
                if (c == '\n') ++line;
                cell += c;
            }
        } else if (c == '"' && atCellStart) {
            inQuotes = true;
            atCellStart = false;
        } else if (c == sep) {
            cells.push_back(std::move(cell));
            cell.clear();
            atCellStart = true;
        } else if (c == '\n') {
            finishRecord();
            ++line;
            recordLine = line;
            atCellStart = true;
        } else {
            cell += c;
            atCellStart = false;
        }
        // Stops as soon as enough rows are kept, which makes the 200-row samples cheap on a big
        // file.
        if (static_cast<int64_t>(result.size()) >= limit) return result;
    }
    // Completes a last line that has no line feed. Pending cells count too, so a body ending in
    // "a," still yields its empty second cell.
    if (!cells.empty() || !cell.empty()) finishRecord();
    return result;
}

// Scores each candidate by the share of sampled rows that have its commonest width: widths 2, 2
// and 3 score 2/3. Space is never guessed, though a header may name it.
CSVFile::Separator CSVFile::guessedSeparator() const {
    if (header.separator) return *header.separator;
    std::optional<Separator> best;
    double bestScore = 0, bestLeading = 0;
    for (Separator candidate :
         {Separator::tab, Separator::comma, Separator::semicolon, Separator::pipe, Separator::colon}) {
        const std::vector<Row> sample = rows(candidate, 200);
        if (sample.empty()) continue;
        std::map<size_t, int> counts;
        for (const Row& row : sample)
            ++counts[row.cells.size()];
        size_t modal = 0;
        int modalCount = 0;
        for (const auto& [width, count] : counts)
            if (count >= modalCount) { // ascending widths: a tie goes to the larger
                modal = width;
                modalCount = count;
            }
        // A commonest width of one means that the candidate hardly splits anything, and such a
        // file would otherwise score a perfect 1.
        if (modal < 2) continue;
        const double score = double(modalCount) / double(sample.size());
        int64_t filled = 0, leading = 0;
        for (const Row& row : sample)
            for (const std::string& cell : row.cells)
                if (!cell.empty()) {
                    ++filled;
                    if (cell.front() == ' ') ++leading;
                }
        // Breaks ties against punctuation inside sentences. "Bonjour, ami;hello, friend" splits
        // evenly by comma and by semicolon, but two of the three comma cells start with a space
        // and none of the semicolon cells do, so semicolon wins.
        const double leadingShare = filled == 0 ? 0 : double(leading) / double(filled);
        // Both comparisons are strict, so on a full tie the earlier candidate in the list stays.
        if (!best || score > bestScore || (score == bestScore && leadingShare < bestLeading)) {
            best = candidate;
            bestScore = score;
            bestLeading = leadingShare;
        }
    }
    return best.value_or(Separator::comma);
}

// A plain split without quote handling. Empty names are kept so that positions still match the
// columns: "Front,,Tags" gives three names.
std::optional<std::vector<std::string>> CSVFile::namedColumns(Separator separator) const {
    if (!header.columns) return std::nullopt;
    std::vector<std::string> names;
    std::string_view rest = *header.columns;
    const char sep = character(separator);
    for (;;) {
        const size_t at = rest.find(sep);
        names.emplace_back(trimSpacesAndTabs(rest.substr(0, at)));
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + 1);
    }
    return names;
}

// Every non-blank cell must be a field name or one of the listed words, and there must be at least
// two. "Front" with "Back" passes; "Front" with "Paris" does not, nor does "Term" alone. Words
// added to the list must be in lower case.
bool CSVFile::namesColumns(const std::vector<std::string>& cells, const std::vector<std::string>& fields) {
    static const std::set<std::string> words{"front", "back",  "question",   "answer", "réponse", "reponse",
                                             "recto", "verso", "term",       "definition", "définition",
                                             "text",  "texte", "extra",      "back extra", "tags", "deck",
                                             "notes"};
    std::set<std::string> known;
    for (const std::string& field : fields)
        known.insert(text::lowercased(field));
    size_t names = 0;
    for (const std::string& cell : cells) {
        const std::string lower = text::lowercased(trimSpacesAndTabs(cell));
        if (lower.empty()) continue;
        if (!known.contains(lower) && !words.contains(lower)) return false;
        ++names;
    }
    return names >= 2;
}

bool CSVFile::hasMarkup() const {
    // Converts the whole body just to compare it, so the cost grows with the file.
    return InlineMarkup::convert(body) != body;
}

const text::Regex& CSVFile::markup() {
    // Built once, on first use. It wants a listed tag name or a reference closed by a semicolon:
    // "<b>" and "&amp;" match, "a < b" and "&amp" do not.
    static const text::Regex detector(
        "(?i)</?(?:b|i|u|s|br|hr|div|span|p|img|a|em|strong|sub|sup|font|ul|ol|li|table|tbody|thead|tr|td|th|"
        "h[1-6]|pre|code|blockquote|small|big|strike|del|ins|mark|ruby|rt)\\b[^<>]*>|"
        "&(?:[A-Za-z][A-Za-z0-9]{1,31}|#[0-9]{1,7}|#[xX][0-9A-Fa-f]{1,6});");
    return detector;
}

} // namespace vellorin
