// accounttest against the loopback stand-in of the tutor service: answered as
// the production service answers, every line holds; answered wrong for one
// property at a time, that line alone fails and the run still goes to its end;
// a refusal or an unreadable reply ends it at once. The token never shows.
#include "LiveServiceFixture.hpp"

#include "cli/selftest/SelfTest.hpp"

#include <gmock/gmock.h>

#include <sstream>

namespace vellorin::test {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct AccountTest : LiveServiceTest {
    // The first output line for a service whose base has no path added; the test that restarts
    // with a path builds its own text. It reads the address from the running service, so service
    // must not be null here.
    std::string header() const { return "Veruduva service — " + service->base().toString().toStdString(); }
};

TEST_F(AccountTest, AProductionServiceHoldsEveryLineAndNoTokenShows) {
    // A base address with a path: the readiness and the probe still go to the host's root.
    restart("tutor/api/");
    // The header is expected to show the address in full, path included, though the requests
    // checked further down are at paths that begin with /v1.
    const std::string base = service->base().toString().toStdString() + "tutor/api/";
    Replies().script(service->standIn);

    const Outcome outcome = run({"accounttest"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(
        outcome.out,
        "Veruduva service — " + base +
            "\n"
            "  ✓ the hostname serves production, ready — veruduva-tutor / production\n"
            "  ✓ the teacher's voice is the server's decision — tutor-en-7\n"
            "  ✓ a spoken answer is graded on meaning — partial (0.62) — Almost: Picasso, and it was 1937.\n"
            "  ✓ a Spanish card is corrected in Spanish — wrong — No, no es Velázquez: el Guernica lo pintó "
            "Pablo "
            "Picasso en 1937.\n"
            "  ✓ a cross-language card grades grammar strictly and explains in the question's language — "
            "partial — "
            "Close: the adjective agrees with a feminine noun, נכונה.\n"
            "  ✓ timing is judged here, never by the service — a correct answer 30 s late is capped at 2\n"
            "  ✓ no rephrasing gives the answer away — Quel peintre espagnol a signé Guernica ? / Guernica "
            "est "
            "l'œuvre de qui ?\n"
            "  ✓ a memory hook is written from the whole card — A bull and a horse cry out in grey oil, in "
            "Madrid.\n"
            "  ✓ a picture-only answer gets a memory hook — Blue as the sky over the sea.\n"
            "  ✓ hint errors preserve the service's explanation\n"
            "  ✓ the teacher speaks — 2048 bytes of mp3\n"
            "  ✓ the tutor refuses a caller with no session — HTTP 401\n"
            "  ✓ this computer is not signed in by running the test — 1 stored credential as found (compared "
            "by "
            "date, not read)\n"
            "account test passed — the production service is ready for walks\n");

    // Requests are sorted by whether they carried an Authorization header. /v1/tutor/config is
    // asked both ways, with the token for the voice and without it for the probe, so the path
    // alone would not tell the two apart.
    std::vector<std::string> plain, authorised;
    for (const auto& request : service->standIn.received()) {
        const std::string asked = request.url.path().toStdString();
        (request.header("Authorization") ? authorised : plain).push_back(asked);
        if (request.url.path() == "/v1/tutor/config" && request.header("Authorization")) {
            EXPECT_EQ(request.url.query().toStdString(), "language=en");
        }
    }
    // Equality also fixes the order and the number: readiness first, the probe second, and no
    // third request without the token.
    EXPECT_EQ(plain, (std::vector<std::string>{"/v1/readiness", "/v1/tutor/config"}));
    EXPECT_THAT(authorised, ::testing::Each(::testing::StartsWith("/v1/tutor/")));
    // With the two above this makes ten requests for the thirteen check lines printed, so at least
    // three lines are judged without a request of their own.
    EXPECT_EQ(authorised.size(), 8u);
    // The picture-only card goes with its picture, a JPEG.
    const auto& hooks = service->standIn.received();
    // Searched from the back because two hooks are asked for at this path, the whole card's first
    // and the picture's last. Both iterators come from the one reference bound above, so they can
    // be compared.
    const auto pictureHook = std::find_if(hooks.rbegin(), hooks.rend(), [](const ServiceRequest& request) {
        return request.url.path() == "/v1/tutor/mnemonic";
    });
    ASSERT_NE(pictureHook, hooks.rend());
    const nlohmann::json sent = nlohmann::json::parse(pictureHook->body.toStdString());
    // Must stop the test on failure: the next check reads element 0, which has to exist.
    ASSERT_EQ(sent["images"].size(), 1u);
    // FF D8 FF are the bytes a JPEG begins with. The text is decoded as bare base64, so a "data:"
    // prefix in front of it would change the first bytes and fail here.
    EXPECT_TRUE(QByteArray::fromBase64(QByteArray::fromStdString(sent["images"][0].get<std::string>()))
                    .startsWith("\xFF\xD8\xFF"));
}

TEST_F(AccountTest, NoRewordedQuestionAtAllGivesNothingAwayAndSaysSo) {
    Replies replies;
    // The array is spelled out because empty braces would make a JSON null, which is a different
    // reply from a list with nothing in it.
    replies.variants = {{"variants", nlohmann::json::array()}};
    replies.script(service->standIn);
    const Outcome outcome = run({"accounttest"});
    // An empty list passes: with no rephrasing there is none that could give the answer away.
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_THAT(linesOf(outcome.out),
                ::testing::Contains(
                    "  ✓ no rephrasing gives the answer away — none survived the answer-contract check, "
                    "so the card keeps its own wording"));
}

TEST_F(AccountTest, EachWrongAnswerFailsItsOwnLineAndTheRunGoesOn) {
    // Each case alters one good set of replies through change, and failing is the complete line
    // expected for it, detail included, not a fragment.
    struct Case {
        const char* name;
        std::function<void(Replies&)> change;
        std::string failing;
    };
    // Several cases pin a limit. Speech fails as RIFF at 4000 bytes, on its format, and as ID3 at
    // exactly 1000 bytes, on its size, while the 2048 bytes of the good run pass. The probe must
    // be answered 401: both 200 and 403 fail. A graded answer without feedback words fails even
    // though its verdict and score, partial (0.62), are those of the good run.
    const std::vector<Case> cases = {
        {"notReady",
         [](Replies& r) {
             r.readiness["ready"] = false;
             // The problems are printed after the environment, joined by commas in the order
             // given.
             r.readiness["problems"] = {"voices warming up", "quota store unreachable"};
         },
         "  ✗ the hostname serves production, ready — veruduva-tutor / production — voices warming up, quota "
         "store "
         "unreachable"},
        {"staging", [](Replies& r) { r.readiness["environment"] = "staging"; },
         "  ✗ the hostname serves production, ready — veruduva-tutor / staging"},
        {"voiceForAnotherLanguage", [](Replies& r) { r.voice["language"] = "fr"; },
         "  ✗ the teacher's voice is the server's decision — tutor-en-7"},
        {"noVoice", [](Replies& r) { r.voice["voiceFingerprint"] = ""; },
         "  ✗ the teacher's voice is the server's decision"},
        {"gradedWithoutWords", [](Replies& r) { r.meaning["spokenFeedback"] = ""; },
         "  ✗ a spoken answer is graded on meaning — partial (0.62) — "},
        {"spanishCorrectedInEnglish",
         [](Replies& r) {
             // The facts are right and just the language is wrong, so this fails on the language
             // of the feedback rather than its content.
             r.spanish["spokenFeedback"] = "No, that is Velázquez; Picasso painted Guernica in 1937.";
         },
         "  ✗ a Spanish card is corrected in Spanish — wrong — No, that is Velázquez; Picasso painted "
         "Guernica in "
         "1937."},
        {"crossLanguageLetThrough", [](Replies& r) { r.cross["contentVerdict"] = "correct"; },
         "  ✗ a cross-language card grades grammar strictly and explains in the question's language — "
         "correct — "
         "Close: the adjective agrees with a feminine noun, נכונה."},
        {"crossLanguageExplainedInHebrew",
         [](Replies& r) { r.cross["spokenFeedback"] = "כמעט: נכונה, לא נכון."; },
         "  ✗ a cross-language card grades grammar strictly and explains in the question's language — "
         "partial — "
         "כמעט: נכונה, לא נכון."},
        {"rephrasingSpellsTheSurname",
         [](Replies& r) {
             // The surname alone, in capitals, already gives the answer "Picasso" away, so the
             // comparison cannot depend on letter case or on the full name.
             r.variants = {{"variants", {"Quel peintre, PICASSO de son nom, a signé Guernica ?"}}};
         },
         "  ✗ no rephrasing gives the answer away — Quel peintre, PICASSO de son nom, a signé Guernica ?"},
        {"rephrasingGivesTheYear",
         [](Replies& r) {
             // The year counts as part of the answer too. One bad rephrasing of the two fails the
             // line, and both are printed, joined by a slash.
             r.variants = {{"variants", {"Qui a peint Guernica en 1937 ?", "Guernica, de qui ?"}}};
         },
         "  ✗ no rephrasing gives the answer away — Qui a peint Guernica en 1937 ? / Guernica, de qui ?"},
        {"noHookForTheCard", [](Replies& r) { r.wholeCardHook["mnemonic"] = ""; },
         "  ✗ a memory hook is written from the whole card"},
        {"noHookForThePicture", [](Replies& r) { r.pictureHook["mnemonic"] = ""; },
         "  ✗ a picture-only answer gets a memory hook"},
        {"speechAsWave", [](Replies& r) { r.speech = audio("RIFF", 4000); },
         "  ✗ the teacher speaks — 4000 bytes of mp3"},
        {"speechOfExactly1000Bytes", [](Replies& r) { r.speech = audio("ID3", 1000); },
         "  ✗ the teacher speaks — 1000 bytes of mp3"},
        {"callerWithoutSessionServed", [](Replies& r) { r.probe = jsonReply(Replies().voice); },
         "  ✗ the tutor refuses a caller with no session — HTTP 200"},
        {"callerWithoutSessionForbidden",
         [](Replies& r) { r.probe = TutorStandIn::refusal(403, "forbidden", "Not from here."); },
         "  ✗ the tutor refuses a caller with no session — HTTP 403"},
        {"keychainRewritten", [](Replies&) {},
         "  ✗ this computer is not signed in by running the test — credentials/veruduva-bearer-token.txt "
         "rewritten"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comes first because the hook, the scripted replies and header() below all go through the
        // service it leaves in place.
        restart();
        // This case is picked out by name because change is handed just the replies and cannot
        // reach the fixture. The string_view makes this a comparison of text; two plain char
        // pointers would be compared by address.
        if (std::string_view(c.name) == "keychainRewritten") {
            // The credentials file changes while the service is being asked.
            service->standIn.onRequest = [this](const ServiceRequest& request) {
                // The speech request falls between the two inventories the command compares, so
                // the change happens during the run and is reported as "rewritten".
                if (request.url.path() == "/v1/tutor/speak") touchToken();
            };
        }
        Replies replies;
        c.change(replies);
        replies.script(service->standIn);

        const Outcome outcome = run({"accounttest"});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "error: FAILED: accounttest: 1 check(s) failed\n");
        const auto lines = linesOf(outcome.out);
        // Header, thirteen checks and the closing count: a failed check does not shorten the
        // output.
        ASSERT_EQ(lines.size(), 15u) << outcome.out;
        EXPECT_EQ(lines.front(), header());
        EXPECT_EQ(lines.back(), "1 check(s) failed.");
        // All failing lines are gathered and compared as a whole list, so a second check failing
        // for the same altered reply would show. Between the first and last lines, whatever is not
        // a failure must be a pass.
        std::vector<std::string> failed;
        for (const auto& line : lines) {
            if (line.starts_with("  ✗ "))
                failed.push_back(line);
            else if (line != lines.front() && line != lines.back())
                EXPECT_TRUE(line.starts_with("  ✓ ")) << line;
        }
        EXPECT_EQ(failed, std::vector<std::string>{c.failing});
    }
}

TEST_F(AccountTest, WhatCannotBeAskedOrReadEndsTheRunAtOnceWithoutACount) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        // How many checks were passed and printed before the run stopped. A refused token gives 1,
        // since readiness is asked without it; refused grading gives 2, readiness and the voice. A
        // missing token gives 0, so it is noticed before the first check is printed.
        size_t linesAfterHeader;
        // Just the start of the error text, as some messages go on with details such as a parser's
        // words or a file path.
        std::string error;
    };
    const std::vector<Case> cases = {
        {"readinessWithoutProblems",
         [this] {
             // The "problems" field is left out altogether: even with ready true, a reply lacking
             // it counts as unreadable, not as one with no problems.
             service->standIn.script(
                 "/v1/readiness",
                 jsonReply({{"ready", true}, {"service", "s"}, {"environment", "production"}}));
         },
         0, "error: the readiness reply could not be read: "},
        {"readinessAsAPage",
         [this] {
             service->standIn.script("/v1/readiness", {502, "<html>Bad gateway</html>", {}, {}, false});
         },
         0, "error: the readiness reply could not be read: "},
        {"noToken", [this] { fs::remove(tokenFile()); }, 0,
         "error: This device isn't set up for the voice tutor yet. It has no token: put the service's token alone on "
         "the one line of "},
        {"tokenRefused", [this] { service->standIn.acceptToken("another"); }, 1,
         "error: The bearer token was not accepted.\n"},
        {"gradingRefused",
         [this] {
             service->standIn.script("/v1/tutor/grade",
                                     TutorStandIn::refusal(503, "overloaded", "Grading is paused."));
         },
         2, "error: Grading is paused.\n"},
        {"noService", [this] { service.reset(); }, 0, "error: Couldn't reach Veruduva: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        // Taken before prepare, because the noService case resets the service that header() asks
        // for its address.
        const std::string expectedHeader = header();
        c.prepare();
        const Outcome outcome = run({"accounttest"});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(outcome.err.starts_with(c.error)) << outcome.err;
        const auto lines = linesOf(outcome.out);
        ASSERT_EQ(lines.size(), 1 + c.linesAfterHeader) << outcome.out;
        EXPECT_EQ(lines.front(), expectedHeader);
        // The count belongs to runs that reach their end; a run cut short must not look like one.
        EXPECT_EQ(outcome.out.find("check(s) failed"), std::string::npos);
    }
}

// Every live self-test on a device without an address, then without a token:
// its header never shows an empty address, and its one error says what to set.
TEST(AccountTestNoAddress, SaysWhatToSetBeforeAnythingIsSent) {
    CLI::ensureLiveApplication();
    TemporaryFolder folder;
    Settings settings(folder.path() / "settings.json", std::vector<std::string>{});
    // Puts settings from a new temporary folder in place of the shared ones, so an address set on
    // the machine running the tests does not reach the commands. It is declared after settings and
    // so is destroyed before them.
    Settings::SharedOverride shared(settings);
    const std::string support = (folder.path() / "support").string();
    TeacherLanguage::setOverride(TeacherLanguage::en);
    const std::string noAddress = "No tutor service address is set. Set VERUDUVA_API or the setting \"veruduvaAPI\" "
                                  "to the service's https address.";
    // The path in this message lies under support, which VERUDUVA_HOME names in both passes below.
    const std::string noToken = "This device isn't set up for the voice tutor yet. It has no token: put the service's "
                                "token alone on the one line of " +
                                support + "/credentials/veruduva-bearer-token.txt, readable by you only (chmod 600).";
    struct Case {
        std::vector<std::string> words;
        std::string header; // what the command prints before it stops, with "@" for the address
    };
    // Two commands print nothing before they stop. divetest instead reports the problem as a
    // failed check in its output, where "!" marks the place of the message.
    const Case cases[] = {
        {{"accounttest"}, "Veruduva service — @\n"},
        {{"imagetest", "live"}, ""},
        {{"firstruntest", "live"}, ""},
        {{"divetest", "proxy"}, "deep dive — through @\n  ✗ this device can reach the tutor service — !\n"
                                "1 check(s) failed.\n"},
    };
    // The first pass lacks both address and token, yet the expected message names just the
    // address, so the address is looked for first. The second pass supplies it and reaches the
    // missing token.
    for (const bool withAddress : {false, true}) {
        std::map<std::string, std::string> variables = {{"VERUDUVA_HOME", support}};
        if (withAddress) variables.emplace("VERUDUVA_API", "https://127.0.0.1:9");
        Environment::Override environment(variables);
        const std::string address =
            withAddress ? "https://127.0.0.1:9" : "no address (set VERUDUVA_API or the setting \"veruduvaAPI\")";
        const std::string problem = withAddress ? noToken : noAddress;
        for (const Case& c : cases) {
            std::string header = c.header;
            if (auto at = header.find('@'); at != std::string::npos) header.replace(at, 1, address);
            if (auto at = header.find('!'); at != std::string::npos) header.replace(at, 1, problem);
            const Outcome outcome = runMain(c.words);
            EXPECT_EQ(outcome.status, 1) << c.words.front();
            EXPECT_EQ(outcome.out, header) << c.words.front();
            // divetest has already printed the problem as a check, so its error line carries the
            // count; the other commands put the problem itself there.
            const std::string error = c.words.front() == "divetest" ? "FAILED: divetest: 1 check(s) failed" : problem;
            EXPECT_EQ(outcome.err, "error: " + error + "\n") << c.words.front();
        }
    }
    TeacherLanguage::setOverride(std::nullopt);
}

TEST(KeychainGuard, NamesEveryChangeByItemAndTime) {
    using Keychain::Inventory;
    using Keychain::Time;
    const Time first{std::chrono::seconds(1'700'000'000)};
    // A difference of one second under the same item name is enough to be called rewritten.
    const Time later = first + std::chrono::seconds(1);
    struct Case {
        const char* name;
        // An inventory is its items, each a name with a time, followed by the refusal code when
        // the keychain would not list them.
        Inventory before, after;
        std::string detail;
        bool ok;
    };
    // Two empty inventories pass, so an empty keychain is no failure. A refusal on either side
    // fails and its code replaces the list of changes: refusedBefore does not report "a added". In
    // swapped, b gives way to a, and the addition is named before the removal.
    const Case cases[] = {
        {"nothing", {}, {}, "nothing stored, before or after", true},
        {"one",
         {{{"a", first}}, {}},
         {{{"a", first}}, {}},
         "1 stored credential as found (compared by date, not read)",
         true},
        {"two",
         {{{"a", first}, {"b", first}}, {}},
         {{{"a", first}, {"b", first}}, {}},
         "2 stored credentials as found (compared by date, not read)",
         true},
        {"rewritten", {{{"a", first}}, {}}, {{{"a", later}}, {}}, "a rewritten", false},
        {"swapped", {{{"b", first}}, {}}, {{{"a", first}}, {}}, "a added, b removed", false},
        {"refusedBefore",
         {{}, -25308},
         {{{"a", first}}, {}},
         "the keychain would not list what it holds (OSStatus -25308)",
         false},
        {"refusedAfter",
         {{{"a", first}}, {}},
         {{}, -25291},
         "the keychain would not list what it holds (OSStatus -25291)",
         false},
    };
    for (const Case& c : cases) {
        const CLI::KeychainVerdict verdict = CLI::credentialsAsFound(c.before, c.after);
        // The wording and the verdict are checked separately, so a right sentence with the wrong
        // result still fails.
        EXPECT_EQ(verdict.detail, c.detail) << c.name;
        EXPECT_EQ(verdict.ok, c.ok) << c.name;
    }
}

} // namespace
} // namespace vellorin::test
