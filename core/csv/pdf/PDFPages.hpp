// Reading a PDF's text as the notes importer's module provides it: poppler
// and the libraries under it take long to load, so the program loads them on
// the first PDF.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vellorin::NotesDeckImport {

struct PDFPages {
    std::vector<std::string> pages; // each page's text, UTF-8
    std::string title;              // the document's title, empty when it has none
    bool locked = false;            // protected by a password: nothing else is read
};

struct PDFModule {
    // None when the file does not open or has no pages.
    std::optional<PDFPages> (*read)(const std::string& path);
};

} // namespace vellorin::NotesDeckImport
