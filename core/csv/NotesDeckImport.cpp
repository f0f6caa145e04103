// Pasted notes, PDF text and generated decks as tab-separated CSV files.
#include "core/csv/NotesDeckImport.hpp"

#include "core/anki/ImportFailure.hpp"
#include "core/base/Settings.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/content/Authoring.hpp"

#include "core/base/Modules.hpp"
#include "core/csv/pdf/PDFPages.hpp"

#include <algorithm>
#include <memory>
#include <system_error>

extern "C" const vellorin::NotesDeckImport::PDFModule vellorin_pdf_pages __attribute__((weak));

namespace vellorin::NotesDeckImport {

namespace {

ImportFailure failure(ImportFailure::Kind kind, const char* english, const char* french) {
    return ImportFailure(kind, TeacherLanguage::current() == TeacherLanguage::en ? english : french);
}

std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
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
            text += ' ';
        } else {
            text += value[i];
        }
    }
    text = text::trimmed(text);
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

bool detail::looksLikeRawCSV(std::string_view input) {
    if (input.starts_with("#separator:") || input.starts_with("#columns:") || input.starts_with("#html:"))
        return true;
    static const text::Regex anyLabel(R"((?i)^(?:Q|Question|A|R|Answer|Réponse|Reponse)\s*[:.\-]\s*)");
    const std::vector<std::string> lines = linesOf(input);
    if (lines.size() < 2) return false;
    bool allTabs = true;
    std::optional<size_t> semicolons;
    bool sameSemicolons = true;
    for (const std::string& line : lines) {
        if (line.size() >= 2 && line.front() == '|' && line.back() == '|') return false;
        if (listPrefix().contains(line) || anyLabel.contains(line)) return false;
        if (line.find('\t') == std::string::npos) allTabs = false;
        const size_t count = static_cast<size_t>(std::count(line.begin(), line.end(), ';'));
        if (!semicolons) semicolons = count;
        else if (*semicolons != count) sameSemicolons = false;
    }
    return allTabs || (sameSemicolons && semicolons.value_or(0) >= 1);
}

CSVFile detail::buildCSVFile(const std::vector<ExtractedCard>& cards, const std::string& name,
                             const std::optional<std::string>& defaultDeck) {
    const bool allCloze =
        !cards.empty() && std::all_of(cards.begin(), cards.end(), [](const auto& card) { return card.isCloze; });
    const bool noCloze = std::none_of(cards.begin(), cards.end(), [](const auto& card) { return card.isCloze; });
    std::string text = "#separator:tab\n#html:false\n";
    if (defaultDeck)
        if (auto deck = Authoring::cleanedDeckName(*defaultDeck)) text += "#deck:" + *deck + "\n";
    if (allCloze) text += "#notetype:Cloze\n#columns:Text\tBack Extra\n";
    else if (noCloze) text += "#notetype:Basic\n#columns:Front\tBack\n";
    else text += "#notetype column:1\n#columns:Type\tFront\tBack\n";
    for (const ExtractedCard& card : cards) {
        const std::string front = prepared(card.front);
        if (front.empty()) continue;
        if (!allCloze && !noCloze) text += card.isCloze ? "Cloze\t" : "Basic\t";
        text += front + "\t" + prepared(card.back) + "\n";
    }
    return CSVFile(text, name);
}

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

CSVFile csvFile(const CSVFile& file, const std::optional<std::string>& defaultDeck) {
    CSVFile notes = csvFile(file.body, file.name, defaultDeck);
    notes.encoding = file.encoding;
    notes.replacedControls += file.replacedControls;
    return notes;
}

PDFText readPDFText(const std::filesystem::path& path, const std::optional<std::string>& defaultDeck) {
    const auto unopenable = [] {
        return failure(ImportFailure::Kind::pdfUnopenable, "This PDF could not be opened or has no pages.",
                       "Ce PDF n’a pas pu être ouvert ou ne contient aucune page.");
    };
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) throw unopenable();
    const auto size = std::filesystem::file_size(path, error);
    if (error) throw unopenable();
    if (static_cast<int64_t>(size) > maximumPDFBytes)
        throw failure(ImportFailure::Kind::pdfTooLarge, "This PDF is too big to read (more than 256 MB).",
                      "Ce PDF est trop gros pour être lu (plus de 256 Mo).");
    const std::optional<PDFPages> document = pdf().read(path.string());
    if (!document) throw unopenable();

    std::string text;
    for (const std::string& page : document->pages) {
        const std::string pageText = text::trimmed(page);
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
    if (defaultDeck) {
        result.deckName = defaultDeck;
        return result;
    }
    if (auto deck = Authoring::cleanedDeckName(text::trimmed(document->title))) {
        result.deckName = deck;
        return result;
    }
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
    std::string deck;
    if (auto chosen = defaultDeck ? Authoring::cleanedDeckName(*defaultDeck) : std::nullopt)
        deck = *chosen;
    else if (auto named = Authoring::cleanedDeckName(generated.name))
        deck = *named;
    else deck = TeacherLanguage::current() == TeacherLanguage::en ? "My cards" : "Mes cartes";
    return {detail::buildCSVFile(cards, sourceName, deck), deck};
}

bool consumeOpenSheetRequest(Settings& settings) {
    if (settings.boolean("openNotesDeckImportAfterWelcome").value_or(false)) {
        settings.remove("openNotesDeckImportAfterWelcome");
        return true;
    }
    return false;
}

bool consumeOpenSheetRequest() {
    return consumeOpenSheetRequest(Settings::shared());
}

} // namespace vellorin::NotesDeckImport
