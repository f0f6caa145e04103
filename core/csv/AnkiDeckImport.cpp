// Reading an Anki deck package into CSV rows and carrying its media over.
#include "core/csv/AnkiDeckImport.hpp"

#include "core/anki/AnkiImport.hpp"
#include "core/base/Files.hpp"
#include "core/base/MediaName.hpp"
#include "core/base/Text.hpp"
#include "core/collection/BundleRead.hpp"
#include "core/collection/ReviewBundle.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/CardText.hpp"
#include "core/content/DuplicateIndex.hpp"
#include "core/media/MediaPack.hpp"
#include "core/media/UserMedia.hpp"

#include <algorithm>
#include <map>
#include <system_error>
#include <unordered_set>

namespace vellorin::AnkiDeckImport {

namespace {

// Every cell is quoted, so a field's own quotes, tabs and line breaks reach the
// CSV reader as they are instead of being read as its syntax.
std::string cell(std::string_view value) {
    const std::string trimmed = text::trimmed(value);
    std::string out = "\"";
    out.reserve(trimmed.size() + 2);
    for (const char c : trimmed) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string joined(const std::vector<std::string>& values) {
    std::string out;
    for (const std::string& value : values) {
        if (!out.empty()) out += "<br>";
        out += value;
    }
    return out;
}

bool hasCloze(std::string_view text) {
    return !CardText::clozeOrdinals(text).empty();
}

constexpr std::string_view headerText =
    "#separator:tab\n#html:true\n#deck column:1\n#notetype column:2\n#columns:Deck\tType\tFront\tBack";

std::string rowText(const std::string& deck, const std::string& type, const std::string& front,
                    const std::string& back) {
    return "\n" + cell(deck) + "\t" + type + "\t" + cell(front) + "\t" + cell(back);
}

std::string buildText(const ReviewBundle& bundle, const std::string& packageDeck) {
    std::string text(headerText);
    std::unordered_set<int64_t> notes;
    for (const BundleCard& card : bundle.cards) {
        if (card.deleted) continue;
        if (!notes.insert(card.nid).second) continue;

        const NotetypeMeta* notetype = nullptr;
        if (card.notetype_id && bundle.notetypes) {
            const auto found = bundle.notetypes->find(std::to_string(*card.notetype_id));
            if (found != bundle.notetypes->end()) notetype = &found->second;
        }
        std::vector<std::string> names;
        if (notetype) {
            names = notetype->fields;
        } else {
            for (const auto& [name, value] : card.fields)
                names.push_back(name);
        }
        std::vector<std::string> values;
        for (const std::string& name : names) {
            const auto value = card.fields.find(name);
            values.push_back(value == card.fields.end() ? std::string() : value->second);
        }

        if (card.notetype == "Image Occlusion" ||
            std::any_of(values.begin(), values.end(),
                        [](const std::string& value) { return value.find("image-occlusion:") != std::string::npos; }))
            continue;
        const bool clozeNote = (notetype && notetype->isCloze()) || card.notetype == "Cloze" ||
                               std::any_of(values.begin(), values.end(), hasCloze);

        std::string front, back;
        if (clozeNote) {
            std::vector<std::string> fronts, backs;
            for (const std::string& value : values) {
                if (hasCloze(value)) fronts.push_back(value);
                else if (!text::trimmed(value).empty()) backs.push_back(value);
            }
            front = fronts.empty() ? (values.empty() ? std::string() : values.front()) : joined(fronts);
            back = joined(backs);
        } else {
            front = values.empty() ? std::string() : values.front();
            std::vector<std::string> backs;
            for (size_t i = 1; i < values.size(); ++i)
                if (!text::trimmed(values[i]).empty()) backs.push_back(values[i]);
            back = joined(backs);
        }
        if (text::trimmed(front).empty()) continue;

        std::string deck = card.home_deck;
        if (deck.empty() || deck == "Default" || deck == "Par défaut") deck = packageDeck;
        deck = Authoring::cleanedDeckName(deck).value_or(packageDeck);

        text += rowText(deck, clozeNote ? "Cloze" : "Basic", front, back);
    }
    return text;
}

// The name under which the user media folder already holds what attaching
// `source` would store there, if any. Only files of the stored size are read.
std::optional<std::string> storedCopy(const std::filesystem::path& source,
                                      const std::multimap<std::uintmax_t, std::filesystem::path>& bySize) {
    std::string bytes;
    try {
        bytes = readFile(source);
    } catch (const FileError&) {
        return std::nullopt;
    }
    std::string extension = source.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    const UserMedia::Normalised stored = UserMedia::normalise(bytes, text::lowercased(extension));
    const auto [from, to] = bySize.equal_range(stored.data.size());
    for (auto candidate = from; candidate != to; ++candidate) {
        if (candidate->second.extension().string() != "." + stored.ext) continue;
        try {
            if (readFile(candidate->second) == stored.data) return candidate->second.filename().string();
        } catch (const FileError&) {
        }
    }
    return std::nullopt;
}

} // namespace

CSVFile reusingMedia(const CSVFile& file, const std::filesystem::path& mediaDir,
                     const std::filesystem::path& userMediaDir) {
    std::error_code error;
    std::multimap<std::uintmax_t, std::filesystem::path> bySize;
    for (std::filesystem::directory_iterator entry(userMediaDir, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code kind;
        if (!entry->is_regular_file(kind) || entry->is_symlink(kind)) continue;
        const std::string name = entry->path().filename().string();
        if (!name.starts_with(UserMedia::namePrefix)) continue;
        if (const auto size = entry->file_size(kind); !kind) bySize.emplace(size, entry->path());
    }
    if (bySize.empty()) return file;

    std::string text(headerText);
    bool changed = false;
    std::map<std::string, std::optional<std::string>> known;
    for (CSVFile::Row row : file.rows(CSVFile::Separator::tab)) {
        row.cells.resize(4);
        // Only a question without text is keyed by its media names.
        if (Authoring::asksByMedia(row.cells[2])) {
            for (const std::string& name : MediaPack::scan(row.cells[2])) {
                if (name.starts_with(UserMedia::namePrefix)) continue;
                auto found = known.find(name);
                if (found == known.end()) {
                    const auto source = resolveMediaName(mediaDir, name);
                    std::optional<std::string> copy;
                    if (source && std::filesystem::is_regular_file(std::filesystem::symlink_status(*source, error)))
                        copy = storedCopy(*source, bySize);
                    found = known.emplace(name, std::move(copy)).first;
                }
                if (!found->second) continue;
                for (size_t column = 2; column < 4; ++column) UserMedia::renameReferences(row.cells[column], name, *found->second);
                changed = true;
            }
        }
        text += rowText(row.cells[0], row.cells[1], row.cells[2], row.cells[3]);
    }
    return changed ? CSVFile(text, file.name) : file;
}

void LoadedPackage::cleanup() const {
    std::error_code ignored;
    std::filesystem::remove_all(stagingRoot, ignored);
}

LoadedPackage read(const std::filesystem::path& package, const std::optional<std::string>& defaultDeck,
                   const std::filesystem::path& stagingParent) {
    const std::filesystem::path stagingRoot = makeTemporaryFolder("vellorin-apkg-", stagingParent);
    try {
        const PreparedCollection prepared = AnkiImport::prepare(package, stagingRoot);
        const ReviewBundle bundle = readBundle(prepared.directory / "bundle.json");

        std::string base = package.stem().string();
        std::replace(base.begin(), base.end(), '_', ' ');
        base = text::trimmed(base);
        std::string packageDeck = "Default";
        if (auto given = defaultDeck ? Authoring::cleanedDeckName(*defaultDeck) : std::nullopt)
            packageDeck = *given;
        else if (auto named = Authoring::cleanedDeckName(base))
            packageDeck = *named;

        CSVFile csv(buildText(bundle, packageDeck), package.filename().string());
        return {std::move(csv), stagingRoot, prepared.directory / "media"};
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(stagingRoot, ignored);
        throw;
    }
}

CSVImport::Plan attachMedia(CSVImport::Plan plan, const std::filesystem::path& mediaDir,
                            const std::filesystem::path& userMediaDir) {
    std::error_code error;
    if (!std::filesystem::exists(mediaDir, error)) return plan;
    std::map<std::string, std::string> renamed;
    for (CSVImport::Plan::Row& row : plan.rows) {
        const auto kind = row.outcome.kind;
        if (kind != CSVImport::Plan::Outcome::Kind::add && kind != CSVImport::Plan::Outcome::Kind::update) continue;
        for (auto& [field, value] : row.fields) {
            for (const std::string& name : MediaPack::scan(value)) {
                const auto source = resolveMediaName(mediaDir, name);
                if (!source) continue;
                // Only a regular file of the package itself, never a link out of it.
                if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(*source, error))) continue;
                auto known = renamed.find(name);
                if (known == renamed.end()) {
                    try {
                        // A file attached in this app (exported from here) keeps its name where it can.
                        known = renamed
                                    .emplace(name, name.starts_with(UserMedia::namePrefix)
                                                       ? UserMedia::adopt(*source, name, userMediaDir)
                                                       : UserMedia::attach(*source, userMediaDir))
                                    .first;
                    } catch (const std::exception&) {
                        continue; // a later reference tries again
                    }
                }
                if (known->second != name) UserMedia::renameReferences(value, name, known->second);
            }
        }
    }
    return plan;
}

} // namespace vellorin::AnkiDeckImport
