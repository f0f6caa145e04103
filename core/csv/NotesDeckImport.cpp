// Pasted notes, PDF text and generated decks as tab-separated CSV files.
#include "core/csv/NotesDeckImport.hpp"

#include "core/anki/ImportFailure.hpp"
#include "core/base/Settings.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/content/Authoring.hpp"

#include "core/base/Modules.hpp"
#include "core/csv/pdf/PDFPages.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VELLORIN_ADDRESS_SANITIZED
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELLORIN_ADDRESS_SANITIZED
#endif
#endif

// Being weak, this symbol may stay undefined without a link error; its address is then null. That
// allows the program to be built without the PDF code linked in.
extern "C" const vellorin::NotesDeckImport::PDFModule vellorin_pdf_pages __attribute__((weak));

namespace vellorin::NotesDeckImport {

namespace {

// The language is chosen when the failure is made, so the message keeps the language in use at
// that moment.
ImportFailure failure(ImportFailure::Kind kind, const char* english, const char* french) {
    return ImportFailure(kind, inEnglish() ? english : french);
}

// Splits at LF, CR or CRLF, trims each line and drops the blank ones. The result is therefore good
// for judging the text's shape, but an index in it is not a line number of the source.
std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    // The loop runs one step past the end so that a last line without a break is stored by the
    // same branch.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
            if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            std::string line(trimSpacesAndTabs(current));
            if (!line.empty()) lines.push_back(std::move(line));
            current.clear();
        } else {
            current += text[i];
        }
    }
    return lines;
}

// A cell of the written file: no tab, quoted when it holds a line break or a quote.
std::string prepared(std::string_view value) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\r') {
            text += '\n';
            if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
        } else if (value[i] == '\t') {
            // A tab separates the columns of the written file, so one inside a value would push
            // the rest of the row into the next column.
            text += ' ';
        } else {
            text += value[i];
        }
    }
    text = text::trimmed(text);
    // Tested after the trim, so a break at the end of a value does not cause quoting. Inside
    // quotes each quote is doubled: say "hi" is written as "say ""hi""".
    if (text.find_first_of("\n\"") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// poppler is a module of the program, loaded by the first PDF.
const PDFModule& pdf() {
    static const PDFModule& found = Modules::linkedOr(&vellorin_pdf_pages, "libvellorin_pdf.so", "vellorin_pdf_pages");
    return found;
}

} // namespace

namespace {

// Accepts a full stop or a hyphen after the label as well as a colon, so it is wider than the two
// patterns in questionAnswerText(). It serves only to rule out raw CSV.
const text::Regex& anyLabel() {
    static const text::Regex label(R"((?i)^(?:Q|Question|A|R|Answer|Réponse|Reponse)\s*[:.\-]\s*)");
    return label;
}

} // namespace

bool questionAnswerText(std::string_view input) {
    static const text::Regex question(R"((?i)^(?:Q|Question)\s*:)");
    static const text::Regex answer(R"((?i)^(?:A|R|Answer|Réponse|Reponse)\s*:)");
    // Only the first 65536 bytes are examined, which bounds the work on a long text; an answer
    // that first appears beyond them is not seen.
    const std::vector<std::string> lines = linesOf(input.substr(0, 65536));
    // The first line that is not blank must be a question, so a text with a title above its
    // questions does not qualify. The early return also guarantees that begin() + 1 below is
    // valid.
    if (lines.empty() || !question.contains(lines.front())) return false;
    return std::any_of(lines.begin() + 1, lines.end(), [](const std::string& line) { return answer.contains(line); });
}

// A known directive at the very start settles the matter, even for a single line. Otherwise at
// least two lines must agree on a separator, and one line that looks like a note or a table row is
// enough to say no.
bool detail::looksLikeRawCSV(std::string_view input) {
    if (input.starts_with("#separator:") || input.starts_with("#columns:") || input.starts_with("#html:"))
        return true;
    const text::Regex& label = anyLabel();
    const std::vector<std::string> lines = linesOf(input);
    if (lines.size() < 2) return false;
    bool allTabs = true;
    std::optional<size_t> semicolons;
    bool sameSemicolons = true;
    for (const std::string& line : lines) {
        // A line framed by bars is a row of a Markdown table, whose cells may well contain
        // semicolons.
        if (line.size() >= 2 && line.front() == '|' && line.back() == '|') return false;
        if (listPrefix().contains(line) || label.contains(line)) return false;
        if (line.find('\t') == std::string::npos) allTabs = false;
        // The first line's count is the reference for the others. "a;b" and "c;d" both have 1 and
        // pass; "a;b" and "c;d;e" have 1 and 2 and fail. Prose with a stray semicolon is kept out
        // this way, and a count of 0 everywhere does not pass either.
        const size_t count = static_cast<size_t>(std::count(line.begin(), line.end(), ';'));
        if (!semicolons) semicolons = count;
        else if (*semicolons != count) sameSemicolons = false;
    }
    return allTabs || (sameSemicolons && semicolons.value_or(0) >= 1);
}

// Writes the cards as a tab-separated text with directives and hands it to CSVFile, so extracted
// cards go through the same reader as a real file.
CSVFile detail::buildCSVFile(const std::vector<ExtractedCard>& cards, const std::string& name,
                             const std::optional<std::string>& defaultDeck) {
    // all_of is true for an empty list, hence the explicit test. With no cards, allCloze is false
    // and noCloze is true, and the Basic header is written.
    const bool allCloze =
        !cards.empty() && std::all_of(cards.begin(), cards.end(), [](const auto& card) { return card.isCloze; });
    const bool noCloze = std::none_of(cards.begin(), cards.end(), [](const auto& card) { return card.isCloze; });
    std::string text = "#separator:tab\n#html:false\n";
    // A name that cleanedDeckName() turns down gives no deck line at all, rather than a line with
    // an empty name.
    if (defaultDeck)
        if (auto deck = Authoring::cleanedDeckName(*defaultDeck)) text += "#deck:" + *deck + "\n";
    // The note type is stated once when all cards share it. A mixed list carries it in column 1
    // instead, which is why the rows below start with a type only in that case; header and rows
    // must change together.
    if (allCloze) text += "#notetype:Cloze\n#columns:Text\tBack Extra\n";
    else if (noCloze) text += "#notetype:Basic\n#columns:Front\tBack\n";
    else text += "#notetype column:1\n#columns:Type\tFront\tBack\n";
    for (const ExtractedCard& card : cards) {
        const std::string front = prepared(card.front);
        // A card without a front has no question, so its row is dropped. An empty back is kept, as
        // a row that ends in its tab.
        if (front.empty()) continue;
        if (!allCloze && !noCloze) text += card.isCloze ? "Cloze\t" : "Basic\t";
        text += front + "\t" + prepared(card.back) + "\n";
    }
    return CSVFile(text, name);
}

// Tries three readings in turn: as CSV if it looks like it, as notes from which cards are
// extracted, then as CSV after all. The default deck is used only by the second, since the other
// two pass the text on as it is.
CSVFile csvFile(std::string_view input, const std::string& name, const std::optional<std::string>& defaultDeck) {
    const std::string text = text::trimmed(input);
    if (text.empty())
        throw failure(ImportFailure::Kind::noNotes,
                      "Paste some notes or question-and-answer lines before previewing cards.",
                      "Colle quelques notes ou questions-réponses avant de préparer les cartes.");
    if (detail::looksLikeRawCSV(text)) {
        try {
            return CSVFile(text, name);
        } catch (const CSVFile::ReadError&) {
        }
    }
    const std::vector<ExtractedCard> cards = extractCards(text);
    if (!cards.empty()) return detail::buildCSVFile(cards, name, defaultDeck);
    try {
        return CSVFile(text, name);
    } catch (const CSVFile::ReadError&) {
        throw failure(ImportFailure::Kind::noCardsExtracted,
                      "No cards could be extracted from this text. Try 'Term: Definition' or 'Q: … / A: …' lines.",
                      "Aucune carte n’a pu être extraite de ce texte. Essaie le format « Terme : Définition » ou "
                      "« Q: … / R: … ».");
    }
}

// Reads the body of a loaded file again as notes. The encoding shown must be that of the original
// file, and its replaced control characters are added to those counted in the second reading, so
// that readingNote() reports both.
CSVFile csvFile(const CSVFile& file, const std::optional<std::string>& defaultDeck) {
    CSVFile notes = csvFile(file.body, file.name, defaultDeck);
    notes.encoding = file.encoding;
    notes.replacedControls += file.replacedControls;
    return notes;
}

namespace {

// What the reading child reports: its first byte, then the title and each page as a length and its bytes.
enum class PDFOutcome : char { read, unopenable, locked, tooMuch };

// A pipe may take only part of the data, so the loop moves on by what was written. A signal before
// any byte went out is retried; any other error, or a write of nothing, ends it with false.
bool writeAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

bool writeText(int fd, const std::string& text) {
    // The length goes out in the machine's own byte order, which is enough because the reader is
    // the process this one was forked from.
    const uint64_t size = text.size();
    return writeAll(fd, &size, sizeof size) && writeAll(fd, text.data(), text.size());
}

[[noreturn]] void readInChild(int fd, const std::string& path, [[maybe_unused]] int64_t textBytes) {
#ifndef VELLORIN_ADDRESS_SANITIZED
    // Memory too is bounded, where no sanitizer reserves its own.
    const rlim_t room = rlim_t(2048) * 1024 * 1024 + rlim_t(textBytes) * 4;
    // Soft and hard limit are equal, so the child cannot raise its soft limit again. With
    // textBytes at 64 MiB the room is 2048 + 4 × 64 = 2304 MiB of address space.
    const rlimit memory{room, room};
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    // This is the answer unless something better is known, so it also covers a module that returns
    // no document and one that throws anything but bad_alloc.
    PDFOutcome outcome = PDFOutcome::unopenable;
    std::optional<PDFPages> document;
    try {
        document = pdf().read(path);
        if (document) outcome = document->locked ? PDFOutcome::locked : PDFOutcome::read;
    } catch (const std::bad_alloc&) {
        // Running into the memory limit shows up as bad_alloc, which the learner is told as too
        // much text.
        outcome = PDFOutcome::tooMuch;
    } catch (...) {
    }
    // The outcome byte is always sent first; title and pages follow only for a document that was
    // read. The child then leaves through _exit, which skips the exit handlers and stdio buffers
    // it inherited from the parent, and its status says whether everything was written.
    bool ok = writeAll(fd, &outcome, 1);
    if (ok && outcome == PDFOutcome::read) {
        ok = writeText(fd, document->title);
        for (size_t i = 0; ok && i < document->pages.size(); ++i) ok = writeText(fd, document->pages[i]);
    }
    ::_exit(ok ? 0 : 1);
}

// The document's text as the child read it, or the failure that stopped it.
std::optional<PDFPages> boundedRead(const std::filesystem::path& path, const PDFLimits& limits) {
    const PDFModule& module = pdf(); // loaded before the fork, so the child need not
    (void)module;
    int ends[2];
    // Close-on-exec keeps the pipe out of programs started elsewhere in this process; a stray copy
    // of the write end would hold off the end-of-file awaited below.
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(ends[0]);
        readInChild(ends[1], path.string(), limits.textBytes);
    }
    ::close(ends[1]);
    // The parent has just closed its own write end, so the pipe reports end-of-file once the child
    // is gone; otherwise the loop would wait for the whole time limit. The steady clock is not
    // moved by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + limits.time;
    std::string received;
    bool tooSlow = false, tooMuch = false;
    char chunk[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than one millisecond left already counts as expired.
        if (left.count() <= 0) {
            tooSlow = true;
            break;
        }
        pollfd waiting{ends[0], POLLIN, 0};
        // Waits at most a second at a time, which keeps the value within an int however long the
        // limit is. A timeout or a signal just goes round the loop and checks the deadline again.
        const int ready = ::poll(&waiting, 1, int(std::min<int64_t>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = ::read(ends[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.append(chunk, size_t(n));
        // A coarse stop that keeps the buffer from growing without end. The extra 1 MiB leaves
        // room for about 131,000 length prefixes of 8 bytes; the exact limit is applied later to
        // the text alone.
        if (int64_t(received.size()) > limits.textBytes + (1 << 20)) { // past the text and its framing
            tooMuch = true;
            break;
        }
    }
    ::close(ends[0]);
    // A child stopped early may still be working or blocked on a full pipe, so it is killed before
    // the wait, which could otherwise hang. The wait itself is needed in every case, both for the
    // status and so that no zombie is left.
    if (tooSlow || tooMuch) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Everything except locked is reported as too much text, so it may be called with those two
    // outcomes only.
    const auto outcomeFailure = [](PDFOutcome outcome) {
        if (outcome == PDFOutcome::locked)
            return failure(ImportFailure::Kind::pdfProtected,
                           "This PDF is protected by a password. Remove the protection and try again.",
                           "Ce PDF est prot\u00e9g\u00e9 par un mot de passe. Retire la protection et r\u00e9essaie.");
        return failure(ImportFailure::Kind::pdfTooMuchText, "This PDF holds too much text to read.",
                       "Ce PDF contient trop de texte pour \u00eatre lu.");
    };
    // The parent's own verdicts come first: a killed child has no normal exit status and would
    // otherwise be taken for an unreadable PDF.
    if (tooSlow)
        throw failure(ImportFailure::Kind::pdfTooSlow, "Reading this PDF's text took too long, so it was stopped.",
                      "La lecture du texte de ce PDF a pris trop de temps : elle a \u00e9t\u00e9 arr\u00eat\u00e9e.");
    if (tooMuch) throw outcomeFailure(PDFOutcome::tooMuch);
    if (received.empty()) return std::nullopt; // the child died before a word
    const auto outcome = PDFOutcome(received[0]);
    if (outcome == PDFOutcome::locked || outcome == PDFOutcome::tooMuch) throw outcomeFailure(outcome);
    // A child that crashed halfway may have sent a valid first byte and some pages. Requiring exit
    // status 0 stops a partial text from passing as the whole document.
    if (outcome != PDFOutcome::read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    PDFPages pages;
    std::vector<std::string> texts;
    // Starts behind the outcome byte and reads length and text in turn. A title "Hi" with one page
    // "abc" takes 1 + 8 + 2 + 8 + 3 = 22 bytes.
    for (size_t at = 1; at < received.size();) {
        uint64_t size = 0;
        if (received.size() - at < sizeof size) return std::nullopt;
        // Copied out with memcpy because the length can lie at any offset and need not be aligned
        // for a uint64_t.
        std::memcpy(&size, received.data() + at, sizeof size);
        at += sizeof size;
        // Compares the length with what remains instead of adding it to the position, so a huge
        // value cannot wrap around and pass.
        if (received.size() - at < size) return std::nullopt;
        texts.push_back(received.substr(at, size_t(size)));
        at += size_t(size);
    }
    if (texts.empty()) return std::nullopt;
    int64_t textBytes = 0;
    for (const std::string& text : texts) textBytes += int64_t(text.size());
    // Now that the framing is gone, the limit is applied exactly, to the title and all pages
    // together.
    if (textBytes > limits.textBytes) throw outcomeFailure(PDFOutcome::tooMuch);
    pages.title = std::move(texts.front());
    pages.pages.assign(std::make_move_iterator(texts.begin() + 1), std::make_move_iterator(texts.end()));
    return pages;
}

} // namespace

// The cheap checks on the file come first, so a child is started only for a regular file of
// acceptable size. Every way boundedRead() has of returning nothing ends in the same "could not be
// opened" message.
PDFText readPDFText(const std::filesystem::path& path, const std::optional<std::string>& defaultDeck,
                    const PDFLimits& limits) {
    const auto unopenable = [] {
        return failure(ImportFailure::Kind::pdfUnopenable, "This PDF could not be opened or has no pages.",
                       "Ce PDF n’a pas pu être ouvert ou ne contient aucune page.");
    };
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) throw unopenable();
    const auto size = std::filesystem::file_size(path, error);
    // Must come before the size check: on failure file_size returns the largest unsigned value,
    // which becomes -1 as int64_t and would pass as small enough.
    if (error) throw unopenable();
    if (static_cast<int64_t>(size) > maximumPDFBytes)
        throw failure(ImportFailure::Kind::pdfTooLarge, "This PDF is too big to read (more than 256 MB).",
                      "Ce PDF est trop gros pour être lu (plus de 256 Mo).");
    const std::optional<PDFPages> document = boundedRead(path, limits);
    if (!document) throw unopenable();

    std::string text;
    for (const std::string& page : document->pages) {
        const std::string pageText = text::trimmed(page);
        // Skipping blank pages keeps the separator to one blank line, and lets a document with
        // only blank pages be recognised below as having no text.
        if (pageText.empty()) continue;
        if (!text.empty()) text += "\n\n";
        text += pageText;
    }
    if (text.empty())
        throw failure(ImportFailure::Kind::pdfWithoutText,
                      "This PDF contains no selectable text (it may be a scanned image without OCR).",
                      "Ce PDF ne contient pas de texte sélectionnable (il s’agit peut-être d’un scan sans "
                      "reconnaissance de texte).");

    PDFText result{std::move(text), std::nullopt};
    // The deck name comes from the caller if given, and is then passed on as it is. Next comes the
    // document's title, then the file name; each of these must survive cleanedDeckName(), so the
    // result may have no name at all.
    if (defaultDeck) {
        result.deckName = defaultDeck;
        return result;
    }
    if (auto deck = Authoring::cleanedDeckName(text::trimmed(document->title))) {
        result.deckName = deck;
        return result;
    }
    // Separators in a file name stand for spaces: "bio_cell-notes.pdf" becomes "bio cell notes".
    std::string stem = path.stem().string();
    for (char& c : stem)
        if (c == '_' || c == '-') c = ' ';
    result.deckName = Authoring::cleanedDeckName(text::trimmed(stem));
    return result;
}

std::pair<CSVFile, std::string> csvFile(const GeneratedDeck& generated, const std::string& sourceName,
                                        const std::optional<std::string>& defaultDeck) {
    if (generated.cards.empty())
        throw failure(ImportFailure::Kind::noCardsGenerated, "No cards could be generated from this topic.",
                      "Aucune carte n’a pu être générée à partir de ce sujet.");
    std::vector<ExtractedCard> cards;
    for (const auto& [front, back] : generated.cards)
        cards.push_back({false, front, back});
    // The caller's deck wins, then the generated name, then a fixed name in the current language.
    // An unusable name falls through to the next choice, so a deck is always named, and it is
    // returned with the file so that the caller need not work it out again.
    std::string deck;
    if (auto chosen = defaultDeck ? Authoring::cleanedDeckName(*defaultDeck) : std::nullopt)
        deck = *chosen;
    else if (auto named = Authoring::cleanedDeckName(generated.name))
        deck = *named;
    else deck = inEnglish() ? "My cards" : "Mes cartes";
    return {detail::buildCSVFile(cards, sourceName, deck), deck};
}

// The request is removed as it is reported, so the sheet opens once: a second call returns false.
// A missing value counts as no request.
bool consumeOpenSheetRequest(Settings& settings) {
    if (settings.boolean("openNotesDeckImportAfterWelcome").value_or(false)) {
        settings.remove("openNotesDeckImportAfterWelcome");
        return true;
    }
    return false;
}

// The same for the settings shared by the whole program; the overload above takes them as an
// argument, so it can work on any other set.
bool consumeOpenSheetRequest() {
    return consumeOpenSheetRequest(Settings::shared());
}

} // namespace vellorin::NotesDeckImport
