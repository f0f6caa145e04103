// The content self-test's family of automatic answer pictures, offline: the
// search, the content log, the renderer, the field model and both media
// folders are the program's own; only the question to the tutor service and
// the download are doubles.
#include "cli/selftest/AnswerImageChecks.hpp"

#include "cli/command/Command.hpp"
#include "cli/selftest/ContentRows.hpp"
#include "core/base/Files.hpp"
#include "core/content/FieldDraft.hpp"
#include "core/content/Renderer.hpp"
#include "core/log/SyncConfig.hpp"
#include "core/media/UserMedia.hpp"
#include "core/media/WebCardImage.hpp"
#include "core/store/AnswerImage.hpp"
#include "live/app/SandboxRecorder.hpp"
#include "live/client/AnswerImageSearch.hpp"

#include <QByteArray>
#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <qcoro/qcorotimer.h>

namespace vellorin::CLI {

namespace {

namespace fs = std::filesystem;
using namespace ContentRows;

constexpr const char* medusaPainter = "Théodore Géricault";

// Polls until the search is no longer busy, for at most 5 s. The steady clock keeps that limit
// right even if the system time changes. On a timeout the search is cancelled before the throw, so
// it is not left working on a recorder that is about to go away.
void waitForImage(AnswerImageSearch& search) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (search.current().busy && std::chrono::steady_clock::now() < deadline) pause(std::chrono::milliseconds(10));
    if (search.current().busy) {
        search.cancel();
        throw TestFailure("image search did not finish");
    }
}

// The title holds a tag and an ampersand on purpose: the page check further down looks for the raw
// tag to see whether credits are escaped.
WebCardImage fixtureImage() {
    WebCardImage image;
    image.pageId = 42;
    image.title = "Raft <script> & painting";
    image.description = "A painting";
    image.imageURL = "https://upload.wikimedia.org/wikipedia/commons/a/ab/Raft.png";
    image.sourceURL = "https://commons.wikimedia.org/wiki/File:Raft.png";
    image.artist = "A photographer";
    image.license = "CC BY-SA 4.0";
    image.licenseURL = "https://creativecommons.org/licenses/by-sa/4.0/";
    return image;
}

// Turns a read error into an empty result, so the review log can be compared before and after as a
// plain value without a throw in the middle of a check.
std::optional<std::string> bytesOf(const fs::path& file) {
    try {
        return readFileIfExists(file);
    } catch (const FileError&) {
        return std::nullopt;
    }
}

} // namespace

// Runs one story on a single Basic card: a picture is found, the answer is edited, the picture is
// undone, and then three searches must change nothing; a Cloze note follows. The steps depend on
// each other, as saved keeps counting across them and the picture name from the first search is
// used to the end.
void answerImageChecks(SyncManager& sync, std::ostream& out) {
    SandboxRecorder recorder(sync);
    const Store* store = recorder.store();
    const std::optional<Store::CreatableNotetype> basic = store ? creatable(*store, "Basic") : std::nullopt;
    const std::optional<Store::CreatableNotetype> cloze = store ? creatable(*store, "Cloze") : std::nullopt;
    // With no store both note types are empty, so this also protects the dereference of store on
    // the next line.
    require(basic && cloze, "missing image-test notetypes");
    const fs::path log = store->logURL;
    const std::optional<std::string> log0 = bytesOf(log);

    const auto createNote = [&](const Store::CreatableNotetype& notetype, const std::string& deck,
                                const FieldMap& fields) {
        // Taken IDs are read from the current store at each call, because the previous note has
        // been added since.
        Authoring::TakenIDs taken = recorder.store()->takenIDs();
        recorder.appendContentAndReload(noteLines(notetype, deck, fields, taken, Authoring::nowSeconds()));
    };
    createNote(*basic, "Image checks", {{"Front", "Who painted The Raft of the Medusa?"}, {"Back", medusaPainter}});
    const std::vector<BundleCard> made = recorder.store()->cardsIn("Image checks");
    require(!made.empty(), "the image test card was not written");
    const int64_t cardID = made.front().cid;
    const std::string question0 = made.front().spoken_question;
    const std::string answer0 = made.front().expected_answer;
    // Looks the card up anew at each call, as every write reloads the store and may leave an older
    // pointer dangling.
    const auto card = [&]() -> const BundleCard* { return recorder.store() ? cardOf(*recorder.store(), cardID) : nullptr; };
    // Changes the Back field through the content log, as an edit made outside the image search
    // would. It does not go through the counted callback, so saved stays the same.
    const auto edit = [&](const std::string& back) {
        ContentRecord line;
        line.ts = Authoring::nowSeconds();
        line.iso = ContentRecord::isoText(line.ts);
        line.kind = "card";
        line.card_id = cardID;
        line.op = "update";
        line.fields = FieldMap{{"Back", back}};
        recorder.appendContentAndReload({line});
    };

    const WebCardImage image = fixtureImage();
    // A PNG of 1 × 1 grey pixel with alpha, 68 bytes, its checksums right.
    const QByteArray pictureBytes = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mP8/x8AAwMCAO+ip1sAAAAASUVORK5CYII=");
    // Counts the callbacks from start and undo. It is 1 after the first picture and 2 after its
    // undo, and must still be 2 after each search that may not write.
    int saved = 0;
    const auto counted = [&saved] { ++saved; };
    // Answers on the event loop's next turn, as the service's answer would
    // come: a search's start returns before its result arrives.
    const AnswerImageSearch::Find found = [image](BundleCard, std::vector<int64_t>)
        -> QCoro::Task<std::optional<WebCardImage>> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_return image;
    };
    const AnswerImageSearch::Find none = [](BundleCard, std::vector<int64_t>)
        -> QCoro::Task<std::optional<WebCardImage>> { co_return std::nullopt; };
    const AnswerImageSearch::Find slow = [image](BundleCard, std::vector<int64_t>)
        -> QCoro::Task<std::optional<WebCardImage>> {
        // Longer than the 5 s that waitForImage allows and far longer than the pause after the
        // cancel, so this search can only end by being cancelled.
        co_await QCoro::sleepFor(std::chrono::seconds(10));
        co_return image;
    };
    const AnswerImageSearch::Download bytes = [pictureBytes](WebCardImage) -> QCoro::Task<DownloadedPicture> {
        co_return DownloadedPicture{pictureBytes, "png"};
    };

    AnswerImageSearch first;
    first.start(cardID, recorder, counted, found, bytes);
    waitForImage(first);
    const auto& added = first.current().added;
    // Copied, because the undo clears the search's added entry while the name is still needed to
    // look for leftovers and to illustrate the Cloze note.
    const std::string name = added ? added->name : std::string();
    const BundleCard* illustrated = card();
    const std::optional<fs::path> stored = illustrated ? recorder.store()->mediaURL(name) : std::nullopt;
    const std::optional<fs::path> shared = SyncConfig::resolveSyncRoot();
    // One save must touch the answer side alone: spoken question and answer are unchanged, the
    // picture is listed on the back and not on the front, and its file is in both media folders.
    // The review log must match its starting bytes, with no review recorded.
    const bool savedOnce =
        !first.current().error && added && saved == 1 && illustrated && illustrated->expected_answer == answer0 &&
        illustrated->spoken_question == question0 &&
        lists(Renderer::pictures(*illustrated, Renderer::Side::back, *recorder.store()), name) &&
        !lists(Renderer::pictures(*illustrated, Renderer::Side::front, *recorder.store()), name) && stored &&
        fs::exists(*stored) && shared && fs::exists(UserMedia::directory(*shared) / name) && bytesOf(log) == log0 &&
        recorder.written().empty();
    require(savedOnce, "automatic image didn't save only to the answer: " + first.current().error.value_or("unknown"));
    const std::string back = fieldOf(*illustrated, "Back");
    const std::string page = Renderer::html(*illustrated, Renderer::Side::back, *recorder.store());
    // The credits must read back from the field equal to the fixture, while the editor still sees
    // only the painter's name as words. In the page, artist and licence must appear but the
    // title's tag must not appear raw.
    require(!FieldDraft(back).isSource && FieldDraft(back).words.plain() == medusaPainter &&
                WebCardImage::credits(back) == std::vector<WebCardImage>{image} &&
                page.find("A photographer") != std::string::npos && page.find("CC BY-SA 4.0") != std::string::npos &&
                page.find("Raft <script>") == std::string::npos,
            "image credits broke the editor or escaped HTML");
    proved(out, "a found image is saved and mirrored on the answer, with credits and no review or spoken-text change");

    std::string later = back;
    // Adds the date after each occurrence of the name. The offset is in bytes: the 18 letters and
    // space take 20 bytes in UTF-8, as each é takes two. Searching on from at + 1 cannot find the
    // same match again, so the loop ends.
    for (size_t at = later.find(medusaPainter); at != std::string::npos; at = later.find(medusaPainter, at + 1))
        later.insert(at + std::string_view(medusaPainter).size(), ", 1819");
    later += "<img src=\"existing-other.jpg\">";
    edit(later);
    // The field now holds a changed text and a second picture, so restoring the old value would
    // lose both. The undo has to take out its own picture alone, and it is checked at once without
    // waiting.
    first.undo(cardID, recorder, counted);
    const BundleCard* undone = card();
    const std::string undoneBack = undone ? fieldOf(*undone, "Back") : std::string();
    require(!first.current().error && !first.current().added && saved == 2 && undone &&
                undone->fields.contains("Back") && undoneBack.find("1819") != std::string::npos &&
                undoneBack.find("existing-other.jpg") != std::string::npos &&
                undoneBack.find(name) == std::string::npos && bytesOf(log) == log0,
            "Undo image overwrote a later edit or a review");
    proved(out, "Undo image removes only its own picture and preserves later edits");

    AnswerImageSearch unmatched;
    unmatched.start(cardID, recorder, counted, none, bytes);
    waitForImage(unmatched);
    // Finding nothing is reported as an error to the user, but must not trigger the saved
    // callback.
    require(unmatched.current().error && saved == 2, "no match must leave the card alone");
    AnswerImageSearch abandoned;
    abandoned.start(cardID, recorder, counted, slow, bytes);
    abandoned.cancel();
    // Gives the event loop time to run after the cancel, so that a write slipping through late
    // would show up in the check.
    pause(std::chrono::milliseconds(20));
    require(!abandoned.current().busy && !abandoned.current().added && saved == 2, "a canceled search wrote an image");
    proved(out, "no match and leaving a search leave the collection alone");

    AnswerImageSearch stale;
    stale.start(cardID, recorder, counted, found, bytes);
    // The find double answers only on a later turn of the event loop, so this edit lands after the
    // search has started and before its result arrives. The result then belongs to an answer that
    // is no longer there.
    edit("A different answer");
    waitForImage(stale);
    require(stale.current().error && !stale.current().added && saved == 2,
            "a result for the old answer was saved over the new one");
    createNote(*cloze, "Image cloze checks",
               {{"Text", "Le {{c1::Discobole}} est une œuvre de {{c2::Myron}}."}, {"Back Extra", "Vers 450 av. J.-C."}});
    const std::vector<BundleCard> siblings = recorder.store()->cardsIn("Image cloze checks");
    // The two deletions, c1 and c2, make two cards of one note. Text is shown on the question side
    // too, so a picture placed there would appear before the answer.
    require(siblings.size() == 2 && AnswerImage::field(siblings.front(), *recorder.store()) ==
                                        std::optional<std::string>("Back Extra"),
            "Cloze pictures must go in Back Extra, never Text");
    // The records are made for the first sibling only. Since the cards share their note's fields,
    // the loop below expects the picture on the back of each of them and on no front.
    recorder.appendContentAndReload(AnswerImage::records(siblings.front().cid, image, name, *recorder.store()));
    for (const BundleCard& sibling : recorder.store()->cardsIn("Image cloze checks"))
        require(lists(Renderer::pictures(sibling, Renderer::Side::back, *recorder.store()), name) &&
                    !lists(Renderer::pictures(sibling, Renderer::Side::front, *recorder.store()), name),
                "a cloze picture leaked onto a question");
    proved(out, "an edited answer rejects a stale result; Cloze images stay on every sibling's answer");
}

} // namespace vellorin::CLI
