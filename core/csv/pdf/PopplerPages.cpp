// A PDF's page texts and title through poppler, whose own diagnostics are
// silenced: a file that does not read is told to the user once, by the importer.
//
// Built both into a library that programs link and into the module the
// executable loads; either way only the table at the end is visible outside.
#include "core/csv/pdf/PDFPages.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>

namespace vellorin::NotesDeckImport {

namespace {

void silencePoppler() {
    static const bool once = [] {
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
        return true;
    }();
    (void)once;
}

std::string text(const poppler::byte_array& bytes) {
    return std::string(bytes.data(), bytes.size());
}

std::optional<PDFPages> read(const std::string& path) {
    silencePoppler();
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
    if (document && document->is_locked()) return PDFPages{{}, {}, true};
    if (!document || document->pages() <= 0) return std::nullopt;
    PDFPages result;
    for (int index = 0; index < document->pages(); ++index) {
        std::unique_ptr<poppler::page> page(document->create_page(index));
        if (page) result.pages.push_back(text(page->text().to_utf8()));
    }
    result.title = text(document->info_key("Title").to_utf8());
    return result;
}

} // namespace

} // namespace vellorin::NotesDeckImport

extern "C" __attribute__((visibility("default"))) const vellorin::NotesDeckImport::PDFModule vellorin_pdf_pages = {
    &vellorin::NotesDeckImport::read};
