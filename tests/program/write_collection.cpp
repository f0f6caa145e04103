// Writes a generated collection for program tests: the support folder's
// bundle and logs, and the shared folder's logs of the other devices.
// usage: write_collection SUPPORT SHARED [CARDS REVIEWS DEVICES]
#include "core/store/SyntheticCollection.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 6) {
        std::fprintf(stderr, "usage: write_collection SUPPORT SHARED [CARDS REVIEWS DEVICES]\n");
        return 64;
    }
    vellorin::SyntheticCollection collection;
    collection.cardCount = 1'200;
    collection.reviewCount = 3'000;
    collection.deviceCount = 2;
    if (argc == 6) {
        collection.cardCount = std::atoll(argv[3]);
        collection.reviewCount = std::atoll(argv[4]);
        collection.deviceCount = std::atoi(argv[5]);
    }
    try {
        collection.write(argv[1], argv[2]);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "error: %s\n", failure.what());
        return 1;
    }
    return 0;
}
