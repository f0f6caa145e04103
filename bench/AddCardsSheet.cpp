// A 100,000-row CSV file in the add-cards sheet over a small collection: the
// time from opening it to the options pane (the file read and planned), from
// a change of deck to its new plan, and from Import to the report (the lines
// written, appended and the collection reloaded), with the longest gap
// between two ticks of a 5 ms timer on the window's event loop meanwhile.
#include "bench/StallWatch.hpp"
#include "live/app/AppModel.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/ui/UiApplication.hpp"
#include "ui/import/CSVImportView.hpp"

#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

using namespace vellorin;
using testing_support::waitFor;

constexpr int rowCount = 100'000;

void AddCardsSheet(benchmark::State& state) {
    testing_support::ensureApplication();
    testing_support::StoreSandbox sandbox;
    sandbox.settings->setString("teacherLanguage", "en");
    nlohmann::json bundle = testing_support::bundleJson(nlohmann::json::array());
    bundle["notetypes"] = {{"10",
                            {{"name", "Basic"},
                             {"css", ""},
                             {"fields", {"Front", "Back"}},
                             {"templates", {{{"ord", 0}, {"name", "Card 1"}, {"qfmt", "{{Front}}"}, {"afmt", "{{Back}}"}}}}}}};
    sandbox.writeBundle(bundle);
    std::string text = "#separator:tab\n#columns:Front\tBack\n";
    for (int i = 0; i < rowCount; ++i)
        text += fmt::format("question number {}\tthe answer to {}\n", i, i);
    const auto file = sandbox.folder.path() / "large.tsv";
    writeFileAtomically(file, text);

    double toOptions = 0, toPlan = 0, toReport = 0, longestGap = 0, gapOpened = 0, gapPlanned = 0, gapImporting = 0;
    double gapOpeningCPU = 0, gapPlanningCPU = 0, gapImportingCPU = 0;
    for (auto _ : state) {
        std::filesystem::remove(sandbox.sync->config.contentURL);
        AppModel model(*sandbox.sync);
        model.reload();
        CSVImportView sheet(model, std::string("Large"), std::nullopt, [] {}, [] {});
        sheet.show();
        QApplication::processEvents();
        bench::StallWatch watch;
        QElapsedTimer step;
        step.start();
        sheet.open(file);
        waitFor([&] { return sheet.page() == CSVImportView::Page::options && !sheet.busy(); }, 120'000);
        toOptions = static_cast<double>(step.nsecsElapsed()) / 1e9;
        const double gapOpening = watch.longestMs();
        gapOpeningCPU = watch.longestCPUMs();
        watch.restart();

        step.restart();
        sheet.session()->binding(&CSVImport::Settings::deck).set("Large::Part");
        waitFor([&] { return !sheet.busy(); }, 120'000);
        toPlan = static_cast<double>(step.nsecsElapsed()) / 1e9;
        const double gapPlanning = watch.longestMs();
        gapPlanningCPU = watch.longestCPUMs();
        watch.restart();

        step.restart();
        sheet.commit();
        waitFor([&] { return sheet.page() == CSVImportView::Page::report && !sheet.busy(); }, 300'000);
        toReport = static_cast<double>(step.nsecsElapsed()) / 1e9;
        gapImporting = watch.longestMs();
        gapImportingCPU = watch.longestCPUMs();
        gapOpened = gapOpening;
        gapPlanned = gapPlanning;
        longestGap = std::max({gapOpening, gapPlanning, gapImporting});
        if (model.store()->cards.size() != static_cast<size_t>(rowCount)) state.SkipWithError("not every row imported");
        state.SetIterationTime(toOptions + toPlan + toReport);
    }
    state.counters["rows"] = rowCount;
    state.counters["toOptionsSeconds"] = toOptions;
    state.counters["toPlanSeconds"] = toPlan;
    state.counters["importToReportSeconds"] = toReport;
    state.counters["longestLoopGapMs"] = longestGap;
    state.counters["gapOpeningMs"] = gapOpened;
    state.counters["gapPlanningMs"] = gapPlanned;
    state.counters["gapImportingMs"] = gapImporting;
    // The main thread's own CPU time in each longest gap.
    state.counters["gapOpeningCPUMs"] = gapOpeningCPU;
    state.counters["gapPlanningCPUMs"] = gapPlanningCPU;
    state.counters["gapImportingCPUMs"] = gapImportingCPU;
}

} // namespace

BENCHMARK(AddCardsSheet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
