// The memory-hook coach with its writer replaced: one request at a time, the
// refusals of cards the teacher cannot work from, an empty reply, a stored
// hook, and a failure that belongs to one card until it is forgotten.
#include "ClientFixture.hpp"
#include "core/media/ImageCodec.hpp"
#include "live/client/MnemonicCoach.hpp"
#include "tests/core/content/RenderStoreSupport.hpp"

#include <QImage>
#include <qcoro/qcorotimer.h>

namespace vellorin::test {
namespace {

namespace fs = std::filesystem;
using Kind = MnemonicCoach::Status::Kind;

// Runs the coach without a network: the writer is a lambda that notes its input in told and gives
// a fixed reply. The teacher language is process-wide state and the asserted texts depend on it,
// so the constructor pins it to English and the destructor lifts the override again for the tests
// that follow.
struct MnemonicCoachTest : ::testing::Test {
    MnemonicCoachTest() {
        application();
        TeacherLanguage::setOverride(TeacherLanguage::en);
        fs::create_directories(folder.path() / "media");
    }
    ~MnemonicCoachTest() override { TeacherLanguage::setOverride(std::nullopt); }

    // The file does not exist yet; the tests read it back with MnemonicStore::decode to see what
    // reached the disk and not just the coach's memory.
    MnemonicStore emptyHooks() const {
        MnemonicStore hooks;
        hooks.url = folder.path() / "mnemonics.jsonl";
        return hooks;
    }
    // A coach whose writer records what it was told and answers `reply` after a short wait.
    std::unique_ptr<MnemonicCoach> coach(std::string reply) {
        // The captured reply is read after the sleep, and captures live in the lambda object, not
        // in the coroutine's frame. The object this was called on must therefore stay alive until
        // the coroutine ends.
        auto writer = [this, reply](MnemonicContext context) -> QCoro::Task<std::string> {
            // Noted before the wait and before a possible throw, so told counts the calls that
            // failed as well.
            told.push_back(context);
            // The pause leaves a time in which the coach is busy, which the first test needs to
            // try a second ask.
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            if (reply == "throw") throw std::runtime_error("socket closed");
            co_return reply;
        };
        auto imageFile = [](const std::string& name, const Store& store) { return store.mediaURL(name); };
        auto made = std::make_unique<MnemonicCoach>(imageFile, emptyHooks(), writer);
        made->setWrote([this] { ++wrote; });
        return made;
    }
    Store storeOf(std::vector<BundleCard> cards) const {
        return render_testing::storeWith(std::move(cards), {}, folder.path() / "media");
    }
    // The question and the Front field are set apart, so a card can have no question text while
    // its field still holds a picture or sound tag.
    static BundleCard card(int64_t cid, std::string question, std::string field = {}) {
        BundleCard made = render_testing::cardIn("Zoo", std::move(question), "the llama", cid);
        made.notetype = "Basic";
        made.fields = {{"Front", field}, {"Back", "the llama"}};
        return made;
    }

    TemporaryFolder folder;
    std::vector<MnemonicContext> told;
    int wrote = 0;
};

// Follows one hook from the ask to the file: the reply loses its outer spaces and line break,
// keeps its asterisks, becomes active under card id 1, and is written as one record. A further ask
// then has to hand that hook to the writer as one to avoid.
TEST_F(MnemonicCoachTest, AStoredHookBecomesTheCardsActiveOneAndTheCoachIsFreeAgain) {
    auto coach = this->coach("  A llama *spits* like a lama.\n");
    const BundleCard llama = card(1, "Which animal spits?", "Which animal spits?");
    const Store store = storeOf({llama});
    coach->ask(llama, store, false);
    EXPECT_EQ(coach->status().kind, Kind::writing);
    // While busy, working() gives the id of the card being written for, here 1; once idle it is
    // empty.
    EXPECT_EQ(coach->working(), 1);
    // A second ask, for another card and for a new angle alike, starts nothing.
    coach->ask(card(2, "Other?"), store, true);
    EXPECT_EQ(coach->working(), 1);
    ASSERT_TRUE(waitUntil([&] { return !coach->running(); }));

    // Checked after the run has ended, so a second ask that had merely been queued would show up
    // here as a second call.
    EXPECT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].avoid.empty());
    EXPECT_EQ(told[0].language, "en");
    EXPECT_EQ(coach->status().kind, Kind::idle);
    EXPECT_FALSE(coach->working());
    EXPECT_EQ(coach->hooks().active.at(1), "A llama *spits* like a lama.");
    EXPECT_EQ(wrote, 1);
    const auto records = MnemonicStore::decode(folder.path() / "mnemonics.jsonl");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].model, "veruduva");

    // Another angle avoids every hook written for the card.
    coach->ask(llama, store, true);
    ASSERT_TRUE(waitUntil([&] { return !coach->running(); }));
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1].avoid, std::vector<std::string>{"A llama *spits* like a lama."});
}

// Tries the four kinds of card that have no question text. Three are refused with their own
// message and the writer is not called; the card whose only picture is on disk goes through with
// the picture's bytes.
TEST_F(MnemonicCoachTest, CardsWithoutQuestionTextAreRefusedUnlessTheirPictureIsHere) {
    // A real encoded file is needed, because the last case expects actual image data in the
    // context.
    QImage pixels(16, 16, QImage::Format_RGB32);
    pixels.fill(Qt::darkGreen);
    ASSERT_TRUE(pixels.save(QString::fromStdString((folder.path() / "media" / "here.png").string())));
    struct Case {
        const char* field;
        const char* refusal; // none: sent with the picture
    };
    // The first case names two pictures, one of them present: a single missing picture is enough
    // for a refusal.
    const Case cases[] = {
        {"<img src=\"missing.png\"><img src=\"here.png\">",
         "That card's picture hasn't reached this device yet — try again once it has downloaded."},
        {"[sound:moo.mp3]", "That card asks with a sound clip, which the teacher can't listen to."},
        {"", "That card has no question text for the teacher to work from."},
        {"<img src=\"here.png\">", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // The four rounds share the fixture's list, so a call left from an earlier round would
        // spoil the counts below.
        told.clear();
        auto coach = this->coach("A hook.");
        const BundleCard silent = card(3, "", c.field);
        const Store store = storeOf({silent});
        coach->ask(silent, store, false);
        ASSERT_TRUE(waitUntil([&] { return !coach->running(); }));
        if (c.refusal) {
            EXPECT_TRUE(told.empty()) << "the service must not be asked";
            EXPECT_EQ(coach->error(silent), std::optional<std::string>(c.refusal));
        } else {
            ASSERT_EQ(told.size(), 1u);
            EXPECT_TRUE(told[0].image && !told[0].image->empty());
            EXPECT_EQ(coach->status().kind, Kind::idle);
        }
    }
}

// Runs two kinds of failure in two languages, four rounds in all. A reply of nothing but white
// space counts as empty, and the text of a thrown exception is appended to the message. The
// failure shows for the card that was asked about, not for another, and forget() clears it and
// brings the coach back to idle.
TEST_F(MnemonicCoachTest, AFailureBelongsToItsCardUntilForgotten) {
    struct Case {
        const char* reply;
        const char* english;
        const char* french;
    };
    const Case cases[] = {
        {" \n ", "The teacher came back with nothing — try again.", "Le professeur n’a rien renvoyé — réessaie."},
        {"throw", "Couldn't reach the teacher: socket closed",
         "Impossible de joindre le professeur\u00a0: socket closed"},
    };
    for (const Case& c : cases)
        for (const bool english : {true, false}) {
            SCOPED_TRACE(std::string(c.reply) + (english ? " en" : " fr"));
            // Set before the coach is made and left in place until the texts are compared, so the
            // message has the same language throughout the round.
            TeacherLanguage::setOverride(english ? TeacherLanguage::en : TeacherLanguage::fr);
            auto coach = this->coach(c.reply);
            const BundleCard asked = card(4, "Which animal spits?");
            const Store store = storeOf({asked});
            coach->ask(asked, store, false);
            ASSERT_TRUE(waitUntil([&] { return !coach->running(); }));
            EXPECT_EQ(coach->status().kind, Kind::failed);
            EXPECT_EQ(coach->error(asked), std::optional<std::string>(english ? c.english : c.french));
            EXPECT_FALSE(coach->error(card(5, "Other?")));
            EXPECT_TRUE(coach->hooks().active.empty());
            // The counter is not reset between rounds, so zero here also covers the rounds before.
            EXPECT_EQ(wrote, 0);
            coach->forget();
            EXPECT_FALSE(coach->error(asked));
            EXPECT_EQ(coach->status().kind, Kind::idle);
        }
}

// The coach as the application makes it, talking to the loopback stand-in of the service.
struct MnemonicCoachServiceTest : ClientTest {
    // Prepares the token file and the folders before the coach exists. No writer is passed, unlike
    // in MnemonicCoachTest::coach, so the coach goes through its own client to the service that
    // the base fixture starts; the base SetUp therefore comes first.
    void SetUp() override {
        ClientTest::SetUp();
        const fs::path credentials = folder.path() / "home" / "credentials";
        fs::create_directories(credentials);
        writeFileAtomically(credentials / "veruduva-bearer-token.txt", "stand-in-token\n");
        // Limits the token file to its owner, as a credential would be kept.
        fs::permissions(credentials / "veruduva-bearer-token.txt", fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directories(folder.path() / "media");
        MnemonicStore hooks;
        hooks.url = folder.path() / "mnemonics.jsonl";
        coach = std::make_unique<MnemonicCoach>(
            [](const std::string& name, const Store& store) { return store.mediaURL(name); }, hooks);
    }
    // A failed ASSERT here leaves only this helper, not the calling test, which goes on to its own
    // checks.
    void askAndWait(const BundleCard& card, const Store& store) {
        coach->ask(card, store, false);
        ASSERT_TRUE(waitUntil([&] { return !coach->running(); }));
    }
    // Counts by path, so other requests the client may send do not disturb the number. It reads
    // from the running service and cannot be called once the test has reset it.
    int mnemonicRequests() const {
        return static_cast<int>(std::count_if(service->standIn.received().begin(), service->standIn.received().end(),
                                              [](const ServiceRequest& request) {
                                                  return request.url.path() == QLatin1String("/v1/tutor/mnemonic");
                                              }));
    }
    std::unique_ptr<MnemonicCoach> coach;
};

// Takes one coach through success, refusal and an unreachable service. The order matters: the
// first step stores the hook that the last must leave alone, and the service is destroyed at the
// end because the request counts are read from it.
TEST_F(MnemonicCoachServiceTest, AHookIsWrittenRefusedOrReportedWhenTheServiceIsDown) {
    BundleCard llama = render_testing::cardIn("Zoo", "Which animal spits?", "the llama", 1);
    llama.notetype = "Basic";
    llama.fields = {{"Front", "Which animal spits?"}, {"Back", "the llama"}};
    BundleCard silent = render_testing::cardIn("Zoo", "", "", 2);
    silent.notetype = "Basic";
    silent.fields = {{"Front", ""}, {"Back", ""}};
    const Store store = render_testing::storeWith({llama, silent}, {}, folder.path() / "media");

    // Written: the stand-in's hook is stored as the card's, once.
    askAndWait(llama, store);
    EXPECT_EQ(coach->status().kind, Kind::idle);
    ASSERT_TRUE(coach->hooks().active.contains(1));
    EXPECT_FALSE(coach->hooks().active.at(1).empty());
    EXPECT_EQ(MnemonicStore::decode(folder.path() / "mnemonics.jsonl").size(), 1u);
    EXPECT_EQ(mnemonicRequests(), 1);

    // Refused: a card with nothing to work from never reaches the service.
    askAndWait(silent, store);
    EXPECT_EQ(coach->error(silent), "That card has no question text for the teacher to work from.");
    EXPECT_EQ(mnemonicRequests(), 1);

    // The service down: the client's own words, the card's hook kept, nothing written.
    service.reset();
    // Asks for a new angle on a card that already has a hook, so a failed run has something it
    // could damage: history and file must both still hold one entry.
    coach->ask(llama, store, true);
    ASSERT_TRUE(waitUntil([&] { return !coach->running(); }));
    EXPECT_EQ(coach->status().kind, Kind::failed);
    ASSERT_TRUE(coach->error(llama));
    EXPECT_FALSE(coach->error(llama)->empty());
    // The refusal seen earlier for the silent card is gone, replaced by the failure for this one.
    EXPECT_FALSE(coach->error(silent));
    EXPECT_EQ(coach->hooks().history.at(1).size(), 1u);
    EXPECT_EQ(MnemonicStore::decode(folder.path() / "mnemonics.jsonl").size(), 1u);
}

} // namespace
} // namespace vellorin::test
