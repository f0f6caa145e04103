// A buffer of pages mapped for it alone, for the blocks a load reads files
// through: they go back to the system as soon as the buffer goes, whatever
// thresholds the allocator has moved to since (after a large free it serves
// blocks of this size from its heap, where their pages stay resident unused),
// and the program never zeroes them.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <utility>

namespace vellorin {

class PageBuffer {
public:
    PageBuffer() = default;
    ~PageBuffer() { release(); }
    PageBuffer(PageBuffer&& other) noexcept
        : bytes(std::exchange(other.bytes, nullptr)), length(std::exchange(other.length, 0)) {}
    PageBuffer& operator=(PageBuffer&& other) noexcept {
        if (this != &other) {
            release();
            bytes = std::exchange(other.bytes, nullptr);
            length = std::exchange(other.length, 0);
        }
        return *this;
    }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    char* data() { return bytes; }
    const char* data() const { return bytes; }
    size_t size() const { return length; }
    bool empty() const { return length == 0; }

    // Makes the buffer `size` bytes long, its first `keep` bytes kept. Throws std::bad_alloc.
    void resize(size_t size, size_t keep) {
        void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        if (keep > 0) std::memcpy(mapped, bytes, keep);
        release();
        bytes = static_cast<char*>(mapped);
        length = size;
    }

private:
    void release() {
        if (bytes) ::munmap(bytes, length);
        bytes = nullptr;
        length = 0;
    }

    char* bytes = nullptr;
    size_t length = 0;
};

} // namespace vellorin
