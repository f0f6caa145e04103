#include "core/base/HugePages.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace vellorin {

namespace {

constexpr const char* tunables = "GLIBC_TUNABLES";
// A heap grows by its padding beyond each request, and only growth of at least
// a huge page is advised as such: with the default 128 KiB, the threads' heaps
// of a load grew in small steps and stayed on small pages, some 22 000 faults
// of a start on a large collection. Padding never touched costs no memory; a
// heap trimmed keeps up to the pad resident, and the pad fixes glibc's mmap
// threshold at its default, a fair price where the collection alone is this large.
constexpr const char* hugeHeap = "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=33554432";
// The environment's own GLIBC_TUNABLES across the second start: "-" when it
// had none, "=" and its value otherwise.
constexpr const char* given = "VELLORIN_GIVEN_TUNABLES";

bool hugePagesOnRequest() {
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    return std::getline(mode, line) && line.find("[madvise]") != std::string::npos;
}

void putBack(const char* saved) {
    if (saved[0] == '=') {
        setenv(tunables, saved + 1, 1);
    } else {
        unsetenv(tunables);
    }
    unsetenv(given);
}

} // namespace

void startWithHugePageHeap(char** argv, bool (*worthIt)(char** argv)) {
    if (const char* saved = std::getenv(given)) {
        putBack(std::string(saved).c_str());
        return;
    }
    const char* current = std::getenv(tunables);
    const std::string before = current ? current : "";
    if (before.find("glibc.malloc.hugetlb") != std::string::npos || !hugePagesOnRequest()) return;
    if (worthIt && !worthIt(argv)) return;
    const std::string saved = current ? "=" + before : "-";
    setenv(given, saved.c_str(), 1);
    setenv(tunables, (before.empty() ? std::string(hugeHeap) : before + ":" + hugeHeap).c_str(), 1);
    execv("/proc/self/exe", argv);
    putBack(saved.c_str());
}

} // namespace vellorin
