// Fuzzes the card editor's paste and drop: a clipboard of another program's
// HTML, text, addresses and picture bytes (the first byte says which it
// offers) pasted into a field, in rich text and in HTML source. Only plain text
// comes in, never a control character but tab and line feed, and what the
// field then holds reads back the same once shown again.
#include "fuzz/FuzzInput.hpp"
#include "ui/editor/FieldTextView.hpp"

#include <QApplication>
#include <QMimeData>
#include <QUrl>
#include <cstdint>

using namespace vellorin;
using fuzzing::check;

namespace {

class Field : public FieldTextView {
public:
    void paste(const QMimeData& mime) { insertFromMimeData(&mime); }
};

} // namespace

// The font configuration library keeps what it reads for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_editor_paste";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    if (size == 0) return 0;
    const std::uint8_t offers = data[0];
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const qsizetype cut = rest.indexOf('\0');
    const QString html = QString::fromUtf8(cut < 0 ? rest : rest.left(cut));
    const QString text = QString::fromUtf8(cut < 0 ? QByteArray() : rest.mid(cut + 1));

    QMimeData mime;
    mime.setHtml(html);
    if (offers & 1) mime.setText(text);
    if (offers & 2) mime.setUrls({QUrl(text), QUrl::fromLocalFile(text)});
    if (offers & 4) mime.setData(QStringLiteral("image/png"), rest);

    Field field;
    field.setSource(offers & 8);
    int arrived = 0;
    field.onArrival = [&](const FieldArrival&) { ++arrived; };
    field.paste(mime);
    const RichText words = field.words();
    for (char32_t scalar : QString::fromStdString(words.plain()).toUcs4())
        check(scalar >= 0x20 || scalar == '\t' || scalar == '\n');
    if (arrived) check(words.plain().empty());
    field.setWords(RichText{});
    field.setWords(words);
    check(field.words() == words);
    return 0;
}
