// The grade request path of the tutor service client: over real HTTP to the
// loopback stand-in, and in-process through the stand-in transport (which
// leaves the client's own work: request building, token step, decoding).
#include "LoopbackService.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "live/client/Await.hpp"
#include "live/client/VeruduvaClient.hpp"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

using namespace vellorin;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_GradeRequest";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

QCoro::Task<VeruduvaClient::GradeReply> gradeOnce(std::shared_ptr<VeruduvaClient> client) {
    co_return co_await client->grade("Capital of France?", "Paris", "Capital of France?", "paris", 1.5, "en",
                                     std::string("en"), std::nullopt, std::string("walk:bench"));
}

void run(benchmark::State& state, std::shared_ptr<VeruduvaClient> client) {
    for (auto _ : state) {
        auto reply = blockingWait(gradeOnce(client));
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void GradeOverLoopbackHTTP(benchmark::State& state) {
    application();
    TeacherLanguage::setOverride(TeacherLanguage::en);
    test::LoopbackService service;
    service.requestLimit = 1 << 30;
    run(state, std::make_shared<VeruduvaClient>(service.base(), true, ServiceTransport::shared(), std::nullopt,
                                                [] { return Keychain::Read::found("stand-in-token"); }));
}
BENCHMARK(GradeOverLoopbackHTTP)->Unit(benchmark::kMicrosecond);

void GradeInProcess(benchmark::State& state) {
    application();
    TeacherLanguage::setOverride(TeacherLanguage::en);
    auto standIn = std::make_shared<TutorStandIn>("stand-in-token");
    auto client = std::make_shared<VeruduvaClient>(QUrl("http://127.0.0.1:9/"), true, standIn, std::nullopt,
                                                   [] { return Keychain::Read::found("stand-in-token"); });
    for (auto _ : state) {
        auto reply = blockingWait(gradeOnce(client));
        benchmark::DoNotOptimize(reply);
        standIn->clearReceived();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(GradeInProcess)->Unit(benchmark::kMicrosecond);

} // namespace
