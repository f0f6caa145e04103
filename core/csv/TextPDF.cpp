/*
 * Builds a PDF in memory in two passes. The first collects object bodies in a list where position
 * plus one is the object's number, so references can be written before their targets exist. The
 * second writes the bodies out, notes the byte where each starts, and ends with the table and
 * trailer that point back to them.
 */
#include "core/csv/TextPDF.hpp"

#include <fmt/format.h>
#include <string_view>

namespace vellorin::TextPDF {

namespace {

// A UTF-8 line as the body of a PDF literal string in the WinAnsi encoding.
std::string literal(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        // The three UTF-8 bytes become one octal escape, \227 being byte 0x97 in WinAnsi; adding 2
        // here and 1 in the loop steps past them.
        if (utf8.substr(i, 3) == "\xE2\x80\x94") {
            out += "\\227";
            i += 2;
        } else if (utf8.substr(i, 3) == "\xE2\x80\x99") {
            out += "\\222";
            i += 2;
        } else {
            // Parentheses delimit a literal string and the backslash starts an escape, so each
            // needs a backslash before it.
            if (c == '(' || c == ')' || c == '\\') out += '\\';
            out += c;
        }
    }
    return out;
}

} // namespace

std::string document(const std::vector<std::string>& pages, const Layout& layout, const std::string& title) {
    std::vector<std::string> objects;
    std::string kids;
    const size_t firstPage = 4;
    // Page i is object 4 + 2i and its content the one after: three pages are 4, 6 and 8, their
    // contents 5, 7 and 9. The pushes below must keep this order.
    for (size_t i = 0; i < pages.size(); ++i) kids += fmt::format("{} 0 R ", firstPage + 2 * i);
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (size_t i = 0; i < pages.size(); ++i) {
        objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /Font "
                                      "<< /F1 3 0 R >> >> /Contents {} 0 R >>",
                                      layout.width, layout.height, firstPage + 2 * i + 1));
        std::string stream;
        if (!pages[i].empty()) {
            // PDF measures y from the bottom edge, so the default layout starts at 792 - 92 = 700.
            // TL sets the step that each T* moves down.
            stream = fmt::format("BT /F1 {} Tf {} {} Td {} TL", layout.size, layout.left,
                                 layout.height - layout.baseline, layout.leading);
            size_t start = 0;
            for (;;) {
                const size_t end = pages[i].find('\n', start);
                // On the last line `end` is npos, and the huge count makes substr take whatever
                // remains.
                stream += " (" + literal(std::string_view(pages[i]).substr(start, end - start)) + ") Tj T*";
                if (end == std::string::npos) break;
                start = end + 1;
            }
            stream += " ET";
        }
        // Length counts the stream's own bytes, without the line breaks that set it off from its
        // keywords.
        objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", stream.size(), stream));
    }
    if (!title.empty()) objects.push_back("<< /Title (" + literal(title) + ") >>");
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const size_t xref = out.size();
    // Entry 0 heads the list of free objects, hence the extra one in the count. Each entry must be
    // exactly 20 bytes, which the space before the line break completes.
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (size_t offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
    // The information object was pushed last, so its number equals the object count.
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R{} >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1,
                       title.empty() ? "" : fmt::format(" /Info {} 0 R", objects.size()), xref);
    return out;
}

} // namespace vellorin::TextPDF
