// imagetest live against the loopback stand-in, which also serves the
// pictures: the downloads' road sends the picture host's addresses to it, so
// the download's own checks run unchanged and nothing leaves this machine.
#include "LiveServiceFixture.hpp"

#include "cli/selftest/ImageTestCommand.hpp"
#include "core/media/ImageCodec.hpp"
#include "live/client/Await.hpp"
#include "tests/core/store/StoreSandbox.hpp"

#include <gmock/gmock.h>

#include <sstream>

namespace vellorin::test {
namespace {

using testing_support::bundleJson;
using testing_support::cardJson;

// The picture host, as this test's stand-in serves it: the upload host's
// addresses go to the loopback service, any other host is unreachable.
struct PictureHostAtTheStandIn : ServiceTransport {
    // Must match the running service: SetUp fills it in, and a test that calls restart() sets it
    // again from service->base().
    QUrl standIn;
    QCoro::Task<ServiceResponse> send(ServiceRequest request) override {
        // The text thrown here differs from the one the case pictureFromAnotherHost expects, so
        // that case shows the download's own refusal and not merely a host that could not be
        // reached.
        if (request.url.host() != QString::fromLatin1(WebCardImage::uploadHost.data())) {
            throw TransportError("A server with the specified hostname could not be found.", 3);
        }
        QUrl local = standIn;
        local.setPath(request.url.path());
        request.url = local;
        // Held in a local of the coroutine, so the transport stays alive until the awaited send is
        // over.
        std::shared_ptr<ServiceTransport> road = ServiceTransport::shared();
        QCoro::Task<ServiceResponse> sending = road->send(std::move(request));
        co_return co_await std::move(sending);
    }
};

// A JPEG of `size` bytes: a small grey square padded after its end marker.
QByteArray pictureOf(int size) {
    // Three bytes a pixel, each 0x80, make the grey square: 8 × 8 × 3 = 192 bytes before encoding.
    QByteArray bytes = QByteArray::fromStdString(
        *ImageCodec::jpeg(ImageCodec::Pixels{8, 8, std::string(8 * 8 * 3, '\x80')}, 0.8));
    // The padding is size minus the encoded length, so a size below that length would make the
    // count negative. The expectation reports such a size as a mistake in the test.
    EXPECT_LE(bytes.size(), size);
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

// `file` goes into the address as it is, so it must already be percent-encoded. The page address
// keeps what follows the last slash: «2/2b/Jupiter_and_its_shrunken_Great_Red_Spot.jpg» gives
// «File:Jupiter_and_its_shrunken_Great_Red_Spot.jpg». Without a slash, rfind gives npos, adding 1
// wraps it to 0, and the whole name is kept.
WebCardImage record(int64_t page, const std::string& file, const std::string& title) {
    return {page,
            title,
            "",
            "https://upload.wikimedia.org/wikipedia/commons/" + file,
            "https://commons.wikimedia.org/wiki/File:" + file.substr(file.rfind('/') + 1),
            "",
            "CC BY-SA 4.0",
            ""};
}

struct ImageTest : LiveServiceTest {
    std::unique_ptr<SyncManager> sync;
    std::shared_ptr<PictureHostAtTheStandIn> pictures = std::make_shared<PictureHostAtTheStandIn>();
    // In the order of the command's three questions. The replies are handed out by position, so
    // reordering these would pair a question with another question's picture.
    const std::vector<WebCardImage> records = {
        record(101, "1/15/JEAN_LOUIS_TH%C3%89ODORE_G%C3%89RICAULT_-_La_Balsa_de_la_Medusa.jpg",
               "Le Radeau de la Méduse"),
        record(202, "b/b2/Cathedrale_Saint-Front.jpg", "Cathédrale Saint-Front de Périgueux"),
        record(303, "2/2b/Jupiter_and_its_shrunken_Great_Red_Spot.jpg", "Jupiter"),
    };

    // The base class goes first, because the lines after it already read the service's address and
    // the support folder.
    void SetUp() override {
        LiveServiceTest::SetUp();
        pictures->standIn = service->base();
        sync = std::make_unique<SyncManager>(
            SyncConfig::inSupportFolder(support(), folder.path() / "shared",
                                        DeviceIdentity{"DEVICE-A", "test computer"}),
            SyncServices{nullptr, nullptr, [](const std::string&) {},
                         [] { return std::optional<fs::path>(); }});
    }
    // The cards get the ids 1 to `cards`. With 0 the bundle is still written, holding an empty
    // list, which is how the case emptyCollection differs from a missing file.
    void writeCollection(int cards) {
        nlohmann::json list = nlohmann::json::array();
        for (int i = 1; i <= cards; ++i)
            list.push_back(cardJson(i, "Learner's deck"));
        writeFileAtomically(support() / "data" / "bundle.json", bundleJson(list).dump());
    }
    // The service proposes each record in turn and serves its picture.
    void serve(const std::vector<WebCardImage>& proposed, const std::vector<int>& sizes) {
        // The two lists run in parallel, so `sizes` needs at least as many entries as `proposed`;
        // nothing checks it here.
        for (size_t i = 0; i < proposed.size(); ++i) {
            // All proposals are scripted under one path, so the order of these calls decides which
            // question gets which record.
            service->standIn.script("/v1/tutor/image",
                                    jsonReply({{"image", nlohmann::json::parse(proposed[i].json())}}));
            // QUrl::path() gives the decoded path, with É for %C3%89. The picture host reads the
            // request's path the same way, so the two agree for the accented file name.
            const QString path = QUrl(QString::fromStdString(proposed[i].imageURL)).path();
            service->standIn.script(path,
                                    {200, pictureOf(sizes[i]), {{"Content-Type", "image/jpeg"}}, {}, false});
        }
    }
    // Calls the command's function directly, which lets the test pass in its own picture
    // transport. A thrown failure becomes an error line and status 1, while `out` keeps what was
    // printed before the throw.
    Outcome imageTest() {
        std::ostringstream out, err;
        int status = 0;
        try {
            blockingWait(CLI::imageSearchLive(out, *sync, pictures));
        } catch (const std::exception& failure) {
            err << "error: " << failure.what() << '\n';
            status = 1;
        }
        Outcome outcome{status, out.str(), err.str()};
        // Checked here rather than in one test, so that runs ending in a failure are searched for
        // the token too, in both streams and in the files under the support folder.
        EXPECT_EQ(outcome.out.find(token), std::string::npos);
        EXPECT_EQ(outcome.err.find(token), std::string::npos);
        for (const auto& file : filesHolding(support(), token))
            EXPECT_EQ(fs::path(file), tokenFile());
        return outcome;
    }
    std::vector<std::string> imageRequests() const {
        std::vector<std::string> bodies;
        for (const auto& request : service->standIn.received()) {
            if (request.url.path() == "/v1/tutor/image") bodies.push_back(request.body.toStdString());
        }
        return bodies;
    }
};

TEST_F(ImageTest, ThreePicturesArriveAndNothingIsWritten) {
    writeCollection(2);
    // Taken after the collection is written and before the run, so that a rewrite of the bundle by
    // the command shows even if the contents came out the same.
    const auto bundleBefore = fs::last_write_time(support() / "data" / "bundle.json");
    // 1001 bytes is the smallest picture that passes; the case pictureOf1000Bytes in the next test
    // is refused with one byte less.
    serve(records, {4096, 1001, 20000});
    const Outcome outcome = imageTest();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(
        outcome.out,
        "  ✓ Qui a peint Le Radeau de la Méduse ? → Le Radeau de la Méduse (4096 bytes)\n"
        "    "
        "https://commons.wikimedia.org/wiki/File:JEAN_LOUIS_TH%C3%89ODORE_G%C3%89RICAULT_-_La_Balsa_de_la_"
        "Medusa.jpg\n"
        "  ✓ Quel monument de Périgueux possède cinq coupoles ? → Cathédrale Saint-Front de Périgueux (1001 "
        "bytes)\n"
        "    https://commons.wikimedia.org/wiki/File:Cathedrale_Saint-Front.jpg\n"
        "  ✓ What is the largest planet in the Solar System? → Jupiter (20000 bytes)\n"
        "    https://commons.wikimedia.org/wiki/File:Jupiter_and_its_shrunken_Great_Red_Spot.jpg\n"
        "image search live checks passed — no collection writes\n");
    // The count is asserted first because the lines below index into the list, up to asked[2].
    const auto asked = imageRequests();
    ASSERT_EQ(asked.size(), 3u);
    const nlohmann::json first = nlohmann::json::parse(asked[0]);
    EXPECT_EQ(first["front"], "Qui a peint Le Radeau de la Méduse ?");
    EXPECT_EQ(first["back"], "Théodore Géricault, 1819");
    EXPECT_EQ(first["deck"], "Image self-test");
    EXPECT_EQ(first["exclude"], nlohmann::json::array());
    // The language stays «en» although this question is in French, so it does not follow the
    // card's text.
    EXPECT_EQ(first["language"], "en");
    EXPECT_EQ(nlohmann::json::parse(asked[2])["back"], "Jupiter");
    EXPECT_EQ(fs::last_write_time(support() / "data" / "bundle.json"), bundleBefore);
    EXPECT_FALSE(fs::exists(support() / "content.jsonl"));
    EXPECT_FALSE(fs::exists(support() / "review_log.jsonl"));
}

TEST_F(ImageTest, TheFirstFailureEndsTheRunAndEarlierLinesStay) {
    // The path is that of a good record and only the host differs, so the host alone can be the
    // reason for the refusal.
    WebCardImage elsewhere = records[1];
    elsewhere.imageURL = "https://pictures.example.org/wikipedia/commons/b/b2/Cathedrale_Saint-Front.jpg";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        size_t linesBefore;
        std::string error;
    };
    // A picture that passes prints two lines, and linesBefore follows from that: 2 when the second
    // picture fails, 6 when all three pass and the keychain check fails after them. A failure at
    // the first picture or before it leaves 0.
    const std::vector<Case> cases = {
        {"emptyCollection", [this] { writeCollection(0); }, 0,
         "error: FAILED: no card shape for image check\n"},
        {"nothingFound",
         [this] {
             writeCollection(1);
             service->standIn.script("/v1/tutor/image", jsonReply({{"image", nullptr}}));
         },
         0, "error: FAILED: no image found for Qui a peint Le Radeau de la Méduse ?\n"},
        {"pictureOf1000Bytes",
         [this] {
             writeCollection(1);
             serve({records[0]}, {1000});
         },
         0, "error: FAILED: image download was empty\n"},
        {"pictureFromAnotherHost",
         [this, elsewhere] {
             writeCollection(1);
             serve({records[0], elsewhere}, {2000, 2000});
         },
         2, "error: The image source could not be verified.\n"},
        {"pictureNotThere",
         [this] {
             writeCollection(1);
             service->standIn.script("/v1/tutor/image",
                                     jsonReply({{"image", nlohmann::json::parse(records[0].json())}}));
         },
         0, "error: That image couldn't be downloaded. Try another image.\n"},
        {"serviceRefuses",
         [this] {
             writeCollection(1);
             service->standIn.script("/v1/tutor/image",
                                     TutorStandIn::refusal(429, "rate_limited", "Too many pictures today."));
         },
         0, "error: Too many pictures today.\n"},
        {"noToken",
         [this] {
             writeCollection(1);
             fs::remove(tokenFile());
         },
         0, "error: This device isn't set up for the voice tutor yet. It has no token: put the service's token alone "
            "on the one line of @/credentials/veruduva-bearer-token.txt, readable by you only (chmod 600).\n"},
        {"keychainRewritten",
         [this] {
             writeCollection(1);
             serve(records, {2000, 2000, 2000});
             service->standIn.onRequest = [this](const ServiceRequest&) { touchToken(); };
         },
         6, "error: FAILED: image check changed the keychain\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        pictures->standIn = service->base();
        c.prepare();
        const Outcome outcome = imageTest();
        EXPECT_EQ(outcome.status, 1);
        std::string error = c.error;
        // The support folder's path is known only at run time, so the expected text marks its
        // place with @.
        if (auto at = error.find('@'); at != std::string::npos) error.replace(at, 1, support().string());
        EXPECT_EQ(outcome.err, error);
        EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), ptrdiff_t(c.linesBefore))
            << outcome.out;
        EXPECT_EQ(outcome.out.find("checks passed"), std::string::npos);
        // An empty collection must be noticed before the service is asked for anything.
        if (std::string_view(c.name) == "emptyCollection") EXPECT_TRUE(imageRequests().empty());
    }
}

TEST_F(ImageTest, TheCommandWordTakesOnlyLive) {
    // No word, a word in the wrong case and one word too many are all refused; «Live» is not
    // «live».
    for (const CLI::Words& words :
         {CLI::Words{"imagetest"}, CLI::Words{"imagetest", "Live"}, CLI::Words{"imagetest", "live", "now"}}) {
        const Outcome outcome = runMain(words);
        EXPECT_EQ(outcome.status, 64);
        std::string named;
        // Joins the words after the command with single spaces. With «imagetest» alone nothing is
        // joined, and the message keeps its space before the closing mark: «imagetest ».
        for (size_t i = 1; i < words.size(); ++i)
            named += (i > 1 ? " " : "") + words[i];
        EXPECT_EQ(outcome.err, "error: unknown command «imagetest " + named + "»\n");
    }
    // Bad words must be refused before any request is sent.
    EXPECT_TRUE(service->standIn.received().empty());
}

} // namespace
} // namespace vellorin::test
