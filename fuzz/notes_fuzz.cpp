// Fuzzes the pasted-notes reader and the PDF text path: the first byte says
// whether the rest is pasted text or a PDF file. Notes become a file of cards
// or the importer's own failure; a PDF is read within its bounds or refused
// with a failure that says why.
#include "core/anki/ImportFailure.hpp"
#include "core/base/Files.hpp"
#include "core/csv/NotesDeckImport.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace fs = std::filesystem;
using namespace vellorin;
using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TemporaryFolder sandbox("vellorin-fuzz-notes-");
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        const fs::path file = sandbox.path() / "notes.pdf";
        fuzzing::writeInput(file, data + 1, size - 1);
        try {
            const auto read = NotesDeckImport::readPDFText(file, std::nullopt, {std::chrono::seconds(2), 1 << 20});
            check(!read.text.empty() && read.text.size() <= (1 << 20));
        } catch (const ImportFailure& failure) {
            check(!failure.message().empty());
        }
        return 0;
    }
    try {
        const CSVFile file = NotesDeckImport::csvFile(rest, "pasted", std::nullopt);
        (void)file.rows(file.guessedSeparator());
        (void)NotesDeckImport::questionAnswerText(rest);
    } catch (const ImportFailure& failure) {
        check(!failure.message().empty());
    } catch (const CSVFile::ReadError&) {
    }
    return 0;
}
