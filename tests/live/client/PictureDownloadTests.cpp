/*
 * Checks the picture download without a network, by giving it a transport that answers from a
 * table of addresses. A test fills the table, runs the download, and compares the result or the
 * error text along with the list of addresses asked for. That list matters as much as the text,
 * since it shows whether a redirect was followed or refused before a request was made.
 */
#include "ClientFixture.hpp"
#include "core/media/ImageCodec.hpp"
#include "core/media/ImageError.hpp"
#include "live/client/PictureDownload.hpp"

namespace vellorin::test {
namespace {

// Serves fixed replies by address and remembers what was asked.
struct PictureHosts : ServiceTransport {
    std::map<QString, ServiceResponse> replies;
    std::vector<QString> asked;
    // Stands in for a real transport, including its size limit: a body longer than the request
    // allows is cut to that length and flagged with overCap. An address missing from the table
    // gives a 404.
    QCoro::Task<ServiceResponse> send(ServiceRequest request) override {
        asked.push_back(request.url.toString());
        EXPECT_EQ(request.header("User-Agent").value_or(""), "Veruduva/1.0 (https://veruduva.app)");
        EXPECT_EQ(request.timeout, std::chrono::seconds(25));
        ServiceResponse reply = replies.count(asked.back()) ? replies[asked.back()] : ServiceResponse{404, {}, {}, false};
        if (reply.body.size() > request.maxBodyBytes) {
            reply.body.truncate(request.maxBodyBytes);
            reply.overCap = true;
        }
        co_return reply;
    }
};

const QString first = "https://upload.wikimedia.org/wikipedia/commons/a/a.jpg";
const QString second = "https://upload.wikimedia.org/wikipedia/commons/thumb/b/b.png";

WebCardImage record() {
    return {42, "Llama", "", first.toStdString(), "https://commons.wikimedia.org/wiki/File:a.jpg", "", "", ""};
}

// Encoded once and kept, so the bytes served and the bytes expected are the same. The 8 by 8
// pixels take three bytes each.
QByteArray picture() {
    static const QByteArray bytes = QByteArray::fromStdString(
        *ImageCodec::jpeg(ImageCodec::Pixels{8, 8, std::string(8 * 8 * 3, '\x40')}, 0.8));
    return bytes;
}

ServiceResponse ok(QByteArray type, QByteArray body = picture()) {
    return {200, {{"Content-Type", type}}, body, false};
}

// Gives the error text, or "downloaded" on success, which matches no expected refusal. The
// transport lives on the caller's stack, so the shared pointer gets a deleter that does nothing.
std::string refusal(PictureHosts& hosts, WebCardImage image = record()) {
    try {
        await(downloadPicture(image, std::shared_ptr<ServiceTransport>(&hosts, [](auto*) {})));
    } catch (const ImageError& error) {
        return error.what();
    }
    return "downloaded";
}

// The relative Location is resolved against the first address and gives the second. The bytes are
// a JPEG, yet the extension is png: it follows the declared type, with the charset parameter
// ignored.
TEST_F(ClientTest, PictureDownloadFollowsCheckedRedirectsAndTakesTheTypesExtension) {
    PictureHosts hosts;
    hosts.replies[first] = {302, {{"Location", "/wikipedia/commons/thumb/b/b.png"}}, {}, false};
    hosts.replies[second] = ok("image/png; charset=binary");
    const auto got = await(downloadPicture(record(), std::shared_ptr<ServiceTransport>(&hosts, [](auto*) {})));
    EXPECT_EQ(got.extension, "png");
    EXPECT_EQ(got.bytes, picture());
    EXPECT_EQ(hosts.asked, (std::vector<QString>{first, second}));
}

TEST_F(ClientTest, PictureDownloadRefusals) {
    const std::string notDownloadable = "That image couldn't be downloaded. Try another image.";
    struct Case {
        const char* name;
        ServiceResponse reply;
        std::string text;
    };
    // One byte over the limit, sent without an announced length, so the transport's cut reveals
    // it. The case with a Content-Length of 12582913, one more than 12 MiB, has an empty body and
    // is refused on the header alone.
    QByteArray big(int(maxPictureBytes) + 1, 'x');
    for (const Case& c : std::vector<Case>{
             {"offHostRedirect", {301, {{"Location", "https://example.org/wikipedia/commons/a.jpg"}}, {}, false}, notDownloadable},
             {"gif", ok("image/gif"), notDownloadable},
             {"noType", {200, {}, picture(), false}, notDownloadable},
             {"notFound", {404, {{"Content-Type", "image/jpeg"}}, picture(), false}, notDownloadable},
             {"announcedTooLong", {200, {{"Content-Type", "image/jpeg"}, {"Content-Length", "12582913"}}, {}, false}, notDownloadable},
             {"streamedTooLong", ok("image/jpeg", big), "That image is too large. Try another image."},
             {"notAPicture", ok("image/jpeg", "hello"), "That file isn't a readable image. Try another image."},
         }) {
        PictureHosts hosts;
        hosts.replies[first] = c.reply;
        EXPECT_EQ(refusal(hosts), c.text) << c.name;
        EXPECT_EQ(hosts.asked.size(), 1u) << c.name; // an off-host hop is never taken
    }

    PictureHosts loop;
    loop.replies[first] = {302, {{"Location", first.toUtf8()}}, {}, false};
    EXPECT_EQ(refusal(loop), notDownloadable);
    // A redirect to itself ends after the first request and five more.
    EXPECT_EQ(loop.asked.size(), 6u);

    PictureHosts none;
    WebCardImage unusable = record();
    // Plain http is refused before a request is made.
    unusable.imageURL = "http://upload.wikimedia.org/wikipedia/commons/a/a.jpg";
    EXPECT_EQ(refusal(none, unusable), "The image source could not be verified.");
    EXPECT_TRUE(none.asked.empty());
}

} // namespace
} // namespace vellorin::test
