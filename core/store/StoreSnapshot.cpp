#include "core/store/StoreSnapshot.hpp"

#include "core/store/Recorded.hpp"

namespace vellorin {

StoreSnapshot::StoreSnapshot(std::shared_ptr<const Store> base, std::vector<ReviewLogEntry> later,
                             const Store* of, std::weak_ptr<const void> current)
    : base_(std::move(base)), mark_(of, std::move(current)) {
    if (!later.empty()) later_ = std::make_shared<const std::vector<ReviewLogEntry>>(std::move(later));
}

StoreSnapshot::StoreSnapshot(std::shared_ptr<const Store> whole) : base_(std::move(whole)) {}

StoreSnapshot::StoreSnapshot(std::shared_future<std::shared_ptr<Store>> coming, const Store* of,
                             std::weak_ptr<const void> current)
    : coming_(std::move(coming)), mark_(of, std::move(current)) {}

std::shared_ptr<const Store> StoreSnapshot::take() const {
    if (coming_.valid()) return coming_.get();
    if (!base_ || !later_) return base_;
    auto own = std::make_shared<Store>(*base_);
    for (const ReviewLogEntry& entry : *later_)
        applyRecorded(*own, entry);
    return own;
}

} // namespace vellorin
