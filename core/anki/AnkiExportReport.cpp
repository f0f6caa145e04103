// The export report, its summary line and the texts that offer the formats.
#include "core/anki/AnkiExportReport.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"

#include <cmath>
#include <fmt/format.h>

namespace vellorin::AnkiExport {

// A size below 1000 is written as a plain byte count. From there on units are decimal: 12,345,678
// bytes start as 12345.678 KB, one division makes 12.345678, and one decimal gives "12.3 MB", or
// "12,3 Mo" in French.
std::string byteCount(int64_t bytes, bool french) {
    if (bytes == 0) return french ? "Zéro Ko" : "Zero KB";
    if (bytes < 1000) return fmt::format("{} {}", bytes, french ? "octets" : (bytes == 1 ? "byte" : "bytes"));
    static constexpr const char* english[] = {"KB", "MB", "GB", "TB"};
    static constexpr const char* frenchUnits[] = {"Ko", "Mo", "Go", "To"};
    double value = static_cast<double>(bytes) / 1000.0;
    int unit = 0;
    // The limit is where one decimal would round up to 1000.0: 999,960,000 bytes are 999.96 MB, so
    // they move on to 0.99996 and print as "1 GB". Stopping at unit 3 keeps the index inside the
    // two name tables, so larger sizes stay in terabytes.
    while (value >= 999.95 && unit < 3) {
        value /= 1000.0;
        ++unit;
    }
    // Kilobytes whole, megabytes with one decimal, larger units with two.
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    std::string number = fmt::format("{:.{}f}", value, decimals);
    // Whole kilobytes must skip the trimming, since "120" would become "12". With decimals there
    // is a point that stops the loop: "12.0" loses its zero, then the bare point, and reads "12".
    if (decimals > 0) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    // fmt writes a point here whatever the system locale, so the French comma is put in by hand.
    if (french)
        for (char& c : number)
            if (c == '.') c = ',';
    return number + " " + (french ? frenchUnits[unit] : english[unit]);
}

// With 5 reviews from Anki and 3 made here, the review part reads "8 reviews (3 of them done
// here)".
std::string Report::summary() const {
    const bool french = !inEnglish();
    const auto grouped = [](int64_t n) { return TeacherLanguage::current().integer(n); };
    const int64_t total = anki_reviews + veruduva_reviews;
    std::string line = grouped(cards) + (french ? " cartes, " : " cards, ") + grouped(total) +
                       (french ? " révisions" : " reviews");
    // The share done here is named only when both sources have reviews, as otherwise the total
    // already belongs to one of them.
    if (anki_reviews > 0 && veruduva_reviews > 0)
        line += french ? " (dont " + grouped(veruduva_reviews) + " faites ici)"
                       : " (" + grouped(veruduva_reviews) + " of them done here)";
    if (media_files > 0)
        line += ", " + grouped(media_files) + (french ? " images et sons" : " pictures and sounds");
    return line + " — " + byteCount(bytes, french) + ".";
}

// Keys repeat the field names, zeros and an empty remarks list included. A field added to Report
// stays out of the JSON until it gets its own line here.
nlohmann::json Report::toJson() const {
    return {{"format", format},
            {"source", source},
            {"cards", cards},
            {"notes", notes},
            {"decks", decks},
            {"anki_reviews", anki_reviews},
            {"veruduva_reviews", veruduva_reviews},
            {"rescheduled", rescheduled},
            {"created_cards", created_cards},
            {"edited_notes", edited_notes},
            {"moved_cards", moved_cards},
            {"removed_cards", removed_cards},
            {"new_decks", new_decks},
            {"new_presets", new_presets},
            {"removed_decks", removed_decks},
            {"media_files", media_files},
            {"media_bytes", media_bytes},
            {"bytes", bytes},
            {"orphan_reviews", orphan_reviews},
            {"remarks", remarks}};
}

namespace Copy {

std::string pitch() {
    return inCurrent(
        "One file with your cards, every review you did here beside the ones you brought, and the "
        "schedule exactly as it stands. Nothing is sent anywhere, and Veruduva keeps everything too.",
        "Un seul fichier avec tes cartes, toutes les révisions faites ici à côté de celles importées, "
        "et ta planification telle qu’elle est aujourd’hui. Rien n’est envoyé nulle part, et Veruduva "
        "garde tout aussi.");
}

// A format other than colpkg falls through to the .apkg text, here and in howTo.
std::string label(Format format) {
    if (format == Format::colpkg)
        return inCurrent("Whole collection (.colpkg)", "Toute la collection (.colpkg)");
    return inCurrent("To merge (.apkg)", "À fusionner (.apkg)");
}

// The no-break space in the French texts keeps the colon from wrapping onto a line of its own.
std::string howTo(Format format) {
    if (format == Format::colpkg)
        return inCurrent(
            "In Anki: File → Import. It replaces the collection in that profile with this one — "
            "exact, and the right choice if you moved here entirely.",
            "Dans Anki\u00a0: Fichier → Importer. Cela remplace la collection du profil par celle-ci — "
            "exact, et le bon choix si tu avais tout basculé ici.");
    return inCurrent(
        "In Anki: File → Import. Anki adds what it does not have and leaves the cards it already has "
        "alone, so their schedule there stays Anki's. To bring everything back, delete those decks in "
        "Anki first — or use the whole collection.",
        "Dans Anki\u00a0: Fichier → Importer. Anki ajoute ce qu’il n’a pas et laisse intactes les cartes "
        "qu’il connaît déjà, qui gardent donc leur planification Anki. Pour tout récupérer, supprime "
        "d’abord ces paquets dans Anki — ou exporte toute la collection.");
}

} // namespace Copy
} // namespace vellorin::AnkiExport
