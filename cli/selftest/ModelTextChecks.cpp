/*
 * Runs two text repairs, one for control characters and one that also drops Markdown marks, and
 * proves each the same way: first on a table of samples, then on a rephrasing stored on disk, then
 * on a review in the History. The raw text is put into the file or log and must stay there
 * unchanged, while whatever reads it must give the repaired text. Loaded variant stores are handed
 * back by a helper coroutine so that a new line can be added to the same file. The second device's
 * log collects both reviews, so the order of the two halves matters to its exports.
 */
#include "cli/selftest/ModelTextChecks.hpp"

#include "cli/command/Command.hpp"
#include "cli/selftest/TutorTestLines.hpp"
#include "cli/selftest/WalkHiccupCheck.hpp"
#include "core/base/Files.hpp"
#include "core/base/ModelText.hpp"
#include "core/history/CardSummary.hpp"
#include "core/history/HistorySearch.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/store/ReviewExport.hpp"
#include "core/store/Store.hpp"
#include "core/tutor/MnemonicStore.hpp"
#include "core/tutor/VariantStore.hpp"
#include "live/client/CardGenerators.hpp"
#include "live/client/VeruduvaClient.hpp"
#include "live/walk/ClientTutorPreparer.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

namespace vellorin::CLI {

namespace {

namespace fs = std::filesystem;

// Quoted, with control characters escaped.
std::string debug(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// The items in brackets, each quoted and escaped: two items a and b give ["a", "b"], and no items
// give [].
std::string debugList(const std::vector<std::string>& items) {
    std::string joined = "[";
    for (size_t i = 0; i < items.size(); ++i) joined += (i ? ", " : "") + debug(items[i]);
    return joined + "]";
}

// A file that can't be opened gives an empty string and no error, so the failure appears in the
// caller's comparison. Binary mode keeps the bytes as they were written.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Empty lines are dropped: "a\n\nb\n" gives a and b. After a final newline `start` equals the
// size, and the last round finds one empty piece and leaves.
std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::string text = readText(file);
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) lines.push_back(piece);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

const std::string NBSP = "\u00a0";
// Built by count, because a string made from the literal "\0" would stop at the NUL and be empty.
const std::string NUL(1, '\0');

// The text as the model wrote it, and the text a reader must get.
struct Sample {
    std::string written, meant;
};

// Stops at the first sample that differs. The message escapes control characters, which would
// otherwise be invisible in it.
void samples(const std::vector<Sample>& table, const TextRepair& repair) {
    for (const Sample& sample : table) {
        const std::string result = repair(sample.written);
        if (result != sample.meant) {
            throw TestFailure(debug(sample.written) + " should read " + debug(sample.meant) + ", not " + debug(result));
        }
    }
}

// One variant line as the check writes it: card_id, created_at, model, text, no spaces.
std::string variantLine(int64_t card, const std::string& createdAt, const std::string& text) {
    // Keys are written in the order they are set. Without an indent, dump() gives a single line
    // and escapes a newline or NUL inside the text, so the newline added at the end closes exactly
    // one record.
    nlohmann::ordered_json line;
    line["card_id"] = card;
    line["created_at"] = createdAt;
    line["model"] = "veruduva";
    line["text"] = text;
    return line.dump() + "\n";
}

// A preparer over `folder`'s "variants.jsonl" and "tts-cache", speaking through `voice`.
std::shared_ptr<ClientTutorPreparer> preparerOver(const fs::path& folder, std::shared_ptr<FlakyVoice> voice,
                                                  const SyncManager& sync) {
    // Nothing answers on port 1 of the loopback interface.
    VariantGenerator generator{VeruduvaClient::ephemeral(QUrl(QStringLiteral("http://127.0.0.1:1")))};
    // The generator is captured by value because the preparer is returned and can call this after
    // the local one is gone.
    ClientTutorPreparer::Reword reword = [generator](BundleCard card, std::optional<std::string> language) {
        return generator.generateValidated(std::move(card), std::move(language));
    };
    return std::make_shared<ClientTutorPreparer>(folder, ClientTutorPreparer::AppReviews{}, std::move(voice), reword,
                                                 std::nullopt, ClientTutorPreparer::newSessionRef(),
                                                 MnemonicStore::load(sync));
}

// A stored rephrasing read back, asked and spoken: `meant` each time.
QCoro::Task<VariantStore> askedAsMeant(const fs::path& folder, const BundleCard& asked, const std::string& line,
                                       const std::string& meant, const std::string& readFailure,
                                       const SyncManager& sync) {
    // The folder is made here, and the write replaces any earlier file, so the store starts with
    // exactly the one line given.
    fs::create_directories(folder);
    writeFileAtomically(folder / "variants.jsonl", line);
    VariantStore variants = VariantStore::load(folder / "variants.jsonl");
    auto found = variants.byCard.find(asked.cid);
    // A card without rephrasings reads as an empty list, which then fails the comparison with its
    // own message in place of a crash on the end iterator.
    const std::vector<std::string> read = found == variants.byCard.end() ? std::vector<std::string>{} : found->second;
    // `readFailure` is a reference that both callers bind to a temporary string. It may be read
    // only before the first co_await, as here, since the temporary is gone once the caller's
    // statement ends.
    if (read != std::vector<std::string>{meant}) throw TestFailure(readFailure + debugList(read));
    auto voice = std::make_shared<FlakyVoice>(0);
    auto preparer = preparerOver(folder, voice, sync);
    QCoro::Task<TutorPreparer::Ask> preparing = preparer->prepared(asked);
    const TutorPreparer::Ask ask = co_await std::move(preparing);
    // The voice must have been given exactly one text: a second call with the same words fails as
    // well.
    if (ask.question != meant || voice->texts() != std::vector<std::string>{meant}) {
        throw TestFailure("the walk asked " + debug(ask.question) + " and gave the voice " + debugList(voice->texts()));
    }
    // Handed back so that the caller can add to the store that was loaded from this folder's file.
    co_return variants;
}

// The question goes in as given, with no repair, so that the checks see what reading and exporting
// make of raw text.
ReviewLogEntry review(double ts, int64_t card, Grade grade, const std::string& question,
                      const std::string& verdict) {
    ReviewLogEntry entry = ReviewLogEntry::make(ts, CardID(card), "voice", ReviewLogEntry::Source::ai, grade);
    entry.question = question;
    entry.verdict = verdict;
    return entry;
}

// The History's CSV of the second device, malformed UTF-8 repaired.
std::string exportedCSV(SyncManager& second) {
    // Loaded anew for each export, so it sees the reviews appended to the log since the last one.
    const Store store = Store::load(second);
    return QString::fromUtf8(QByteArray::fromStdString(ReviewExport::csv(second, store))).toStdString();
}

// The History's row title for the review, and how many items a search by
// each query finds in a History of that one review (no cards).
struct HistoryRead {
    std::string title;
    // One count per query, in the order of the queries.
    std::vector<size_t> found;
};

HistoryRead historyOf(const BundleCard& card, const ReviewLogEntry& entry, const std::vector<std::string>& queries) {
    HistoryRead read;
    read.title = CardSummary::make(&card, card.cid, entry.question).title;
    const std::vector<Store::HistoryItem> items{{entry, entry}};
    // The search is given no other source of text than the item, so a hit has to come from the
    // review's own question.
    const HistorySearch search(items, {}, {});
    for (const std::string& query : queries) read.found.push_back(search.filter(items, query).size());
    return read;
}

} // namespace

// The folder, the card and both repairs are taken by value and so live in the coroutine's frame
// while it is suspended. `out` and `sync` are references and must outlive the task.
QCoro::Task<> modelTextChecks(std::ostream& out, fs::path root, BundleCard card, SyncManager& sync, TextRepair clean,
                              TextRepair words) {
    // An empty function falls back to the real repair; a caller can hand in another one to see the
    // tables judge it.
    if (!clean) clean = [](std::string_view text) { return ModelText::clean(text); };
    if (!words) words = [](std::string_view text) { return ModelText::words(text); };
    const std::string Q = "Quelle nouveauté constructive des années 1050-1060 caractérise les tribunes de Notre-Dame de "
                          "Jumièges";
    // The same question three times over: Q is the bare stem, Qm the form a reader must get, and
    // Qn the damaged form that is stored. In Qn the no-break space, code 00A0, has become a NUL
    // followed by the letters a0.
    const std::string Qm = Q + NBSP + "?";
    const std::string Qn = Q + NUL + "a0?";
    // M carries Markdown asterisks around the title, and W is the same sentence without them.
    const std::string M = "Qui a adapté la sémiologie au graphisme d'information dans *Sémiologie graphique*, paru en "
                          "1967 ?";
    const std::string W = "Qui a adapté la sémiologie au graphisme d'information dans Sémiologie graphique, paru en 1967 ?";
    // Kept as separate strings because a hex escape takes in every hex digit after it: "\x16"
    // directly followed by 0 in one literal would be read as \x160.
    const std::string c03 = "\x03", c0F = "\x0F", c16 = "\x16", c1F = "\x1F";

    // Leftover digits go with the control character: NUL, a0 and ? become a no-break space and ?.
    // Where a space already stands beside it, none is added: "publiée ", NUL, "a0?" gives "publiée
    // ?". Inside a word the character just vanishes, as in "peinture". 03 followed by a final f
    // reads as 3F, the code of the question mark, so "vers ", 03, "f" gives "vers ?"; in "fois"
    // the f starts a word and stays. Ordinary text such as "La salle a0" must come through
    // unchanged.
    samples({{"Comment s’appelle la discipline qui étudie les livres manuscrits en tant qu’objets matériels" + NUL + "?",
              "Comment s’appelle la discipline qui étudie les livres manuscrits en tant qu’objets matériels" + NBSP + "?"},
             {"Quel est le nom de l’étude des livres manuscrits considérés comme des objets matériels" + NUL + "?",
              "Quel est le nom de l’étude des livres manuscrits considérés comme des objets matériels" + NBSP + "?"},
             {"Quand et où la première traduction intégrale de cette œuvre a-t-elle été publiée" + NUL + "a0?",
              "Quand et où la première traduction intégrale de cette œuvre a-t-elle été publiée" + NBSP + "?"},
             {"Quelle nouveauté constructive apparaît dans les années 1050-1060" + NUL + "a0?",
              "Quelle nouveauté constructive apparaît dans les années 1050-1060" + NBSP + "?"},
             {Qn, Qm},
             {"Qui a peint «" + NUL + "Guernica" + NUL + "a0» en 1937" + NUL + "A0!",
              "Qui a peint «" + NBSP + "Guernica" + NBSP + "» en 1937" + NBSP + "!"},
             {"Réponse" + NUL + ": un peintre" + NUL + ";", "Réponse" + NBSP + ": un peintre" + NBSP + ";"},
             {"pein" + NUL + "ture", "peinture"},
             {"Qui a peint Guernica ?" + NUL, "Qui a peint Guernica ?"},
             {NUL + "Qui a peint Guernica ?", "Qui a peint Guernica ?"},
             {"publiée " + NUL + "a0?", "publiée ?"},
             {"publiée" + NUL + "a0 ?", "publiée ?"},
             {"matériels" + NUL + NUL + "a0?", "matériels" + NBSP + "?"},
             {"Qui a peint Guernica ?", "Qui a peint Guernica ?"},
             {"Qui a peint Guernica" + NBSP + "?", "Qui a peint Guernica" + NBSP + "?"},
             {"La salle a0 du Louvre", "La salle a0 du Louvre"},
             {"Première ligne\nseconde\tcolonne\r\nfin ?", "Première ligne\nseconde\tcolonne\r\nfin ?"},
             {"Quel sculpteur avait commencé les travaux du portail de Champmol avant que son successeur ne prenne la "
              "relève" + c16 + "0?",
              "Quel sculpteur avait commencé les travaux du portail de Champmol avant que son successeur ne prenne la "
              "relève" + NBSP + "?"},
             {"Avant l’intervention du second sculpteur, à qui revenait le début des travaux du portail de Champmol" +
                  c16 + "0?",
              "Avant l’intervention du second sculpteur, à qui revenait le début des travaux du portail de Champmol" +
                  NBSP + "?"},
             {"Quelles sont les deux seules cités de la Grèce continentale à avoir apporté leur aide aux révoltés "
              "ioniens" + c03 + "0" + c03 + "f",
              "Quelles sont les deux seules cités de la Grèce continentale à avoir apporté leur aide aux révoltés "
              "ioniens" + NBSP + "?"},
             {"Quels sont les deux édifices antiques ou paléochrétiens qui ont servi de modèles architecturaux à la "
              "chapelle d’Aix" + c0F + "?",
              "Quels sont les deux édifices antiques ou paléochrétiens qui ont servi de modèles architecturaux à la "
              "chapelle d’Aix" + NBSP + "?"},
             {"À quels deux édifices antiques ou paléochrétiens la chapelle d’Aix" + c1F +
                  " s’inspire-t-elle sur le plan architectural" + c0F + "?",
              "À quels deux édifices antiques ou paléochrétiens la chapelle d’Aix s’inspire-t-elle sur le plan "
              "architectural" + NBSP + "?"},
             {"Après la perte de son emploi de banquier en 1883, quelle destination le peintre choisit-il en juillet "
              "1886 pour un séjour qui marque les débuts de son style personnel" + c1F + "?",
              "Après la perte de son emploi de banquier en 1883, quelle destination le peintre choisit-il en juillet "
              "1886 pour un séjour qui marque les débuts de son style personnel" + NBSP + "?"},
             {"Qui" + c16 + "a peint Guernica ?", "Quia peint Guernica ?"},
             {"en 1937" + c16 + "0 km", "en 1937 km"},
             {"vers" + c03 + "fois", "versfois"},
             {"vers " + c03 + "f", "vers ?"}},
            clean);
    proved(out, "a model's control character is the no-break space it meant before ? ! : ; » and after «, and nothing "
                "anywhere else; tab and newline stay");

    // The copy keeps the card's id, by which the stored line is found again.
    BundleCard asked = card;
    asked.reviews = 1;
    fs::create_directories(root);
    // The file holds the NUL as the six characters \u0000, as a JSON writer escapes it.
    const std::string storedNUL = variantLine(card.cid, "2026-09-27T18:43:10Z", Qn);
    QCoro::Task<VariantStore> first =
        askedAsMeant(root, asked, storedNUL, Qm, "a stored rephrasing should read clean: ", sync);
    // The checks are inside the awaited task, so a TestFailure thrown there comes out at this
    // line.
    VariantStore variants = co_await std::move(first);
    proved(out, "a rephrasing stored with a NUL is asked and spoken as the model meant it");

    // The new text is damaged in the same way as the stored one, to prove that the repair is also
    // applied on writing.
    variants.add(card.cid, {"Qui a peint «" + NUL + "Guernica" + NUL + "a0» ?"}, "tutortest");
    {
        const auto lines = linesOf(root / "variants.jsonl");
        // linesOf strips the newline, so it is put back before the old line is compared byte for
        // byte. The new line must hold neither an escaped NUL nor the a0 left after it: the
        // guillemets have to enclose the name with only no-break spaces between.
        if (lines.size() != 2 || lines[0] + "\n" != storedNUL || lines[1].find("\\u0000") != std::string::npos ||
            lines[1].find("«" + NBSP + "Guernica" + NBSP + "»") == std::string::npos) {
            throw TestFailure("a new rephrasing should be written clean beside the old line: " + debugList(lines));
        }
    }

    // The second device: its own log and shared folder inside `root`.
    const SyncConfig secondConfig = SyncConfig::inSupportFolder(root, root / "cloud", {"mac-modeltext", "Model Text"});
    // A manager of its own, so the two reviews below go to a log inside `root` and not to that of
    // `sync`.
    SyncManager second(secondConfig);
    const ReviewLogEntry wrong = review(1790534590, card.cid, Grade::again, Qn, "wrong");
    {
        // The place name must find the review and "a0" must not, hence the expected counts 1 and
        // 0. A search over the raw question would find both.
        const HistoryRead shown = historyOf(card, wrong, {"Jumièges", "a0"});
        if (shown.title != Qm || shown.found != std::vector<size_t>{1, 0}) {
            throw TestFailure("History should show " + debug(shown.title) + " cleanly, and not find it by «a0» (found " +
                              std::to_string(shown.found[0]) + " by «Jumièges», " + std::to_string(shown.found[1]) +
                              " by «a0»)");
        }
    }
    ReviewLog::append(wrong, secondConfig.localLogURL);
    if (readText(secondConfig.localLogURL).find("\\u0000a0") == std::string::npos) {
        throw TestFailure("the log should keep the line as it was written");
    }
    {
        const std::string csv = exportedCSV(second);
        // A NUL anywhere in the export fails, and so does a question that lost its no-break space
        // in the repair.
        if (csv.find(NUL) != std::string::npos || csv.find("Jumièges" + NBSP + "?") == std::string::npos) {
            throw TestFailure("the history's CSV should carry the question as the model meant it");
        }
    }
    proved(out, "History shows it, finds it and exports it as meant; the log and the stored line are untouched");

    // Marks are removed only where they enclose words. Asterisks with spaces on both sides,
    // underscores inside a name and a run of underscores used as a blank stay. The NUL sample
    // shows that this repair includes the first one: the asterisks go and the no-break space comes
    // back in the same call.
    samples({{M, W},
             {"Qui a peint «" + NBSP + "*Guernica*" + NBSP + "» en 1937" + NBSP + "?",
              "Qui a peint «" + NBSP + "Guernica" + NBSP + "» en 1937" + NBSP + "?"},
             {"Quelle cité a offert la colonne des **Naxiens** ?", "Quelle cité a offert la colonne des Naxiens ?"},
             {"Qui a écrit l'_Odyssée_ ?", "Qui a écrit l'Odyssée ?"},
             {"Qui a peint *Guernica*" + NUL + "a0?", "Qui a peint Guernica" + NBSP + "?"},
             {"Combien font 5 * 3 * 2 ?", "Combien font 5 * 3 * 2 ?"},
             {"Que désigne snake_case_name ?", "Que désigne snake_case_name ?"},
             {"Le _____ est une œuvre antique ?", "Le _____ est une œuvre antique ?"},
             {"Qui a peint Guernica" + NBSP + "?", "Qui a peint Guernica" + NBSP + "?"}},
            words);
    proved(out, "a model's Markdown is read as words — *titles*, **bold**, _italics_ — and 5 * 3 * 2, snake_case and a "
                "_____ blank stay");

    // The preparer reads "variants.jsonl" of its folder, so the Markdown line has a folder of its own.
    const fs::path markdown = root / "markdown";
    // The text is stored with its asterisks, and the reading side has to remove them.
    const std::string storedMarkdown = variantLine(card.cid, "2026-09-29T07:52:23Z", M);
    QCoro::Task<VariantStore> again =
        askedAsMeant(markdown, asked, storedMarkdown, W, "a stored rephrasing should read as words: ", sync);
    // This store is bound to the second folder's file, so the line added next does not land beside
    // the first half's two.
    VariantStore asWords = co_await std::move(again);
    proved(out, "a rephrasing stored with Markdown is asked, drawn and spoken as words");

    asWords.add(card.cid, {"Qui a peint *Guernica* ?"}, "tutortest");
    {
        const auto lines = linesOf(markdown / "variants.jsonl");
        // The search text has no space after the colon, so the store has to write compact JSON,
        // and the closing quote makes it match the whole text and not just its start.
        if (lines.size() != 2 || lines[0] + "\n" != storedMarkdown ||
            lines[1].find("\"text\":\"Qui a peint Guernica ?\"") == std::string::npos) {
            throw TestFailure("a new rephrasing should be written as words beside the old line: " + debugList(lines));
        }
    }

    const ReviewLogEntry correct = review(1790668652, card.cid, Grade::easy, M, "correct");
    {
        // The query is not a run of text in the question, where "paru en" stands between the title
        // and the year, so it finds the review only if its words are matched separately.
        const HistoryRead shown = historyOf(card, correct, {"sémiologie graphique 1967"});
        if (shown.title != W || shown.found != std::vector<size_t>{1}) {
            throw TestFailure("History should show " + debug(shown.title) + " as words, and find it (found " +
                              std::to_string(shown.found[0]) + " by «sémiologie graphique 1967»)");
        }
    }
    // Goes into the same log as the first review, so the next export holds both questions.
    ReviewLog::append(correct, secondConfig.localLogURL);
    // The asterisks must still be in the log, as the NUL was in the first half.
    if (readText(secondConfig.localLogURL).find("*Sémiologie graphique*") == std::string::npos) {
        throw TestFailure("the log should keep the line as it was written");
    }
    {
        const std::string csv = exportedCSV(second);
        // Both conditions are needed: the clean sentence must be present, and the title must not
        // appear with its asterisk in any row.
        if (csv.find(W) == std::string::npos || csv.find("*Sémiologie") != std::string::npos) {
            throw TestFailure("the history's CSV should carry the question as words");
        }
    }
    proved(out, "History shows it, finds it and exports it as words; the log and the stored line are untouched");

    // Two fixed sentences of the kind a verdict holds, passed straight to the repair: one has a
    // title in single asterisks after a colon, the other a bold term in double ones.
    const std::string feedback = words("Oui, c'est bien lui : *Sémiologie graphique* est de cet auteur.");
    const std::string enrichment = words("Le livre fonde la **sémiologie graphique** en 1967.");
    if (feedback != "Oui, c'est bien lui : Sémiologie graphique est de cet auteur." ||
        enrichment != "Le livre fonde la sémiologie graphique en 1967.") {
        throw TestFailure("the verdict should come as words: " + debug(feedback) + ", Optional(" + debug(enrichment) +
                          "), grade 4");
    }
    proved(out, "the teacher's verdict is drawn and spoken as words too");
}

} // namespace vellorin::CLI
