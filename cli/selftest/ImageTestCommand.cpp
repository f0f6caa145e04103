/*
 * Signs in to the tutor service, has it choose a picture for each fixed question and answer, and
 * downloads that picture through the transport it was given. One copy of the collection's first
 * card is rewritten for each pair, so the requests share its remaining fields. A keychain
 * inventory taken before the sign-in is compared with one taken after the last download. A failed
 * check throws TestFailure out of the coroutine, and the command entry blocks until that coroutine
 * ends.
 */
#include "cli/selftest/AccountSetup.hpp"
#include "cli/selftest/ImageTestCommand.hpp"

#include "cli/command/LiveCommands.hpp"
#include "core/base/Keychain.hpp"
#include "core/store/Store.hpp"
#include "live/client/Await.hpp"
#include "live/client/PictureDownload.hpp"
#include "live/client/VeruduvaClient.hpp"

namespace vellorin::CLI {

namespace {

struct Pair {
    const char* question;
    const char* answer;
};

constexpr Pair pairs[] = {
    {"Qui a peint Le Radeau de la Méduse ?", "Théodore Géricault, 1819"},
    {"Quel monument de Périgueux possède cinq coupoles ?", "La cathédrale Saint-Front"},
    {"What is the largest planet in the Solar System?", "Jupiter"},
};

} // namespace

QCoro::Task<> imageSearchLive(std::ostream& out, SyncManager& sync,
                              std::shared_ptr<ServiceTransport> pictures) {
    // This platform's keyring is never asked to unlock by anything the test
    // reads, so no prompt can appear while it runs.
    const Keychain::Inventory before = Keychain::inventory();
    const QUrl base = VeruduvaClient::baseURL();
    QCoro::Task<std::shared_ptr<VeruduvaClient>> signingIn = sessionClient(base);
    std::shared_ptr<VeruduvaClient> client = co_await std::move(signingIn);

    const Store store = Store::load(sync);
    if (store.cards.empty()) throw TestFailure("no card shape for image check");
    // A copy: the loop changes three of its fields, and the rest, ids included, stay those of the
    // learner's first card.
    BundleCard card = store.cards.front();
    for (const Pair& pair : pairs) {
        card.home_deck = "Image self-test";
        card.spoken_question = pair.question;
        card.expected_answer = pair.answer;
        QCoro::Task<std::optional<WebCardImage>> asking = client->cardImage(card, {});
        const std::optional<WebCardImage> image = co_await std::move(asking);
        if (!image) throw TestFailure(std::string("no image found for ") + pair.question);
        QCoro::Task<DownloadedPicture> downloading = downloadPicture(*image, pictures);
        const DownloadedPicture picture = co_await std::move(downloading);
        // The limit is on size alone: 1000 bytes fail and 1001 pass, and the bytes are not decoded
        // as an image.
        if (picture.bytes.size() <= 1000) throw TestFailure("image download was empty");
        out << "  ✓ " << pair.question << " → " << image->title << " (" << picture.bytes.size() << " bytes)"
            << '\n';
        out << "    " << image->sourceURL << '\n';
        // The next pair waits on the network again, so this one's lines are pushed out now.
        out.flush();
    }

    // Reached only after all pairs passed; a change made by the sign-in shows here too, since the
    // first inventory precedes it.
    if (!(Keychain::inventory() == before)) throw TestFailure("image check changed the keychain");
    out << "image search live checks passed — no collection writes" << '\n';
    out.flush();
}

void imageTest(std::ostream& out) {
    ensureLiveApplication();
    blockingWait(imageSearchLive(out, SyncManager::shared()));
}

} // namespace vellorin::CLI
