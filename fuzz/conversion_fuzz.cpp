// Fuzzes the conversion of an Anki export's collection database: the input is
// written as the database file and converted whole. Any input either fails
// with one of the errors the conversion passes on, or gives a bundle that
// decodes again and holds as many cards as the conversion counted.
#include "core/anki/AnkiConversion.hpp"
#include "core/anki/ImportDatabase.hpp"
#include "core/anki/ImportFailure.hpp"
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/collection/BundleRead.hpp"
#include "core/collection/ReviewBundle.hpp"
#include "fuzz/FuzzInput.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace vellorin;
using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TemporaryFolder sandbox("vellorin-fuzz-conversion-");
    const fs::path file = sandbox.path() / "collection.anki2";
    fuzzing::writeInput(file, data, size);
    try {
        // A statement past this is a slow input, not a fault of the reader.
        ImportDatabase database(file, ImportLimits{.timeBudget = std::chrono::seconds(5)});
        const AnkiImport::Converted converted =
            AnkiImport::convert(database, [] { return std::string("7F3C1E0A-1B2C-4D5E-8F90-0123456789AB"); });
        check(converted.cards >= 0 && converted.reviews >= 0 && converted.decks >= 0);
        const ReviewBundle bundle = decodeBundle(converted.data);
        check(static_cast<std::int64_t>(bundle.cards.size()) == converted.cards);
    } catch (const ImportFailure&) {
    } catch (const JsonReadError&) {
    } catch (const JsonWriteError&) {
    }
    return 0;
}
