// The collection as it stood at one moment, for work off the thread that
// records: a Store that no recording changes while anyone holds it, and the
// reviews recorded after it was made, which taking the snapshot applies to a
// copy of its own. So a reader never holds what the recorder writes into, and
// recording never waits for a reader nor copies for one.
#pragma once

#include "core/collection/ReviewLogEntry.hpp"
#include "core/store/Store.hpp"

#include <future>
#include <memory>
#include <vector>

namespace vellorin {

class StoreSnapshot {
public:
    // What a snapshot stands for, without its Store.
    class Mark {
    public:
        Mark() = default;
        Mark(const Store* of, std::weak_ptr<const void> current) : of_(of), current_(std::move(current)) {}
        // Whether `store` is the recorder's Store the snapshot was taken of, still as it was then.
        bool of(const Store* store) const { return store && store == of_ && !current_.expired(); }

    private:
        const Store* of_ = nullptr;
        std::weak_ptr<const void> current_;
    };

    StoreSnapshot() = default;
    // `of` is the recorder's own Store the snapshot stands for; `current`
    // lives exactly as long as that Store stays as it was then.
    StoreSnapshot(std::shared_ptr<const Store> base, std::vector<ReviewLogEntry> later, const Store* of,
                  std::weak_ptr<const void> current);
    // A Store of its own (a copy), standing for nothing that changes.
    explicit StoreSnapshot(std::shared_ptr<const Store> whole);
    // The recorder's Store as a copy being made elsewhere shall hold it, with
    // nothing recorded since; take() waits for the copy.
    StoreSnapshot(std::shared_future<std::shared_ptr<Store>> coming, const Store* of,
                  std::weak_ptr<const void> current);

    explicit operator bool() const { return base_ != nullptr || coming_.valid(); }
    // The collection with every review recorded before the snapshot was
    // taken; none for an empty snapshot. Copies the base when reviews were
    // recorded after it, so call it off the main thread. Throws what taking
    // a review in throws, or what the copy being waited for threw.
    std::shared_ptr<const Store> take() const;
    const Mark& mark() const { return mark_; }

private:
    std::shared_ptr<const Store> base_;
    std::shared_future<std::shared_ptr<Store>> coming_;
    std::shared_ptr<const std::vector<ReviewLogEntry>> later_;
    Mark mark_;
};

} // namespace vellorin
