// The content self-test's family of the card editor's field model: a
// picture-only field and words typed beside it, and every field of the
// collection surviving being opened.
#include "cli/selftest/EditorFieldChecks.hpp"

#include "cli/command/Command.hpp"
#include "cli/selftest/ContentRows.hpp"
#include "core/base/ModelText.hpp"
#include "core/base/Text.hpp"
#include "core/content/AnkiText.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/CardText.hpp"
#include "core/content/FieldDraft.hpp"
#include "core/media/MediaPack.hpp"
#include "core/media/UserMedia.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/uchar.h>
#include <unordered_set>

namespace vellorin::CLI {

namespace {

using namespace ContentRows;


// What a reader of the field hears: no markup, entities read, no white space.
std::string wording(std::string_view html) {
    // Markup is stripped before entities are decoded, so an escaped "&lt;b&gt;" is still there as
    // text when the entities are read. With white space gone, "a<br>b" and
    // "<div>a</div><div>b</div>" give the same wording, and that lets everyFieldSurvives compare a
    // rebuilt field with its stored form. The price is that lost or added spaces go unnoticed by
    // this comparison.
    std::u32string kept;
    for (char32_t scalar :
         text::toScalars(AnkiText::decodeEntities(CardText::plain(html), AnkiText::NoBreakSpaces::replaced)))
        if (!u_isUWhiteSpace(static_cast<UChar32>(scalar))) kept += scalar;
    return text::fromScalars(kept);
}

// Typing `text` into the field's box.
void type(FieldDraft& draft, const std::string& text) {
    // Text equal to what the box shows changes nothing, so the styled runs stay. Any other text
    // replaces all runs with a single plain one and drops their emphasis. A check that edits
    // around italics must therefore extend the runs itself, as emphasisAndBlanks does.
    if (text != draft.words.plain()) draft.words = RichText({RichText::Run{text, RichText::Style::plain}});
}

// Used for failure messages. The {:?} format quotes and escapes, so a line break or a stray quote
// in a run shows up in the output. Media before the words are listed ahead of those after them.
std::string describeDraft(const FieldDraft& draft) {
    std::vector<std::string> runs, media;
    for (const RichText::Run& run : draft.words.runs) runs.push_back(fmt::format("({:?}, {})", run.text, run.style.rawValue));
    for (const auto* list : {&draft.leading, &draft.trailing})
        for (const FieldDraft::Media& medium : *list)
            media.push_back(fmt::format("({:?}, {:?}, {})", medium.tag, medium.name, medium.lineBreak));
    return fmt::format("FieldDraft(original: {:?}, words: [{}], media: [{}], isSource: {})", draft.original,
                       fmt::join(runs, ", "), fmt::join(media, ", "), draft.isSource);
}

std::string describeDerived(const CardText::Derived& derived) {
    return fmt::format("(question: {:?}, answer: {:?}, voiceEligible: {})", derived.question, derived.answer,
                       derived.voiceEligible);
}

// Follows one draft through opening, typing and emptying, and passes the markup in between to the
// derivation, so the editor's output and the tutor's reading of it are proved together.
void aPictureOnlyField(const EditorFieldSubjects& subjects, std::ostream& out) {
    const std::string picture = "<img src=\"Screenshot 2025-12-15 at 22.24.46.png\">";
    FieldDraft draft(picture);
    require(!draft.isSource && draft.words.plain().empty() &&
                draft.media() == std::vector<std::string>{"Screenshot 2025-12-15 at 22.24.46.png"} &&
                draft.html() == picture,
            "a picture-only field should show an empty box and its picture: " + describeDraft(draft));
    // The box was empty, so this sets one plain run. The picture is not part of the words and must
    // outlive the change.
    type(draft, painter);
    const std::string html = draft.html();
    // The expected markup contains the painter's name verbatim, so that constant must hold no
    // character that is written as an entity, such as & or <.
    require(html == std::string(painter) + "<br>" + picture, "words typed beside a picture should go above it: " + html);
    const CardText::Derived derived = subjects.derive({{"Front", "Qui ?"}, {"Back", html}}, {"Front", "Back"}, "Basic", 0, false);
    require(derived.answer == painter,
            "the words beside the picture are not what the tutor grades: " + describeDerived(derived));
    // Emptying the box must also remove the line break that came with the words, because the
    // result is compared with the bare picture tag.
    type(draft, "");
    require(draft.html() == picture, "typing and deleting again should leave the field as it was");
    proved(out, "the editor shows a picture as a picture, and words typed beside it bring the card to the walk");
}

std::string describeWords(const RichText& words) {
    std::vector<std::string> runs;
    for (const RichText::Run& run : words.runs) runs.push_back(fmt::format("({:?}, {})", run.text, run.style.rawValue));
    return fmt::format("[{}]", fmt::join(runs, ", "));
}

// The editor's attaching of one file: a picture or sound on a line of its own.
void attach(FieldDraft& draft, const std::string& name) {
    // The final true is the medium's lineBreak flag. It does not force a break everywhere:
    // secondPictures expects none at the start of an empty field and none between two neighbouring
    // pictures.
    draft.attach({FieldDraft::Media{UserMedia::tag(name), name, true}});
}

// The editor's move between fields; false, and both untouched, when `from` holds no such file.
bool moveFile(FieldDraft& from, FieldDraft& to, std::string_view name) {
    // The file is detached from a copy, and `from` is replaced only once something was taken, so a
    // name that is not there leaves both drafts as they were. detach hands back each use of the
    // name, so a picture that stands twice in a field moves as two media.
    FieldDraft copy = from;
    const std::vector<FieldDraft::Media> taken = copy.detach(name);
    if (taken.empty()) return false;
    from = std::move(copy);
    to.attach(taken);
    return true;
}

std::string pair(const FieldDraft& first, const FieldDraft& second) { return first.html() + " | " + second.html(); }

CardText::Derived basicCard(const EditorFieldSubjects& subjects, const std::string& front, const std::string& back) {
    return subjects.derive({{"Front", front}, {"Back", back}}, {"Front", "Back"}, "Basic", 0, false);
}

// Runs the derivation used on saving over stored cards and compares the spoken question and
// expected answer with what they already hold. The store itself is not changed.
void importedCardsRederived(const Store& store, int64_t writtenFrom, std::ostream& out) {
    size_t counted = 0;
    for (const BundleCard& card : store.cards) {
        // Cards numbered from writtenFrom on are left out because the property is about texts the
        // importer derived. Other note types are skipped as well.
        if ((card.notetype != "Basic" && card.notetype != "Cloze") || card.cid >= writtenFrom) continue;
        ++counted;
        // rederive writes into the card it is given, so it gets a copy and `card` keeps the stored
        // texts for the comparison and the message.
        BundleCard saved = card;
        Authoring::rederive(saved, store.notetypes);
        require(saved.spoken_question == card.spoken_question && saved.expected_answer == card.expected_answer,
                fmt::format("saving card {} untouched would change what the tutor asks:\n    was: {} / {}\n    now: {} / {}",
                            card.cid, firstCharacters(card.spoken_question, 120),
                            firstCharacters(card.expected_answer, 80), firstCharacters(saved.spoken_question, 120),
                            firstCharacters(saved.expected_answer, 80)));
    }
    proved(out, fmt::format("saving a card re-derives it exactly as the importer did — all {} Basic and Cloze cards",
                            counted));
}

void linesAndAttachments(std::ostream& out) {
    // Each div is a line. The <br> that ends the first div adds no further line, the div holding
    // only a <br> is one blank line, and the space before the first <br> is dropped. That gives
    // the name, a no-break space and a colon, then an empty line, then "1 < 2 & l'eau".
    FieldDraft blocks("<div>" + std::string(surname) +
                      "&nbsp;: <br></div><div><br></div><div>1 &lt; 2 &amp; l&#x27;eau</div>");
    const std::string read = blocks.words.plain();
    require(!blocks.isSource && read == std::string(surname) + "\u00A0:\n\n1 < 2 & l'eau",
            fmt::format("blocks and entities were not read as lines and characters: {:?}", read));
    // The edit only adds a last line, but it makes the draft write the whole field anew: divs
    // become <br>, the no-break space returns as &nbsp;, < and & are escaped again, and the
    // apostrophe stays a plain character.
    type(blocks, read + "\nfin");
    require(blocks.html() == std::string(surname) + "&nbsp;:<br><br>1 &lt; 2 &amp; l'eau<br>fin",
            "an edited field was not written back as Anki's markup: " + blocks.html());

    // The picture comes before the words here, so it has to stay above them when they are
    // replaced. The <br> closing its div and the div boundary together count as one line break.
    FieldDraft leading("<div><img src=\"a.jpg\"><br></div><div>butterfly<br></div>");
    type(leading, "papillon");
    require(leading.html() == "<img src=\"a.jpg\"><br>papillon", "a leading picture lost its place: " + leading.html());

    // The sound follows the word with no break, and that must hold after the word is edited. The
    // picture attached later does start a new line.
    FieldDraft sounded("Берег[sound:rec1.mp3]");
    type(sounded, "Берега");
    attach(sounded, "vd-1.jpg");
    require(sounded.html() == "Берега[sound:rec1.mp3]<br><img src=\"vd-1.jpg\">",
            "attachments were not kept in order: " + sounded.html());
    // Only the sound goes. The break in front of the picture belongs to the picture, so it
    // remains.
    sounded.detach("rec1.mp3");
    require(sounded.html() == "Берега<br><img src=\"vd-1.jpg\">",
            "taking a sound off left something behind: " + sounded.html());
    proved(out, "line breaks are lines, &nbsp; survives the trip, and attachments keep their place");
}

// Each block opens fresh drafts, so no move depends on an earlier one. Most compare the markup of
// both fields, since a file must leave one as cleanly as it enters the other.
void movesBetweenFields(const EditorFieldSubjects& subjects, std::ostream& out) {
    const std::string facade = "Facade Saint-Front.jpg";
    // The width is there to catch a tag rebuilt from the file name: UserMedia::tag would give the
    // picture without it, so the moved tag must be the one that was read.
    const std::string facadeTag = "<img src=\"Facade Saint-Front.jpg\" width=\"320\">";
    {
        const std::string opened = "Quelle est cette façade ?<br>" + facadeTag;
        FieldDraft front(opened), back("Saint-Front de Périgueux");
        const bool moved = moveFile(front, back, facade);
        require(moved && front.html() == "Quelle est cette façade ?" && front.media().empty() &&
                    back.html() == "Saint-Front de Périgueux<br>" + facadeTag &&
                    back.media() == std::vector<std::string>{facade},
                "a picture moved to the back should leave the front and keep its width: " + pair(front, back));
        // The way back must restore the front exactly as it was opened, including the <br> that
        // left with the picture, and leave no trailing break on the back.
        const bool returned = moveFile(back, front, facade);
        require(returned && front.html() == opened && back.html() == "Saint-Front de Périgueux",
                "a picture moved back should be where it was: " + pair(front, back));
    }
    {
        // A target without words takes the tag alone, with no <br> ahead of it.
        FieldDraft source(facadeTag), target("");
        const bool moved = moveFile(source, target, facade);
        require(moved && source.html().empty() && target.html() == facadeTag,
                "a picture-only field should move whole: " + pair(source, target));
    }
    {
        // In the source the sound is glued to the word, yet in the target it gets a line of its
        // own under the words.
        FieldDraft source("Берег[sound:rec1.mp3]"), target("the bank");
        const bool moved = moveFile(source, target, "rec1.mp3");
        require(moved && source.html() == "Берег" && target.html() == "the bank<br>[sound:rec1.mp3]",
                "a sound should move like a picture: " + pair(source, target));
    }
    {
        // Both uses move in their order, and the second keeps its own width. They stood on
        // separate lines in the source but arrive side by side, with one <br> between them and the
        // words.
        FieldDraft source("<img src=\"a.jpg\"><br><img src=\"a.jpg\" width=\"50\">"), target("x");
        const bool moved = moveFile(source, target, "a.jpg");
        require(moved && source.html().empty() && target.html() == "x<br><img src=\"a.jpg\"><img src=\"a.jpg\" width=\"50\">",
                "a picture used twice should move both times: " + pair(source, target));
    }
    {
        // The coloured span and the link keep both fields as raw HTML, so the tag is cut from and
        // added to the markup text. The space before the picture goes with it, and the target gets
        // a <br> first.
        const std::string anchor = "<a href=\"https://fr.wikipedia.org/wiki/Saint-Front\">lien</a>";
        FieldDraft source("<span style=\"color: red\">Titre</span> <img src=\"b.jpg\" width=\"80\">"), target(anchor);
        // Read before the move, so the check covers the state in which both fields were opened.
        const bool bothSource = source.isSource && target.isSource;
        const bool moved = moveFile(source, target, "b.jpg");
        require(bothSource && moved && source.html() == "<span style=\"color: red\">Titre</span>" &&
                    target.html() == anchor + "<br><img src=\"b.jpg\" width=\"80\">",
                "a field kept as HTML should give and take a tag: " + pair(source, target));
    }
    {
        // The three breaks in a row would show any tidying of the markup: a move that finds
        // nothing must leave the field exactly as opened. The reverse move is tried only if the
        // first held, and its field is one read as words, so both kinds are covered.
        const std::string opened = "<span style=\"color: red\">a</span><br><br><br>b";
        FieldDraft first(opened), second("y");
        const bool movedMissing = moveFile(first, second, "missing.jpg");
        bool held = !movedMissing && first.html() == opened && second.html() == "y";
        if (held) held = !moveFile(second, first, "a.jpg") && second.html() == "y";
        require(held, "a move of what is not there changed a field: " + pair(first, second));
    }
    {
        // With the picture on the front the card is not eligible for voice. Once the picture is on
        // the back, the question is the bare sentence and the answer the bare name, although the
        // back's markup now also holds a <br> and the tag.
        FieldDraft front("Qui a peint ça ?<br>" + facadeTag), back(surname);
        const CardText::Derived before = basicCard(subjects, front.html(), back.html());
        moveFile(front, back, facade);
        const CardText::Derived after = basicCard(subjects, front.html(), back.html());
        require(!before.voiceEligible && after.voiceEligible && after.question == "Qui a peint ça ?" &&
                    after.answer == surname,
                "moving the picture off the front should bring the card to the walk: " + describeDerived(before) + " → " +
                    describeDerived(after));
    }
    proved(out, "a picture moves between fields with its file and its tag, and what is not there moves nothing");
}

void twinsAndIsolation(const EditorFieldSubjects& subjects, std::ostream& out) {
    // The same Hebrew sentence with vowel points. The first derivation gives it beside its
    // unpointed twin, and the answer must be the pointed form alone. The second gives it beside a
    // note that is no twin, so both must appear.
    const std::string pointed = "הַתְּשׁוּבָה נְכוֹנָה.";
    const std::string first =
        subjects
            .derive({{"English", "The answer is correct."}, {"Hebrew", "התשובה נכונה."}, {"Vocalize", pointed}},
                    {"English", "Hebrew", "Vocalize"}, "Basic", 0, false)
            .answer;
    const std::string second =
        subjects
            .derive({{"English", "The answer is correct."}, {"Hebrew", pointed}, {"Notes", "feminine singular"}},
                    {"English", "Hebrew", "Notes"}, "Basic", 0, false)
            .answer;
    // The two back fields of the second card are joined by a space. Character 0x1f, which Anki
    // puts between the fields of a note, must not get into a text that is graded.
    require(first == pointed && second == pointed + " feminine singular" && second.find('\x1f') == std::string::npos,
            "pointed/unpointed back fields or field separator failed: " + first + " | " + second);

    // The Unicode isolate marks: LRI and RLI open a left-to-right and a right-to-left isolate, and
    // PDI closes the latest one. Each opened mark needs its own PDI, hence the two in a row where
    // a mixed text ends in Hebrew.
    const std::string lri = "\u2066", rli = "\u2067", pdi = "\u2069";
    const std::string latin = "Pablo Picasso, 1937";
    // Text of one direction comes back unchanged. Mixed text is wrapped as a whole in LRI and PDI,
    // and each Hebrew run inside it in RLI and PDI. Words parted only by spaces share one run,
    // while the full stop, comma or question mark after a run stays outside it.
    require(ModelText::bidi(latin) == latin && ModelText::bidi(pointed) == pointed &&
                ModelText::bidi("so תְּשׁוּבָה, not תְּשׁוּבוֹת") ==
                    lri + "so " + rli + "תְּשׁוּבָה" + pdi + ", not " + rli + "תְּשׁוּבוֹת" + pdi + pdi &&
                ModelText::bidi("הַתְּשׁוּבָה הַזֹּאת נְכוֹנָה. Do you hear how הַזֹּאת matches תְּשׁוּבָה?") ==
                    lri + rli + "הַתְּשׁוּבָה הַזֹּאת נְכוֹנָה" + pdi + ". Do you hear how " + rli + "הַזֹּאת" + pdi +
                        " matches " + rli + "תְּשׁוּבָה" + pdi + "?" + pdi,
            "mixed LTR/RTL bidi isolation failed");
    proved(out, "pointed/unpointed twin back fields keep the pointed text once, and mixed LTR/RTL text isolates RTL runs");
}

// The rule behind these cases is that a picture next to a picture shares its line, while words and
// sounds are parted from pictures by one <br>. It must hold for attaching, moving and detaching,
// and for fields kept as HTML.
void secondPictures(std::ostream& out) {
    const std::string one = "<img src=\"vd-1.jpg\">", two = "<img src=\"vd-2.jpg\">";
    FieldDraft words("Saint-Front de Périgueux");
    attach(words, "vd-1.jpg");
    attach(words, "vd-2.jpg");
    require(words.html() == "Saint-Front de Périgueux<br>" + one + two &&
                words.media() == std::vector<std::string>{"vd-1.jpg", "vd-2.jpg"},
            "a second picture should go beside the first: " + words.html());

    FieldDraft empty("");
    attach(empty, "vd-1.jpg");
    attach(empty, "vd-2.jpg");
    require(empty.html() == one + two, "two pictures on an empty field should start without a line break: " + empty.html());

    // The sound parts the two pictures, so the second cannot join the first one's row and starts a
    // line of its own.
    FieldDraft mixed("Берег");
    for (const char* name : {"vd-1.jpg", "rec1.mp3", "vd-2.jpg"}) attach(mixed, name);
    require(mixed.html() == "Берег<br>" + one + "<br>[sound:rec1.mp3]<br>" + two,
            "a sound and the picture after it should each keep a line: " + mixed.html());

    // The inner call runs first, so vd-1.jpg is appended before vd-2.jpg. This path works on the
    // markup string without a draft and must give the same layout as attaching in the editor.
    const std::string appended =
        UserMedia::appending(UserMedia::tag("vd-2.jpg"), UserMedia::appending(UserMedia::tag("vd-1.jpg"), surname));
    require(appended == std::string(surname) + "<br>" + one + two,
            "`--image` twice on one field should set the pictures side by side");

    FieldDraft kept("<span style=\"color: red\">Titre</span>");
    attach(kept, "vd-1.jpg");
    attach(kept, "vd-2.jpg");
    require(kept.isSource && kept.html() == "<span style=\"color: red\">Titre</span><br>" + one + two,
            "a field kept as HTML should take a second picture beside the first: " + kept.html());

    // The <br> above the question's picture leaves with it, and no second one appears in the
    // answer, where the picture joins an existing row.
    FieldDraft answer("Réponse<br>" + one), question("Question<br>" + two);
    const bool moved = moveFile(question, answer, "vd-2.jpg");
    require(moved && question.html() == "Question" && answer.html() == "Réponse<br>" + one + two,
            "a picture moved onto another should go beside it: " + pair(question, answer));

    // Copies, so each removal starts from the same two pictures. When the first is taken off, the
    // second must take over the break under the words, or it would end up on their line.
    FieldDraft withoutFirst = words, withoutSecond = words;
    withoutFirst.detach("vd-1.jpg");
    withoutSecond.detach("vd-2.jpg");
    require(withoutFirst.html() == "Saint-Front de Périgueux<br>" + two &&
                withoutSecond.html() == "Saint-Front de Périgueux<br>" + one,
            "a picture left behind should stay under the words: " + pair(withoutFirst, withoutSecond));

    const std::string rowsText =
        "décor<br><img src=\"a.png\"><img src=\"b.png\"><br><img src=\"c.png\"><img src=\"d.png\">";
    FieldDraft rows(rowsText);
    require(!rows.isSource && rows.html() == rowsText, "rows of pictures should be read and kept as they were: " + rows.html());
    // c.png opens the second row. Its break must pass to d.png, otherwise d.png would slide up
    // beside b.png.
    rows.detach("c.png");
    require(rows.html() == "décor<br><img src=\"a.png\"><img src=\"b.png\"><br><img src=\"d.png\">",
            "a picture taken off a row left the row broken: " + rows.html());
    // The same at the top row: b.png inherits the break after the word, and the row below stays
    // where it is.
    rows.detach("a.png");
    require(rows.html() == "décor<br><img src=\"b.png\"><br><img src=\"d.png\">",
            "the first picture of the first row taken off moved the rest: " + rows.html());

    // Here the row stands above the words and its last picture goes. The break before "mot" must
    // stay although the picture next to it is gone.
    FieldDraft head("<img src=\"a.png\"><img src=\"b.png\"><br>mot");
    head.detach("b.png");
    require(head.html() == "<img src=\"a.png\"><br>mot",
            "a picture taken off the head of a field pulled the words up: " + head.html());
    proved(out, "a second picture goes beside the first, and taking one off leaves the other in its place");
}

void emphasisAndBlanks(std::ostream& out) {
    const std::string title = "<i>Un dimanche après-midi à l'Île de la Grande Jatte</i>, 1886";
    FieldDraft draft(title);
    const std::vector<RichText::Run> expected = {
        {"Un dimanche après-midi à l'Île de la Grande Jatte", RichText::Style::italic}, {", 1886", RichText::Style::plain}};
    require(!draft.isSource && draft.html() == title && draft.words.runs == expected,
            "an italic title should be read as italic words: " + describeWords(draft.words));
    // The run is appended directly instead of through type(), which would flatten the title to one
    // plain run and lose the italics this check is about.
    std::vector<RichText::Run> runs = draft.words.runs;
    runs.push_back({fmt::format(" ({})", surname), RichText::Style::plain});
    draft.words = RichText(runs);
    require(draft.html() == fmt::format("{} ({})", title, surname), "an edit beside italics lost them: " + draft.html());

    // Pairs of stored markup and the markup an edit would write. Bold stays open across a <br>,
    // strong and em become b and i, wrongly nested closing tags are put in order, and divs become
    // line breaks.
    const std::vector<std::pair<std::string, std::string>> emphasis = {
        {"<b>a<br>b</b>", "<b>a<br>b</b>"},
        {"<b>gras <i>les deux</i></b> <u>souligné</u>", "<b>gras <i>les deux</i></b> <u>souligné</u>"},
        {"<strong>x</strong> et <em>y</em>", "<b>x</b> et <i>y</i>"},
        {"<b><i>mal fermé</b></i> puis rien", "<b><i>mal fermé</i></b> puis rien"},
        {"<div><b>Titre</b></div><div>suite &amp; fin</div>", "<b>Titre</b><br>suite &amp; fin"},
        {"<b>gras</b><br>maigre", "<b>gras</b><br>maigre"},
    };
    for (const auto& [input, written] : emphasis) {
        const FieldDraft read(input);
        const std::string composed = read.composed();
        // html() must return the input untouched because nothing was edited, while composed()
        // gives the normalised form. Reading that form again must yield the same words, so a save
        // does not change what the next opening shows.
        require(!read.isSource && read.html() == input && composed == written && FieldDraft(written).words == read.words,
                "emphasis was not read and written as Anki's tags: " + input + " → " + composed);
    }

    // Takes one more than the highest number in use and does not fill gaps: c1 and c3 give 4, not
    // 2. The empty case is answered first because max_element on an empty range returns its end,
    // which must not be dereferenced.
    const auto nextBlank = [](const std::string& html) {
        const auto ordinals = CardText::clozeOrdinals(FieldDraft(html).words.plain());
        return ordinals.empty() ? int64_t{1} : *std::max_element(ordinals.begin(), ordinals.end()) + 1;
    };
    require(nextBlank("{{c1::a}} et {{c3::b}}") == 4 && nextBlank("") == 1,
            "a new blank should take the number after the highest in the field");
    proved(out, "bold, italic and underline are words in the box and Anki's tags in the card");
}

void keptAsHTML(std::ostream& out) {
    const std::string coloured = "<span style=\"color: rgb(32, 33, 34);\"><i>Titre</i>, 1886</span>";
    FieldDraft draft(coloured);
    // For a field kept as HTML the box holds the markup itself, so the words and the written field
    // are the same string.
    require(draft.isSource && draft.words.plain() == coloured && draft.html() == coloured,
            "a field with colours or links must be shown, and kept, as its HTML");
    // simplify is the explicit step out of the HTML view. It gives up the span and its colour,
    // keeps the italics, and turns the field into one read as words.
    draft.simplify();
    require(!draft.isSource && draft.html() == "<i>Titre</i>, 1886",
            "simplifying should keep the words and their emphasis: " + draft.html());
    // Four reasons to stay as HTML: a sound with words on both sides, which is neither before nor
    // after them; a picture with a web address instead of a file name; a link; and a bold tag with
    // an attribute that plain emphasis could not carry.
    for (const char* html : {"Берег[sound:a.mp3] - На берегу",
                             "<img src=\"https://upload.wikimedia.org/wikipedia/commons/a/a4/Guernica.jpg\">",
                             "<a href=\"https://www.wikipedia.org/\">Wikipedia</a>", "<b class=\"x\">gras</b>"})
        require(FieldDraft(html).isSource, "a field the editor cannot take apart safely must stay as its HTML");
    proved(out, "colours, links and tables stay as they are until he says otherwise");
}

// Tries the editor on the collection's own fields in two steps: opening alone must change nothing,
// and a field shown as words must also survive being written anew.
void everyFieldSurvives(const Store& store, std::ostream& out) {
    std::unordered_set<int64_t> notes;
    size_t shown = 0, kept = 0;
    for (const BundleCard& card : store.cards) {
        // Cards of one note share its fields, so only the first card met for each note is looked
        // at. Without this the totals would count fields once per card.
        if (!notes.insert(card.nid).second) continue;
        for (const auto& [name, value] : card.fields) {
            if (value.empty()) continue;
            const FieldDraft draft(value);
            const std::string where = fmt::format("field {} of note {}", name, card.nid);
            require(draft.html() == value, where + " changed by being opened");
            // A field kept as HTML is not taken apart, so the unchanged markup checked above is
            // all there is to prove for it.
            if (draft.isSource) {
                ++kept;
                continue;
            }
            ++shown;
            // html() returns the stored text as long as nothing is edited, so it cannot show what
            // an edit would do. composed() writes the field from its parts, as a real edit would.
            const std::string rebuilt = draft.composed();
            // Tags may legitimately differ, for instance div against <br>, so the comparison is on
            // the wording and on the media files named, not on the markup.
            require(wording(rebuilt) == wording(value) && MediaPack::scan(rebuilt) == MediaPack::scan(value),
                    where + " would lose something to an edit:\n    was: " + firstCharacters(value, 300) +
                        "\n    now: " + firstCharacters(rebuilt, 300));
            // The rewritten field must open as words again with the same runs and media. Otherwise
            // a first save would change how the field appears at the next one.
            const FieldDraft again(rebuilt);
            require(!again.isSource && again.words == draft.words && again.media() == draft.media(),
                    where + " reads differently once saved");
        }
    }
    proved(out, fmt::format("all {} fields in use survive the editor: {} shown as words and pictures, {} kept as HTML, "
                            "none changed by being opened",
                            shown + kept, shown, kept));
}

} // namespace

// Only the re-derivation and the last check read the store; the others work on fixed texts and run
// the same on an empty collection. Replaced subjects reach just the checks that derive cards: the
// picture-only field, the moves and the twin fields. The checks share no drafts, so their order
// decides only the order of the printed lines.
void editorFieldChecks(const Store& store, int64_t writtenFrom, std::ostream& out, const EditorFieldSubjects& subjects) {
    aPictureOnlyField(subjects, out);
    importedCardsRederived(store, writtenFrom, out);
    linesAndAttachments(out);
    movesBetweenFields(subjects, out);
    twinsAndIsolation(subjects, out);
    secondPictures(out);
    emphasisAndBlanks(out);
    keptAsHTML(out);
    everyFieldSurvives(store, out);
}

} // namespace vellorin::CLI
