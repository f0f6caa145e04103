// The loopback stand-in of the tutor service as a program of its own, scripted
// with the production service's replies to accounttest, so that the live
// self-tests can be run from the outside against this machine alone.
// usage: tutor_stand_in TOKEN [ENVIRONMENT | --dive]
// Prints its address, then serves until it is stopped or three minutes have
// passed; ENVIRONMENT replaces "production" in its readiness reply. With
// --dive it holds conversations as the service does for divetest, and
// speaks every text instead of the replies scripted for accounttest.
#include "tests/cli/ProductionReplies.hpp"
#include "tests/live/client/LoopbackService.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: tutor_stand_in TOKEN [ENVIRONMENT | --dive]\n");
        return 64;
    }
    QCoreApplication application(argc, argv);
    vellorin::test::LoopbackService service;
    service.standIn.acceptToken(argv[1]);
    if (argc == 3 && std::string_view(argv[2]) == "--dive") {
        vellorin::test::answerConversationsAsTheService(service.dive);
    } else {
        vellorin::test::Replies replies;
        if (argc == 3) replies.readiness["environment"] = argv[2];
        replies.script(service.standIn);
    }
    std::printf("%s\n", service.base().toString().toUtf8().constData());
    std::fflush(stdout);
    QTimer::singleShot(180000, &application, &QCoreApplication::quit);
    return application.exec();
}
