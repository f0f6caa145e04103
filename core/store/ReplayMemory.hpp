// Memory for the replay's large arrays (a million picks and steps). The first
// touch of each fresh page is a fault, and on a virtual machine a costly one
// (some 18 µs, 300 ms for 64 MB of trace): blocks of some megabytes are given
// in huge pages where the system allows it, which cuts their faults 512-fold.
#pragma once

#include "core/base/HugePages.hpp"

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace vellorin {

template <class T> struct LargeAllocator {
    using value_type = T;
    template <class U> struct rebind {
        using other = LargeAllocator<U>;
    };

    LargeAllocator() = default;
    template <class U> LargeAllocator(const LargeAllocator<U>&) noexcept {}

    static constexpr size_t hugePage = hugePageBytes;
    // Smaller blocks come from the heap as usual: on a collection of average
    // size a block's last huge page, filled in part, would hold more memory
    // than its faults cost time.
    static constexpr size_t hugeFrom = 8 * hugePage;

    T* allocate(size_t count) {
        if (count > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        const size_t bytes = count * sizeof(T);
        if (bytes < hugeFrom) return std::allocator<T>().allocate(count);
        void* block = ::operator new(rounded(bytes), std::align_val_t(hugePage));
        preferHugePages(block, rounded(bytes));
        return static_cast<T*>(block);
    }

    void deallocate(T* block, size_t count) noexcept {
        const size_t bytes = count * sizeof(T);
        if (bytes < hugeFrom) {
            std::allocator<T>().deallocate(block, count);
        } else {
            ::operator delete(block, rounded(bytes), std::align_val_t(hugePage));
        }
    }

    template <class U> bool operator==(const LargeAllocator<U>&) const noexcept { return true; }

private:
    static size_t rounded(size_t bytes) { return (bytes + hugePage - 1) / hugePage * hugePage; }
};

// The same, and an element made without a value is left uninitialized: a
// vector of plain values can then be sized first and written later, each
// page touched once, by whoever writes it.
template <class T> struct UntouchedAllocator : LargeAllocator<T> {
    using value_type = T;
    template <class U> struct rebind {
        using other = UntouchedAllocator<U>;
    };

    UntouchedAllocator() = default;
    template <class U> UntouchedAllocator(const UntouchedAllocator<U>&) noexcept {}

    template <class U> void construct(U* place) noexcept { ::new (static_cast<void*>(place)) U; }
    template <class U, class... Args> void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

} // namespace vellorin
