// A vector whose copies share their elements until one of them is changed:
// copying a Store copies a pointer, not a hundred thousand cards, and a copy
// taken before a change keeps seeing the elements as they were. Reading goes
// through the const interface of std::vector; changing goes through edit(),
// which first makes the elements this value's own when another copy holds
// them. Copies may live on other threads: the elements are never written
// while more than one value holds them.
#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace vellorin {

template <typename T> class SharedVector {
public:
    using value_type = T;
    using size_type = typename std::vector<T>::size_type;
    using const_reference = typename std::vector<T>::const_reference;
    using reference = const_reference;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = const_iterator;
    using const_reverse_iterator = typename std::vector<T>::const_reverse_iterator;

    SharedVector() = default;
    SharedVector(std::vector<T> elements) : elements_(make(std::move(elements))) {}
    SharedVector(std::initializer_list<T> elements) : elements_(make(std::vector<T>(elements))) {}
    SharedVector& operator=(std::vector<T> elements) {
        elements_ = make(std::move(elements));
        return *this;
    }

    const std::vector<T>& get() const { return elements_ ? *elements_ : none(); }
    operator const std::vector<T>&() const { return get(); }

    size_type size() const { return get().size(); }
    bool empty() const { return get().empty(); }
    const_reference operator[](size_type index) const { return get()[index]; }
    const_reference at(size_type index) const { return get().at(index); }
    const_reference front() const { return get().front(); }
    const_reference back() const { return get().back(); }
    const T* data() const { return get().data(); }
    const_iterator begin() const { return get().begin(); }
    const_iterator end() const { return get().end(); }
    const_iterator cbegin() const { return get().cbegin(); }
    const_iterator cend() const { return get().cend(); }
    const_reverse_iterator rbegin() const { return get().rbegin(); }
    const_reverse_iterator rend() const { return get().rend(); }

    // The elements to change in place, this value's alone: copied first when
    // another value shares them. References read before stay valid but may
    // then be the other value's.
    std::vector<T>& edit() {
        if (!elements_) {
            elements_ = std::make_shared<std::vector<T>>();
        } else if (elements_.use_count() > 1) {
            elements_ = std::make_shared<std::vector<T>>(*elements_);
        } else {
            // The last other holder let go on its own thread: its reads come before these writes.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *elements_;
    }
    // The elements taken out, leaving this value empty; copied when shared.
    std::vector<T> release() {
        std::vector<T> taken = std::move(edit());
        elements_.reset();
        return taken;
    }
    // Whether another value holds these elements too; a holder on another thread may let go meanwhile.
    bool shared() const { return elements_.use_count() > 1; }
    // Whether both values hold the very same elements (not merely equal ones).
    bool sharesWith(const SharedVector& other) const { return elements_ && elements_ == other.elements_; }

    friend bool operator==(const SharedVector& a, const SharedVector& b) { return a.get() == b.get(); }
    friend bool operator==(const SharedVector& a, const std::vector<T>& b) { return a.get() == b; }

private:
    static std::shared_ptr<std::vector<T>> make(std::vector<T> elements) {
        return elements.empty() ? nullptr : std::make_shared<std::vector<T>>(std::move(elements));
    }
    static const std::vector<T>& none() {
        static const std::vector<T> nothing;
        return nothing;
    }

    std::shared_ptr<std::vector<T>> elements_;
};

} // namespace vellorin
