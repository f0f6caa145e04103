// The command-line test program's main: GoogleTest's, then the pools' work
// waited for, and the process ended without its exit handlers. The audio
// library's sound-server engine, torn down by one of them, disconnected from
// the server while its own loop thread still dispatched a reply, and now and
// then aborted or crashed the exit after every case had passed.
#include "live/cards/ReleaseOnPool.hpp"

#include <cstdio>
#include <gmock/gmock.h>
#include <iostream>
#include <unistd.h>

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    vellorin::waitForLastingPools();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(result);
}
