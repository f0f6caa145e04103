// A stamp taking this process's own append must equal the files exactly when
// nothing but that append changed them.
#include "StoreSandbox.hpp"

#include "core/log/ReviewLog.hpp"
#include "core/store/LoadStamp.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

using namespace testing_support;

TEST(LoadStamp, AnAppendTakenInMatchesTheFilesOnlyWhenItAloneChangedThem) {
    const std::string line =
        R"({"kind":"deck","op":"create","deck":"Art","iso":"2026-12-16T10:00:00Z","ts":1797300000})"
        "\n";
    const struct {
        const char* what;
        bool logBefore;
        std::function<void(const fs::path& log)> write; // what reaches the log besides the append taken in
        bool matches;
    } cases[] = {
        {"a log grown by the append", true, [](const fs::path&) {}, true},
        {"a log the append made", false, [](const fs::path&) {}, true},
        {"a log another writer grew as well", true,
         [&](const fs::path& log) { ReviewLog::appendRaw(line, log); }, false},
        {"a log another writer made before the append", false,
         [&](const fs::path& log) { ReviewLog::appendRaw(line, log); }, false},
    };
    for (const auto& change : cases) {
        SCOPED_TRACE(change.what);
        StoreSandbox sandbox;
        sandbox.writeBundle(bundleJson(nlohmann::json::array()));
        const fs::path log = sandbox.sync->config.contentURL;
        if (change.logBefore) ReviewLog::appendRaw(line, log);
        LoadStamp stamp = LoadStamp::take(*sandbox.sync);
        change.write(log);
        ReviewLog::appendRaw(line, log);
        stamp.takeAppend(log, line.size());
        EXPECT_EQ(stamp == LoadStamp::take(*sandbox.sync), change.matches);
    }
}

} // namespace
} // namespace vellorin
