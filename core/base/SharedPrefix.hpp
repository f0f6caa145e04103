// A vector whose elements up to the point a copy was taken are shared by the
// copies, and whose later elements each copy keeps: copying a replay of a
// million steps copies a pointer and the few answers since, where a whole copy
// wrote 64 MB to fresh pages. An element is written in place only while no
// other copy holds it (`writable`); the caller keeps its own record of a
// change to one that is shared. Copies may live on other threads: the shared
// elements are never written while more than one value holds them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace vellorin {

template <class T, class Allocator = std::allocator<T>> class SharedPrefix {
public:
    using Vector = std::vector<T, Allocator>;
    static_assert(std::is_trivially_copyable_v<T>);

    SharedPrefix() = default;
    // Shares the other's prefix; its later elements are copied, with room for as many again
    // and a few thousand more, touched here rather than by the first element added.
    SharedPrefix(const SharedPrefix& other) : base_(other.base_), baseSize_(other.baseSize_) {
        tail_.reserve(other.tail_.size() * 2 + 4096);
        tail_.assign(other.tail_.begin(), other.tail_.end());
        std::memset(static_cast<void*>(tail_.data() + tail_.size()), 0,
                    (tail_.capacity() - tail_.size()) * sizeof(T));
    }
    SharedPrefix& operator=(const SharedPrefix& other) {
        if (this != &other) *this = SharedPrefix(other);
        return *this;
    }
    SharedPrefix(SharedPrefix&& other) noexcept
        : base_(std::exchange(other.base_, nullptr)), baseSize_(std::exchange(other.baseSize_, 0)),
          tail_(std::move(other.tail_)) {}
    SharedPrefix& operator=(SharedPrefix&& other) noexcept {
        base_ = std::exchange(other.base_, nullptr);
        baseSize_ = std::exchange(other.baseSize_, 0);
        tail_ = std::move(other.tail_);
        return *this;
    }

    size_t size() const { return baseSize_ + tail_.size(); }
    bool empty() const { return size() == 0; }
    const T& operator[](size_t index) const {
        return index < baseSize_ ? (*base_)[index] : tail_[index - baseSize_];
    }
    const T& back() const { return (*this)[size() - 1]; }

    // Whether the element is this value's alone, so that `write` may change it.
    bool writable(size_t index) const { return index >= baseSize_ || base_.use_count() == 1; }
    T& write(size_t index) {
        if (index >= baseSize_) return tail_[index - baseSize_];
        // The last other holder let go on its own thread: its reads come before this write.
        std::atomic_thread_fence(std::memory_order_acquire);
        return (*base_)[index];
    }

    void push_back(const T& element) {
        if (!base_ && tail_.empty()) base_ = std::make_shared<Vector>();
        if (growsInPlace()) {
            base_->push_back(element);
            ++baseSize_;
        } else {
            tail_.push_back(element);
        }
    }
    void pop_back() {
        if (!tail_.empty()) {
            tail_.pop_back();
            return;
        }
        --baseSize_;
        if (base_.use_count() == 1 && base_->size() == baseSize_ + 1) base_->pop_back();
    }
    void clear() {
        base_.reset();
        baseSize_ = 0;
        tail_.clear();
    }

    // Every element in one vector of this value's alone, copied first when shared, to be
    // reserved, sized and written in place (the load's own writing); `grown` then takes its size.
    Vector& whole() {
        if (!growsInPlace()) {
            auto owned = std::make_shared<Vector>();
            owned->reserve(size());
            if (base_) owned->assign(base_->begin(), base_->begin() + static_cast<std::ptrdiff_t>(baseSize_));
            owned->insert(owned->end(), tail_.begin(), tail_.end());
            base_ = std::move(owned);
            baseSize_ = base_->size();
            tail_.clear();
        } else {
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *base_;
    }
    void grown() { baseSize_ = base_->size(); }

private:
    bool growsInPlace() const {
        return base_ && base_.use_count() == 1 && tail_.empty() && base_->size() == baseSize_;
    }

    std::shared_ptr<Vector> base_;
    size_t baseSize_ = 0;
    Vector tail_;
};

} // namespace vellorin
