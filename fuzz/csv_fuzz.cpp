// Fuzzes the CSV reader: any bytes either fail with ReadError or read into a
// file whose rows, split on every separator, stand on increasing lines inside
// the body and hold no row of blank cells only.
#include "core/csv/CSVFile.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace vellorin;
using fuzzing::check;

namespace {


bool blank(const CSVFile::Row& row) {
    for (const std::string& cell : row.cells)
        if (!trimSpacesAndTabs(cell).empty()) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const CSVFile file(bytes, "fuzz.csv");
        (void)file.guessedSeparator();
        (void)file.hasMarkup();
        for (CSVFile::Separator separator : CSVFile::allSeparators()) {
            (void)file.namedColumns(separator);
            int previous = 0;
            for (const CSVFile::Row& row : file.rows(separator)) {
                check(row.line > previous && row.line >= file.bodyLine);
                check(!row.cells.empty() && !blank(row));
                previous = row.line;
            }
        }
    } catch (const CSVFile::ReadError&) {
    }
    return 0;
}
