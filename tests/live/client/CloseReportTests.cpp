/*
 * Follows the report a walk sends when it closes, from the post through the file kept after a
 * failure to the later resend. A report with a failure is held in a pending folder until the
 * service accepts it; one without is posted once and forgotten. A later voice configuration
 * request that names a walk session sets off the resend, which goes through the folder oldest
 * first. Pruning, claims between clients, the saved form and the sorting of errors into codes are
 * checked on their own.
 */
#include "ClientFixture.hpp"

#include "core/base/Json.hpp"
#include "live/client/WalkCloseQueue.hpp"
#include "live/speech/STTError.hpp"

#include <QCoreApplication>
#include <fmt/format.h>
#include <chrono>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotimer.h>

namespace vellorin::test {
namespace {

namespace fs = std::filesystem;
using Close = VeruduvaClient::WalkSessionClose;
using WalkFailure = VeruduvaClient::WalkFailure;
using Failure = VeruduvaClient::Failure;
using Scripted = TutorStandIn::Scripted;

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// `failed` sets the end reason and the failure together, and the presence of a failure decides
// whether the report may be saved. The default failure has no number, so its key is expected to be
// absent from the body.
Close report(const std::string& uuid, std::optional<int64_t> endedAtMs, bool failed = true) {
    Close close;
    close.sessionRef = "walk:" + uuid;
    close.startedAtMs = 1000;
    close.cards = 3;
    close.queuedCards = 5;
    close.ttsSeconds = 40;
    close.ttsCachedSeconds = 10;
    close.endReason = failed ? "error" : "completed";
    if (failed) close.failure = WalkFailure(WalkFailure::Step::grade, "network", std::nullopt);
    close.endedAtMs = endedAtMs;
    return close;
}

// Pads the number to the twelve digits of a UUID's last group, so 2 ends in 000000000002 and each
// number gives a distinct, well-formed reference.
std::string uuidNumber(int n) { return fmt::format("1b4e28ba-2fa1-11d2-883f-{:012d}", n); }

// Lists references in the order of arrival. Posts the service answered with an error are included,
// so this counts attempts, not successes.
std::vector<std::string> closePosts(const TutorStandIn& standIn) {
    std::vector<std::string> refs;
    for (const auto& request : standIn.received()) {
        if (request.url.path() == "/v1/tutor/session/close") {
            refs.push_back(nlohmann::json::parse(request.body.toStdString())["sessionRef"]);
        }
    }
    return refs;
}

// Lets a resend started in the background run to its end.
void settle() {
    // The resend is detached from the request that set it off and leaves no task to await, so this
    // thread's events are simply run for 150 ms.
    blockingWait([]() -> QCoro::Task<> { co_await QCoro::sleepFor(std::chrono::milliseconds(150)); }());
}

class CloseReportTest : public ClientTest {
protected:
    fs::path pending() { return folder.path() / "pending"; }
};

TEST_F(CloseReportTest, ReportWithoutFailureIsPostedAndNeverSaved) {
    auto made = client("stand-in-token", true, pending());
    // Even a refused post must not create the folder, because this report has no failure to keep.
    service->standIn.script("/v1/tutor/session/close", Scripted{500, "", {}, {}, false});
    await(made->closeWalkSession(report(uuidNumber(1), nowMs(), false)));
    EXPECT_EQ(closePosts(service->standIn).size(), 1u);
    EXPECT_FALSE(fs::exists(pending()));

    const auto& sent = service->standIn.received().back();
    EXPECT_EQ(sent.header("x-veruduva-walk-session"), QByteArray(("walk:" + uuidNumber(1)).c_str()));
    auto body = nlohmann::json::parse(sent.body.toStdString());
    EXPECT_FALSE(body.contains("failureStep"));
    EXPECT_TRUE(body.contains("endedAt"));
    // The saved form names the end time `endedAtMs`; the posted body has `endedAt` instead, so the
    // two encodings must not be swapped.
    EXPECT_FALSE(body.contains("endedAtMs"));
}

TEST_F(CloseReportTest, ClosePostWaitsEightSecondsOtherRequestsFortyFive) {
    auto standIn = std::make_shared<TutorStandIn>("t");
    auto made = std::make_shared<VeruduvaClient>(service->base(), false, standIn, std::nullopt,
                                                 [] { return Keychain::Read::found("t"); });
    await(made->closeWalkSession(report(uuidNumber(1), nowMs(), false)));
    EXPECT_EQ(standIn->received().back().timeout, std::chrono::seconds(8));
    await(made->voiceConfig("en", std::nullopt));
    EXPECT_EQ(standIn->received().back().timeout, std::chrono::seconds(45));
}

TEST_F(CloseReportTest, FailedPostIsKeptAndResentByTheNextWalksVoiceConfig) {
    auto made = client("stand-in-token", true, pending());
    service->standIn.script("/v1/tutor/session/close", Scripted{503, "", {}, {}, false});
    await(made->closeWalkSession(report(uuidNumber(2), nowMs())));
    // The file name is the reference without "walk:", in upper case.
    const fs::path upper = pending() / "1B4E28BA-2FA1-11D2-883F-000000000002.json";
    EXPECT_TRUE(fs::exists(upper));
    auto body = nlohmann::json::parse(service->standIn.received().back().body.toStdString());
    EXPECT_EQ(body["failureStep"], "grade");
    EXPECT_EQ(body["failureCode"], "network");
    EXPECT_FALSE(body.contains("failureNumber"));

    // Without a walk-session reference nothing is resent.
    await(made->voiceConfig("en", std::nullopt));
    settle();
    EXPECT_TRUE(fs::exists(upper));

    // A later client (a restart) resends it from its walk's voice configuration.
    auto next = client("stand-in-token", true, pending());
    // Forgets the first client's failed post, so that the list below holds the resend alone. The
    // scripted 503 is used up by now and the resend is accepted.
    service->standIn.clearReceived();
    auto config = await(next->voiceConfig("en", std::string("walk:x")));
    EXPECT_EQ(config.fingerprint, "stand-in-voice-en");
    settle();
    EXPECT_EQ(closePosts(service->standIn), std::vector<std::string>{"walk:" + uuidNumber(2)});
    EXPECT_FALSE(fs::exists(upper));
}

TEST_F(CloseReportTest, ReachableServiceLeavesNoFileAndUnparsableReferenceIsNotSaved) {
    auto made = client("stand-in-token", true, pending());
    await(made->closeWalkSession(report(uuidNumber(3), nowMs())));
    // is_empty throws for a missing folder, so this also shows that the folder was created for the
    // report and that nothing stayed in it once the post succeeded.
    EXPECT_TRUE(fs::is_empty(pending()));

    service->standIn.script("/v1/tutor/session/close", Scripted{500, "", {}, {}, false});
    // No file name can be made from this reference, so the report is posted but not kept, even
    // though the service refuses it.
    await(made->closeWalkSession(report("not-a-uuid", nowMs())));
    EXPECT_TRUE(fs::is_empty(pending()));
    EXPECT_EQ(closePosts(service->standIn).size(), 2u);
}

TEST_F(CloseReportTest, ThrowAwayClientSavesAndResendsNothing) {
    // A client made with `persisted` off has no pending folder, so the voice configuration below
    // finds nothing to resend and the single post is the original one.
    auto made = client("stand-in-token", false);
    EXPECT_FALSE(made->pendingWalkDirectory());
    service->standIn.script("/v1/tutor/session/close", Scripted{500, "", {}, {}, false});
    await(made->closeWalkSession(report(uuidNumber(4), nowMs())));
    await(made->voiceConfig("en", std::string("walk:x")));
    settle();
    EXPECT_EQ(closePosts(service->standIn).size(), 1u);
}

TEST_F(CloseReportTest, ApplicationFolderIsKeyedByTheBaseAddress) {
    auto made = client("stand-in-token", true);
    auto folderPath = made->pendingWalkDirectory();
    ASSERT_TRUE(folderPath);
    EXPECT_EQ(folderPath->parent_path().filename(), "walk-failures");
    // The folder's name is a 16-character key made from the base address, which keeps reports
    // meant for one service from being sent to another.
    EXPECT_EQ(folderPath->filename().string().size(), 16u);
    EXPECT_EQ(WalkCloseQueue::folderKey(QUrl("https://a.example/")).size(), 16u);
    EXPECT_NE(WalkCloseQueue::folderKey(QUrl("https://a.example/")), WalkCloseQueue::folderKey(QUrl("https://b.example/")));
}

TEST_F(CloseReportTest, PruneDropsBadExpiredAndSurplusReports) {
    fs::create_directories(pending());
    const int64_t now = nowMs();
    for (int i = 0; i < 15; ++i) {
        // The end times run from 15 seconds ago for R0 to 1 second ago for R14. Twelve reports are
        // kept, so the three oldest, R0 to R2, have to go, and the result starts with R3 and ends
        // with R14.
        WalkCloseQueue::save(pending(), "R" + std::to_string(i), report(uuidNumber(i), now - 1000 * (15 - i)));
    }
    // 172800000 ms is 48 hours, so this report is one millisecond older than that. The next one
    // has no end time, so its age cannot be told, and it is dropped as well.
    writeFileAtomically(pending() / "old.json", report(uuidNumber(90), now - 172800001).encoded());
    writeFileAtomically(pending() / "undated.json", report(uuidNumber(91), std::nullopt).encoded());
    writeFileAtomically(pending() / "empty.json", "");
    writeFileAtomically(pending() / "badstep.json",
                        R"({"sessionRef":"walk:x","startedAtMs":1,"cards":0,"queuedCards":0,"ttsSeconds":0,)"
                        R"("ttsCachedSeconds":0,"upstreamErrors":0,"micDrops":0,"endReason":"error",)"
                        R"("failure":{"step":"dance","code":"x"},"endedAtMs":)" +
                            std::to_string(now));
    writeFileAtomically(pending() / "notes.txt", "kept");

    auto kept = VeruduvaClient::pendingWalks(pending(), now);
    ASSERT_EQ(kept.size(), 12u);
    EXPECT_EQ(kept.front().second.sessionRef, "walk:" + uuidNumber(3));
    EXPECT_EQ(kept.back().second.sessionRef, "walk:" + uuidNumber(14));
    // Dropped reports are deleted from disk, not just left out of the list.
    for (const char* gone : {"R0.json", "R1.json", "R2.json", "old.json", "undated.json", "empty.json", "badstep.json"}) {
        EXPECT_FALSE(fs::exists(pending() / gone)) << gone;
    }
    // Only the reports are pruned; a file with another extension is left alone.
    EXPECT_TRUE(fs::exists(pending() / "notes.txt"));
}

TEST_F(CloseReportTest, ResendStopsAtTheFirstFailureAndSkipsClaimedReports) {
    fs::create_directories(pending());
    const int64_t now = nowMs();
    // The end times are 40, 30, 20 and 10 ms ago, which fixes the resend order as R0, R1, R2, R3.
    for (int i = 0; i < 4; ++i) WalkCloseQueue::save(pending(), "R" + std::to_string(i), report(uuidNumber(i), now - 10 * (4 - i)));
    {
        // Another client is posting R1 right now.
        auto held = WalkCloseQueue::Claim::take(pending() / "R1.json");
        ASSERT_TRUE(held);
        // A claim is exclusive even within one process: while `held` lives, a second take on the
        // same file gives nothing.
        EXPECT_FALSE(WalkCloseQueue::Claim::take(pending() / "R1.json"));
        service->standIn.script("/v1/tutor/session/close", Scripted{200, "{}", {}, {}, false});
        service->standIn.script("/v1/tutor/session/close", Scripted{500, "", {}, {}, false});
        auto made = client("stand-in-token", true, pending());
        // Has to run before `held` goes out of scope. R0 gets the 200 and is deleted, R1 is passed
        // over as claimed, and R2 gets the 500, which ends the round before R3 is tried. R1 to R3
        // therefore keep their files.
        await(made->retryWalkFailures());
    }
    EXPECT_EQ(closePosts(service->standIn),
              (std::vector<std::string>{"walk:" + uuidNumber(0), "walk:" + uuidNumber(2)}));
    EXPECT_FALSE(fs::exists(pending() / "R0.json"));
    EXPECT_TRUE(fs::exists(pending() / "R1.json"));
    EXPECT_TRUE(fs::exists(pending() / "R2.json"));
    EXPECT_TRUE(fs::exists(pending() / "R3.json"));
}

TEST_F(CloseReportTest, SavedFormRoundTrips) {
    Close close = report(uuidNumber(5), 77);
    close.failure->number = 503;
    EXPECT_EQ(Close::decoded(close.encoded()), close);
    // The counterpart without failure or end time: absent values must come back absent, not as
    // zero or empty.
    Close bare = report(uuidNumber(6), std::nullopt, false);
    EXPECT_EQ(Close::decoded(bare.encoded()), bare);
    // Missing keys are an error rather than being filled with defaults, so an incomplete saved
    // report cannot pass as a real one.
    EXPECT_THROW(Close::decoded(R"({"sessionRef":"walk:x"})"), JsonReadError);
}

TEST(WalkFailureClassification, ByErrorKind) {
    struct Case {
        const char* name;
        // Held as an exception_ptr because the failure is built from whatever was caught, whether
        // the client's own errors, speech errors or standard ones.
        std::exception_ptr error;
        std::string code;
        std::optional<int64_t> number;
    };
    // The number comes from a different place for each kind: the HTTP status for a service error,
    // the given code when offline, errno for a file error. A service code that is not kept becomes
    // "http", so "boom" with 500 gives "http" and 500, while "rate_limit_exceeded" passes through
    // with its 429.
    const Case cases[] = {
        {"keptServiceCode", std::make_exception_ptr(Failure::service("rate_limit_exceeded", "slow", 429)),
         "rate_limit_exceeded", 429},
        {"otherServiceCode", std::make_exception_ptr(Failure::service("boom", "x", 500)), "http", 500},
        {"offlineWithCode", std::make_exception_ptr(Failure::offline("down", 99)), "network", 99},
        {"offlineWithoutCode", std::make_exception_ptr(Failure::offline("down", std::nullopt)), "network", std::nullopt},
        {"signedOut", std::make_exception_ptr(Failure::notSignedIn()), "signed_out", std::nullopt},
        {"malformed", std::make_exception_ptr(Failure::malformedResponse()), "invalid_response", std::nullopt},
        {"micDenied", std::make_exception_ptr(STTError::micDenied()), "mic_permission", std::nullopt},
        {"speechModel", std::make_exception_ptr(STTError::modelUnavailable("x")), "speech_model", std::nullopt},
        {"file", std::make_exception_ptr(fs::filesystem_error("x", std::make_error_code(std::errc::permission_denied))),
         "file", int64_t(EACCES)},
        {"other", std::make_exception_ptr(std::runtime_error("x")), "other", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WalkFailure failure(WalkFailure::Step::listen, c.error);
        EXPECT_EQ(failure.code, c.code);
        EXPECT_EQ(failure.number, c.number);
    }
}

} // namespace
} // namespace vellorin::test
