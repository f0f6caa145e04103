// PDF documents of plain text, one page per text, one line of the page per
// line of the text, in Helvetica with the WinAnsi encoding (the em dash and
// the typographic apostrophe included): the documents that tests and
// self-tests read back through the PDF reader.
#pragma once

#include <string>
#include <vector>

namespace vellorin::TextPDF {

// In points; the first line's baseline lies `baseline` below the top edge.
struct Layout {
    int width = 612;
    int height = 792;
    int left = 72;
    int baseline = 92;
    int size = 14;
    int leading = 16;
};

// The whole file, its cross-reference table at the right offsets; an empty
// text makes an empty page, and a title goes into the document's information.
std::string document(const std::vector<std::string>& pages, const Layout& layout = {},
                     const std::string& title = {});

} // namespace vellorin::TextPDF
