// The ui test programs' main: GoogleTest's, then the pools' work waited for
// and the application deleted before the process exits. Left running, the
// web engine's threads and the pools' reads went on while the libraries'
// statics were destroyed, and now and then crashed the exit or corrupted the
// heap after every case had passed.
#include "live/cards/ReleaseOnPool.hpp"

#include <QApplication>
#include <gmock/gmock.h>

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    vellorin::waitForLastingPools();
    delete QCoreApplication::instance();
    return result;
}
