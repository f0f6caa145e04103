// Fresh memory is paid for at its first write, a fault for each small page;
// on a virtual machine some 18 µs each. Blocks of many megabytes written once
// ask for huge pages instead, which cuts their faults 512-fold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>

namespace vellorin {

inline constexpr size_t hugePageBytes = size_t{2} << 20;

// Asks for the whole huge pages within the bytes to be mapped as such when
// first written. Only advice: where the system declines, they stay small.
inline void preferHugePages(void* bytes, size_t size) {
    const auto begin = (reinterpret_cast<uintptr_t>(bytes) + hugePageBytes - 1) & ~(hugePageBytes - 1);
    const auto end = (reinterpret_cast<uintptr_t>(bytes) + size) & ~(hugePageBytes - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The heap asks for huge pages only when glibc is told so as the program
// starts (its glibc.malloc.hugetlb tunable), and a load of a large collection
// writes a few hundred megabytes of fresh heap. Where the system gives huge
// pages on request only, this starts the program once more with the tunable
// set, and returns in that second start with the environment put back as it
// was given, for the programs it runs. Returns at once where the tunable is
// set already, huge pages are given always or never, or the start fails.
// The second start costs a start-up of its own, paid back only by a large
// load: `worthIt` is asked last, when everything else would restart.
void startWithHugePageHeap(char** argv, bool (*worthIt)(char** argv));

} // namespace vellorin
