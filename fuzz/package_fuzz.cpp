// Fuzzes package unpacking end to end: the input is written as a package file
// and prepared into a parent folder inside a private sandbox, with a
// converter that reads the database the way the conversion does. Any input
// must either fail with one of the errors unpacking passes on, leaving the
// parent empty, or leave exactly one staging folder holding bundle.json,
// source.anki2 and a media folder of plain files; the sandbox must hold
// nothing else either way.
#include "core/anki/AnkiImport.hpp"
#include "core/anki/ImportDatabase.hpp"
#include "core/anki/ImportFailure.hpp"
#include "core/anki/ZipReader.hpp"
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;
using namespace vellorin;
using fuzzing::check;

namespace {

AnkiImport::Converted readingConverter(ImportDatabase& db) {
    AnkiImport::Converted converted;
    auto col = db.rows("SELECT * FROM col");
    auto tables = db.rows("SELECT name FROM sqlite_master WHERE type='table' AND name='notetypes'");
    if (!col.empty() && tables.size() != 1) {
        converted.decks = static_cast<std::int64_t>(col[0].object("decks").size());
    }
    auto cards = db.rows("SELECT id,nid,did,odid,queue,type,ord,due,odue,left,data FROM cards ORDER BY id");
    for (auto card : cards)
        converted.cards += card.integer("due") != 0;
    converted.reviews = static_cast<std::int64_t>(db.rows("SELECT * FROM revlog ORDER BY id").size());
    converted.data = "{}";
    return converted;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TemporaryFolder sandbox("vellorin-fuzz-package-");
    const fs::path package = sandbox.path() / "package.apkg";
    const fs::path parent = sandbox.path() / "parent";
    fuzzing::writeInput(package, data, size);

    bool prepared = false;
    try {
        PreparedCollection result = AnkiImport::prepare(package, parent, readingConverter);
        prepared = true;
        check(result.directory.parent_path() == parent);
        check((namesIn(result.directory) == std::set<std::string>{"bundle.json", "media", "source.anki2"}));
        std::int64_t files = 0;
        for (const auto& entry : fs::directory_iterator(result.directory / "media")) {
            check(entry.is_regular_file() && !entry.is_symlink());
            ++files;
        }
        check(files <= result.media);
    } catch (const ImportFailure&) {
    } catch (const ZipError&) {
    } catch (const JsonReadError&) {
    } catch (const FileError&) {
    }

    check((namesIn(sandbox.path()) == std::set<std::string>{"package.apkg", "parent"}));
    if (!prepared) check(fs::is_empty(parent));
    for (const auto& entry : fs::directory_iterator(parent))
        fs::remove_all(entry.path());
    return 0;
}
