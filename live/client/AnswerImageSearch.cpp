/*
 * Finds a picture for a card, downloads it, writes it into the collection and can take it out
 * again. A search runs as a chain of coroutines that share one state object with the views: find,
 * download, then a write followed by a read back. After each of the first two waits the search
 * compares its own generation with the current one and gives up silently when they differ. From
 * the write on, `writing` blocks both a new search and an undo until the collection is read back.
 */
#include "live/client/AnswerImageSearch.hpp"

#include "core/store/AnswerImage.hpp"
#include "core/media/ImageError.hpp"
#include "core/media/UserMedia.hpp"
#include "core/content/Authoring.hpp"
#include "live/client/VeruduvaClient.hpp"

#include <set>
#include <stdexcept>

namespace vellorin {

namespace {

// Does nothing until a callback has been set through observe.
void tell(const AnswerImageSearch::State& state) {
    if (state.changed) state.changed();
}

QCoro::Task<std::optional<WebCardImage>> serviceFind(BundleCard card, std::vector<int64_t> excluded) {
    // This local keeps the client alive in the coroutine's frame until the reply has arrived.
    std::shared_ptr<VeruduvaClient> client = AIProvisioning::client();
    co_return co_await client->cardImage(std::move(card), std::move(excluded));
}

QCoro::Task<DownloadedPicture> checkedDownload(WebCardImage image) {
    co_return co_await downloadPicture(std::move(image));
}

// Stores the picture and writes its lines at once; the task ends once the
// collection read back holds them. Throws what fails.
QCoro::Task<> save(BundleCard card, WebCardImage image, DownloadedPicture picture, ReviewRecorder& model,
                   std::shared_ptr<AnswerImageSearch::State> state) {
    // The card is looked up again because the collection may have changed during the search and
    // download. A picture chosen for the old question or answer must not land on a card that now
    // reads differently or is deleted.
    const Store* store = model.store();
    const BundleCard* now = store ? store->card(card.cid) : nullptr;
    if (!now || now->deleted || now->spoken_question != card.spoken_question ||
        now->expected_answer != card.expected_answer)
        throw ImageError::cardChanged();
    const auto normalised = UserMedia::normalise(std::string_view(picture.bytes.constData(), size_t(picture.bytes.size())),
                                                 picture.extension);
    // The name attach returns goes both into the card's records and into `added`, where undo finds
    // it to build the removal lines.
    const std::string name = UserMedia::attach(normalised.data, normalised.ext, store->userMediaDir(),
                                               Authoring::nowSeconds());
    std::vector<ContentRecord> records = AnswerImage::records(card.cid, image, name, *store);
    // Set before the write starts and cleared before a failure is rethrown. If it stayed set,
    // start and undo would return without doing anything from then on.
    state->writing = true;
    auto writing = failureOf([&model, lines = std::move(records)]() mutable {
        return model.appendContentThenRead(std::move(lines));
    });
    const std::optional<std::string> failure = co_await writing;
    state->writing = false;
    if (failure) throw std::runtime_error(*failure);
    // In the card whatever happened meanwhile, so its undo is offered.
    state->added = AnswerImageSearch::Added{image, name};
    // Undo does not take this id out again, so a picture the user removed is not offered by a
    // later search.
    state->excluded.push_back(image.pageId);
}

QCoro::Task<> search(std::shared_ptr<AnswerImageSearch::State> state, int64_t generation, BundleCard card,
                     std::vector<int64_t> excluded, ReviewRecorder* model, std::function<void()> onSaved,
                     AnswerImageSearch::Find find, AnswerImageSearch::Download download) {
    try {
        QCoro::Task<std::optional<WebCardImage>> finding = find(card, std::move(excluded));
        std::optional<WebCardImage> image = co_await std::move(finding);
        // With generation 1 running, a cancel makes it 2, so this search resumes, sees 1 against 2
        // and leaves. It leaves `busy` alone, since cancel has cleared it or a newer start has set
        // it for itself.
        if (state->generation != generation) co_return; // cancelled or overtaken
        if (!image) throw ImageError::noneFound();
        QCoro::Task<DownloadedPicture> downloading = download(*image);
        DownloadedPicture picture = co_await std::move(downloading);
        // The last point where a cancel still prevents the write.
        if (state->generation != generation) co_return;
        auto saving = save(card, *image, std::move(picture), *model, state);
        co_await saving;
    } catch (const std::exception& error) {
        // An overtaken search must not put its error, or a cleared `busy`, over the state of the
        // newer one.
        if (state->generation != generation) co_return;
        state->error = error.what();
        state->busy = false;
        tell(*state);
        co_return;
    }
    // Cancelled while the lines were read back: the picture is in the card all the same, its undo offered.
    if (state->generation == generation) state->busy = false;
    tell(*state);
    if (onSaved) onSaved();
}

QCoro::Task<> remove(std::shared_ptr<AnswerImageSearch::State> state, std::vector<ContentRecord> lines,
                     ReviewRecorder* model, std::function<void()> onSaved) {
    // Takes no generation, so a cancel does not affect a removal under way.
    state->writing = true;
    auto writing = failureOf([model, lines = std::move(lines)]() mutable {
        return model->appendContentThenRead(std::move(lines));
    });
    const std::optional<std::string> failure = co_await writing;
    state->writing = false;
    // A success also clears an older error. On failure `added` stays, so the undo can be tried
    // again.
    state->error = failure;
    if (!failure) state->added.reset();
    tell(*state);
    if (!failure && onSaved) onSaved();
}

} // namespace

void AnswerImageSearch::start(int64_t cardID, ReviewRecorder& model, std::function<void()> onSaved, Find find,
                              Download download) {
    const Store* store = model.store();
    const BundleCard* card = store ? store->card(cardID) : nullptr;
    // Each refusal returns without notifying anyone and without raising the generation, so a
    // search already running keeps its result.
    if (state->busy || state->writing || !card || !AnswerImage::canAdd(*card, *store)) return;
    state->busy = true;
    state->error.reset();
    const int64_t generation = ++state->generation;
    // Joins the pages added earlier with those credited in the card's own fields. The set drops
    // repeats: earlier pages 7 and 9 with a credit for 9 give 7 and 9.
    std::set<int64_t> excluded(state->excluded.begin(), state->excluded.end());
    for (const auto& [name, value] : card->fields)
        for (const WebCardImage& credited : WebCardImage::credits(value)) excluded.insert(credited.pageId);
    tell(*state);
    // Runs on this thread between its suspensions; the state outlives this object while it runs.
    search(state, generation, *card, std::vector<int64_t>(excluded.begin(), excluded.end()), &model,
           std::move(onSaved), find ? std::move(find) : Find(serviceFind),
           download ? std::move(download) : Download(checkedDownload));
}

void AnswerImageSearch::undo(int64_t cardID, ReviewRecorder& model, std::function<void()> onSaved) {
    const Store* store = model.store();
    // Only a write in progress blocks an undo; a search still finding or downloading does not.
    if (!state->added || !store || state->writing) return;
    // The lines are written at once, so a failure is known before this returns.
    remove(state, AnswerImage::removal(cardID, state->added->name, *store), &model, std::move(onSaved));
}

void AnswerImageSearch::cancel() {
    // `writing` is left alone, because lines already handed over are still being read back and
    // that coroutine clears the flag itself.
    ++state->generation;
    state->busy = false;
    tell(*state);
}

} // namespace vellorin
