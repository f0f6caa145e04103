#include "live/client/AnswerImageSearch.hpp"

#include "core/store/AnswerImage.hpp"
#include "core/media/ImageError.hpp"
#include "core/media/UserMedia.hpp"
#include "core/content/Authoring.hpp"
#include "live/client/VeruduvaClient.hpp"

#include <set>

namespace vellorin {

namespace {

void tell(const AnswerImageSearch::State& state) {
    if (state.changed) state.changed();
}

QCoro::Task<std::optional<WebCardImage>> serviceFind(BundleCard card, std::vector<int64_t> excluded) {
    std::shared_ptr<VeruduvaClient> client = AIProvisioning::client();
    co_return co_await client->cardImage(std::move(card), std::move(excluded));
}

QCoro::Task<DownloadedPicture> checkedDownload(WebCardImage image) {
    co_return co_await downloadPicture(std::move(image));
}

// Stores the picture and writes its lines; throws what fails.
void save(const BundleCard& card, const WebCardImage& image, const DownloadedPicture& picture, ReviewRecorder& model,
          AnswerImageSearch::State& state) {
    const Store* store = model.store();
    const BundleCard* now = store ? store->card(card.cid) : nullptr;
    if (!now || now->deleted || now->spoken_question != card.spoken_question ||
        now->expected_answer != card.expected_answer)
        throw ImageError::cardChanged();
    const auto normalised = UserMedia::normalise(std::string_view(picture.bytes.constData(), size_t(picture.bytes.size())),
                                                 picture.extension);
    const std::string name = UserMedia::attach(normalised.data, normalised.ext, store->userMediaDir(),
                                               Authoring::nowSeconds());
    model.appendContentAndReload(AnswerImage::records(card.cid, image, name, *store));
    state.added = AnswerImageSearch::Added{image, name};
    state.excluded.push_back(image.pageId);
}

QCoro::Task<> search(std::shared_ptr<AnswerImageSearch::State> state, int64_t generation, BundleCard card,
                     std::vector<int64_t> excluded, ReviewRecorder* model, std::function<void()> onSaved,
                     AnswerImageSearch::Find find, AnswerImageSearch::Download download) {
    try {
        QCoro::Task<std::optional<WebCardImage>> finding = find(card, std::move(excluded));
        std::optional<WebCardImage> image = co_await std::move(finding);
        if (state->generation != generation) co_return; // cancelled or overtaken
        if (!image) throw ImageError::noneFound();
        QCoro::Task<DownloadedPicture> downloading = download(*image);
        DownloadedPicture picture = co_await std::move(downloading);
        if (state->generation != generation) co_return;
        save(card, *image, picture, *model, *state);
    } catch (const std::exception& error) {
        if (state->generation != generation) co_return;
        state->error = error.what();
        state->busy = false;
        tell(*state);
        co_return;
    }
    state->busy = false;
    tell(*state);
    if (onSaved) onSaved();
}

} // namespace

void AnswerImageSearch::start(int64_t cardID, ReviewRecorder& model, std::function<void()> onSaved, Find find,
                              Download download) {
    const Store* store = model.store();
    const BundleCard* card = store ? store->card(cardID) : nullptr;
    if (state->busy || !card || !AnswerImage::canAdd(*card, *store)) return;
    state->busy = true;
    state->error.reset();
    const int64_t generation = ++state->generation;
    std::set<int64_t> excluded(state->excluded.begin(), state->excluded.end());
    for (const auto& [name, value] : card->fields)
        for (const WebCardImage& credited : WebCardImage::credits(value)) excluded.insert(credited.pageId);
    tell(*state);
    // Runs on this thread between its suspensions; the state outlives this object while it runs.
    search(state, generation, *card, std::vector<int64_t>(excluded.begin(), excluded.end()), &model,
           std::move(onSaved), find ? std::move(find) : Find(serviceFind),
           download ? std::move(download) : Download(checkedDownload));
}

void AnswerImageSearch::undo(int64_t cardID, ReviewRecorder& model, const std::function<void()>& onSaved) {
    const Store* store = model.store();
    if (!state->added || !store) return;
    try {
        model.appendContentAndReload(AnswerImage::removal(cardID, state->added->name, *store));
        state->added.reset();
        state->error.reset();
        tell(*state);
        if (onSaved) onSaved();
    } catch (const std::exception& error) {
        state->error = error.what();
        tell(*state);
    }
}

void AnswerImageSearch::cancel() {
    ++state->generation;
    state->busy = false;
    tell(*state);
}

} // namespace vellorin
