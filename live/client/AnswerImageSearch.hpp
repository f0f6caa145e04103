// The state behind a card's answer-picture button: one search at a time, its
// failure text, the picture added last (what undo removes) and the pictures
// never to offer again. Main thread only. A generation counter, raised by each
// start and cancel, is the only guard against stale results: a search whose
// generation is no longer current writes nothing and shows nothing.
#pragma once

#include "core/media/WebCardImage.hpp"
#include "live/client/PictureDownload.hpp"
#include "live/study/ReviewRecorder.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <vector>

namespace vellorin {

class AnswerImageSearch {
public:
    using Find = std::function<QCoro::Task<std::optional<WebCardImage>>(BundleCard, std::vector<int64_t>)>;
    using Download = std::function<QCoro::Task<DownloadedPicture>(WebCardImage)>;

    struct Added {
        WebCardImage image;
        std::string name;
    };

    struct State {
        bool busy = false;
        bool writing = false; // lines written, the collection being read back: nothing starts meanwhile
        std::optional<std::string> error;
        std::optional<Added> added;
        std::vector<int64_t> excluded; // page ids added in this object's life
        int64_t generation = 0;
        std::function<void()> changed; // told after every change the views show
    };

    AnswerImageSearch() : state(std::make_shared<State>()) {}
    const State& current() const { return *state; }
    void observe(std::function<void()> changed) { state->changed = std::move(changed); }

    // Begins a search and returns at once; `find` defaults to the service,
    // `download` to the checked download. The recorder must outlive the search.
    // `onSaved` follows every picture written, even once this object is gone
    // or cancelled while its lines were read back: it guards what it reaches.
    void start(int64_t cardID, ReviewRecorder& model, std::function<void()> onSaved, Find find = {},
               Download download = {});
    // Removes the picture added last: its lines are written at once (a failure
    // is in `error` when this returns), the collection read back after.
    void undo(int64_t cardID, ReviewRecorder& model, std::function<void()> onSaved);
    // Stops the running search and drops its result.
    void cancel();

private:
    std::shared_ptr<State> state;
};

} // namespace vellorin
