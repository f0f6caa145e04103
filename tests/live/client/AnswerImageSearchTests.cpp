// The answer-picture button's search, asking the loopback stand-in service.
#include "ClientFixture.hpp"
#include "core/base/Keychain.hpp"
#include "core/media/ImageCodec.hpp"
#include "core/media/ImageError.hpp"
#include "core/media/UserMedia.hpp"
#include "live/client/AnswerImageSearch.hpp"
#include "tests/core/content/RenderStoreSupport.hpp"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotimer.h>

namespace vellorin::test {
namespace {

namespace fs = std::filesystem;

// A collection of one Basic note with a live card and a deleted sibling; content
// lines are folded into the cards as the store's reload would.
struct NoteRecorder : ReviewRecorder {
    // The sibling is a copy of the card with its own cid and ord, so both belong to the same note
    // and a change to the note has to produce two lines. Back appears only in the answer template,
    // which makes it the field a picture can be added to.
    NoteRecorder() {
        BundleCard card = render_testing::cardIn("Zoo", "Which animal spits?", "the llama", 1);
        card.notetype_id = 7;
        card.notetype = "Basic";
        card.fields = {{"Front", "Which animal spits?"}, {"Back", "the llama"}};
        BundleCard gone = card;
        gone.cid = 2;
        gone.ord = 1;
        gone.deleted = true;
        held = render_testing::storeWith(
            {card, gone}, {{"7", {"Basic", "", {"Front", "Back"}, {{0, "Card 1", "{{Front}}", "{{FrontSide}}<hr>{{Back}}"}}}}});
    }
    const Store* store() const override { return &held; }
    // Adding a picture must never log a review, so both review paths throw and would surface as a
    // failed search.
    fsrs::FSRSCard record(const ReviewLogEntry&) override { throw std::logic_error("no reviews here"); }
    void appendAndReload(const ReviewLogEntry&) override { throw std::logic_error("no reviews here"); }
    // The failure is thrown before anything is touched, so `held` and `written` stay as they were.
    // Each line must carry a card id known to `held` and a set of fields; named fields are
    // overwritten and the others keep their value.
    void appendContentAndReload(const std::vector<ContentRecord>& records) override {
        if (failing) throw std::runtime_error("disk full");
        for (const ContentRecord& line : records) {
            BundleCard& card = held.cards.edit()[held.cardsByID.at(*line.card_id)];
            for (const auto& [name, value] : *line.fields) card.fields[name] = value;
            written.push_back(line);
        }
    }
    // Writes at once; while `holding`, the read back waits.
    QCoro::Task<void> appendContentThenRead(std::vector<ContentRecord> records) override {
        // A QCoro task runs at once up to its first real wait, so the lines are in `written`
        // before the caller gets the task back. With `holding` off there is no wait at all, and a
        // write or its failure is complete when the call returns.
        appendContentAndReload(records);
        while (holding)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    void backUpSoon() override {}
    BundleCard& card() { return held.cards.edit()[0]; }

    Store held = render_testing::storeWith({});
    std::vector<ContentRecord> written;
    bool failing = false;
    bool holding = false;
};

// Only the page id and the file address vary, for example a42.jpg for 42, so the page id is what
// tells two pictures apart in the checks.
WebCardImage picture(int64_t pageId) {
    const std::string file = "https://upload.wikimedia.org/wikipedia/commons/a/a" + std::to_string(pageId) + ".jpg";
    return {pageId, "Llama", "", file, "https://commons.wikimedia.org/wiki/File:a.jpg", "", "", ""};
}

QCoro::Task<DownloadedPicture> downloaded(WebCardImage) {
    // A real JPEG of 8 by 8 pixels, made from 8 * 8 * 3 = 192 equal bytes. It is encoded on the
    // first call and shared by the later ones.
    static const QByteArray bytes = QByteArray::fromStdString(
        *ImageCodec::jpeg(ImageCodec::Pixels{8, 8, std::string(8 * 8 * 3, '\x60')}, 0.8));
    co_return DownloadedPicture{bytes, "jpg"};
}

// A find that answers `image` after `delay`, counting the answers it gave.
AnswerImageSearch::Find after(std::chrono::milliseconds delay, std::optional<WebCardImage> image, int& answered) {
    // The delay and image are copied into the lambda, but a coroutine's captures stay in the
    // function object, which must therefore live until the task ends. `answered` is a reference
    // and must outlive it too. The count rises even when the search that asked has been cancelled,
    // so tests can wait for a late answer.
    return [=, &answered](BundleCard, std::vector<int64_t>) -> QCoro::Task<std::optional<WebCardImage>> {
        co_await QCoro::sleepFor(delay);
        ++answered;
        co_return image;
    };
}

// The page ids the service was last asked to leave out.
std::vector<int64_t> excludedAsked(const TutorStandIn& standIn) {
    // Reads the newest request, so at least one must have been received.
    const auto body = nlohmann::json::parse(standIn.received().back().body.toStdString());
    return body["exclude"].get<std::vector<int64_t>>();
}

class AnswerImageSearchTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        // The search's own find, used when none is passed in, signs its request with the
        // keychain's token. This has to follow the base set-up, which creates `service`.
        Keychain::save(Keychain::Item::bearerToken, service->standIn.acceptedToken());
    }
    void run(AnswerImageSearch::Find find = {}, AnswerImageSearch::Download download = downloaded) {
        search.start(1, recorder, [this] { ++saved; }, std::move(find), std::move(download));
        EXPECT_TRUE(search.current().busy);
        ASSERT_TRUE(waitUntil([this] { return !search.current().busy; }));
    }

    // Declared before `search` so that it is destroyed after it: the search writes through this
    // recorder.
    NoteRecorder recorder;
    AnswerImageSearch search;
    int saved = 0;
};

TEST_F(AnswerImageSearchTest, AddsTheServicesPictureToEveryCardOfTheNoteAndUndoesIt) {
    // The answer already carries picture 9, which is why the first ask leaves out 9 before
    // anything has been added here.
    const std::string credited = UserMedia::appending(picture(9).tag("vd-old.jpg"), "the llama");
    recorder.card().fields["Back"] = credited;
    service->standIn.proposeImage(picture(42));
    run();
    EXPECT_EQ(excludedAsked(service->standIn), (std::vector<int64_t>{9}));
    ASSERT_TRUE(search.current().added) << search.current().error.value_or("");
    const std::string name = search.current().added->name;
    EXPECT_TRUE(fs::is_regular_file(recorder.held.userMediaDir() / name));
    EXPECT_EQ(saved, 1);
    ASSERT_EQ(recorder.written.size(), 2u); // the deleted sibling too
    // Each line holds the Back field alone, with the new tag appended to the old value, so picture
    // 9 and the text are kept.
    for (const ContentRecord& line : recorder.written)
        EXPECT_EQ(line.fields, (FieldMap{{"Back", UserMedia::appending(picture(42).tag(name), credited)}}));

    // The same picture again is refused, and the one shown is left out of the ask.
    run();
    EXPECT_EQ(excludedAsked(service->standIn), (std::vector<int64_t>{9, 42}));
    EXPECT_EQ(search.current().error, "This image is already on the answer.");
    EXPECT_EQ(recorder.written.size(), 2u);

    recorder.failing = true;
    // The refused second run has left the first picture's undo in place. A failed undo shows its
    // error and keeps `added`, so the same undo can be tried again below; success then clears
    // both.
    search.undo(1, recorder, [this] { ++saved; });
    EXPECT_EQ(search.current().error, "disk full");
    ASSERT_TRUE(search.current().added);
    recorder.failing = false;
    search.undo(1, recorder, [this] { ++saved; });
    EXPECT_FALSE(search.current().added);
    EXPECT_FALSE(search.current().error);
    EXPECT_EQ(saved, 2);
    EXPECT_EQ(recorder.card().fields["Back"], credited);
    // Undo takes the tag out of the field but leaves the picture file in the media folder.
    EXPECT_TRUE(fs::is_regular_file(recorder.held.userMediaDir() / name));

    // The undone picture stays excluded though no field credits it any more.
    service->standIn.proposeImage(std::nullopt);
    run();
    EXPECT_EQ(excludedAsked(service->standIn), (std::vector<int64_t>{9, 42}));
}

// The lines are written at once and the collection read back after: nothing
// starts meanwhile, and a search closed then still offers its undo.
TEST_F(AnswerImageSearchTest, NothingStartsWhileAPicturesLinesAreReadBack) {
    service->standIn.proposeImage(picture(42));
    // What the button last drew from.
    std::optional<AnswerImageSearch::State> shown;
    // Copies the state at each notification. The later checks on `shown` thus prove that the
    // observer was told after the read back ended, not merely that the state changed.
    search.observe([&] { shown = search.current(); });
    recorder.holding = true;
    search.start(1, recorder, [this] { ++saved; }, {}, downloaded);
    ASSERT_TRUE(waitUntil([this] { return recorder.written.size() == 2; }));
    EXPECT_TRUE(search.current().writing);
    EXPECT_FALSE(search.current().added);
    // Cancelling cannot take back lines already written, so the search still has to finish the
    // read back, offer its undo and call the saved callback.
    search.cancel(); // the panel closed
    int answered = 0;
    // Shared by both starts that must be refused. Its counter is still 0 at the end, which shows
    // that neither of them even began to look for a picture.
    const auto findAny = after(std::chrono::milliseconds(0), picture(3), answered);
    search.start(1, recorder, [this] { ++saved; }, findAny, downloaded);
    EXPECT_FALSE(search.current().busy) << "a search started over the collection not yet read back";
    recorder.holding = false;
    ASSERT_TRUE(waitUntil([&] { return !search.current().writing; }));
    ASSERT_TRUE(search.current().added);
    EXPECT_EQ(search.current().added->image.pageId, 42);
    EXPECT_EQ(saved, 1) << "the card face is told even after the panel closed";
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->writing) << "the button was left drawing the read back";
    EXPECT_TRUE(shown->added);

    // A search whose object went (the button moved to another card) still tells the card face.
    {
        AnswerImageSearch moved;
        service->standIn.proposeImage(picture(43));
        recorder.holding = true;
        moved.start(1, recorder, [this] { ++saved; }, {}, downloaded);
        // Two lines from the first search plus two from this one. `moved` is then destroyed at the
        // end of the block while its read back is still held.
        ASSERT_TRUE(waitUntil([this] { return recorder.written.size() == 4; }));
    }
    recorder.holding = false;
    ASSERT_TRUE(waitUntil([this] { return saved == 2; }));
    service->standIn.proposeImage(picture(42));

    recorder.holding = true;
    // The undo writes its two lines at once, bringing the total to 6, but `added` stays until the
    // read back ends. Meanwhile another start or undo must do nothing, so the total remains 6.
    search.undo(1, recorder, [this] { ++saved; });
    EXPECT_EQ(recorder.written.size(), 6u);
    EXPECT_TRUE(search.current().writing);
    search.start(1, recorder, [this] { ++saved; }, findAny, downloaded);
    search.undo(1, recorder, [this] { ++saved; });
    EXPECT_FALSE(search.current().busy);
    EXPECT_EQ(recorder.written.size(), 6u);
    EXPECT_TRUE(search.current().added) << "taken away before the collection holds it";
    recorder.holding = false;
    ASSERT_TRUE(waitUntil([this] { return !search.current().writing; }));
    EXPECT_FALSE(search.current().added);
    EXPECT_FALSE(search.current().error);
    EXPECT_EQ(saved, 3);
    EXPECT_EQ(answered, 0);
}

TEST_F(AnswerImageSearchTest, FailuresShowTheirTextAndWriteNothing) {
    struct Case {
        const char* name;
        std::optional<WebCardImage> proposed;
        std::string token;
        // Changes the card between the ask and the answer; empty for cases where the card stays as
        // it was.
        std::function<void(NoteRecorder&)> meanwhile;
        AnswerImageSearch::Download download;
        std::string text;
    };
    // There is no co_await or co_return in it, so this is a plain function that throws when
    // called, not when its task is awaited.
    const auto refusing = [](WebCardImage) -> QCoro::Task<DownloadedPicture> { throw ImageError::notDownloadable(); };
    for (const Case& c : std::vector<Case>{
             {"noneFound", std::nullopt, "stand-in-token", {}, downloaded,
              "No reliable image found for this card. You can still add one in Edit card."},
             {"answerEdited", picture(42), "stand-in-token", [](NoteRecorder& r) { r.card().expected_answer = "an alpaca"; },
              downloaded, "The card changed while searching. Try again with its new answer."},
             {"cardDeleted", picture(42), "stand-in-token", [](NoteRecorder& r) { r.card().deleted = true; }, downloaded,
              "The card changed while searching. Try again with its new answer."},
             {"downloadRefused", picture(42), "stand-in-token", {}, refusing,
              "That image couldn't be downloaded. Try another image."},
             {"signedOut", picture(42), "", {}, downloaded,
              VeruduvaClient::Failure::notSignedIn().what()},
         }) {
        // Each case gets its own recorder and search, hiding the fixture's, so no error or written
        // line carries over to the next.
        NoteRecorder recorder;
        AnswerImageSearch search;
        Keychain::save(Keychain::Item::bearerToken, c.token);
        service->standIn.proposeImage(c.proposed);
        int saved = 0;
        search.start(1, recorder, [&] { ++saved; }, {}, c.download);
        // This thread's events have not run since start(), so the edit lands before the answer can
        // be handled. The search has to compare the card again before it writes.
        if (c.meanwhile) c.meanwhile(recorder); // while the request is out
        ASSERT_TRUE(waitUntil([&] { return !search.current().busy; })) << c.name;
        EXPECT_EQ(search.current().error, c.text) << c.name;
        EXPECT_TRUE(recorder.written.empty()) << c.name;
        EXPECT_FALSE(search.current().added) << c.name;
        EXPECT_EQ(saved, 0) << c.name;
        // The media folder may be missing or empty; either way a failed search leaves no picture
        // file behind.
        EXPECT_FALSE(fs::exists(recorder.held.userMediaDir()) && !fs::is_empty(recorder.held.userMediaDir())) << c.name;
    }
}

TEST_F(AnswerImageSearchTest, OnlyTheCurrentSearchCounts) {
    int answered = 0;
    search.start(1, recorder, [this] { ++saved; }, after(std::chrono::milliseconds(150), picture(1), answered),
                 downloaded);
    // A second start while one runs does nothing.
    search.start(1, recorder, [this] { ++saved; }, after(std::chrono::milliseconds(0), picture(2), answered),
                 downloaded);
    search.cancel();
    EXPECT_FALSE(search.current().busy);
    run(after(std::chrono::milliseconds(10), picture(3), answered));
    // The cancelled 150 ms find still answers, after picture 3 is in. Waiting for two answers lets
    // that late one arrive, so the checks below show that it neither replaces picture 3 nor writes
    // more lines.
    ASSERT_TRUE(waitUntil([&] { return answered == 2; }));
    ASSERT_TRUE(search.current().added);
    EXPECT_EQ(search.current().added->image.pageId, 3);
    EXPECT_EQ(recorder.written.size(), 2u);
    EXPECT_EQ(saved, 1);

    // A cancelled search that fails shows nothing either.
    search.start(1, recorder, {}, after(std::chrono::milliseconds(10), std::nullopt, answered), downloaded);
    search.cancel();
    // The third answer comes from the cancelled search. Waiting for it matters, since the missing
    // error would prove nothing while the find was still pending.
    ASSERT_TRUE(waitUntil([&] { return answered == 3; }));
    EXPECT_FALSE(search.current().error);
    EXPECT_FALSE(search.current().busy);

    // No answer-only field: nothing starts.
    recorder.held.notetypes["7"].templates[0].afmt = "{{FrontSide}}";
    search.start(1, recorder, {}, after(std::chrono::milliseconds(0), picture(4), answered), downloaded);
    EXPECT_FALSE(search.current().busy);
}

} // namespace
} // namespace vellorin::test
