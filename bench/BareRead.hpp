// A bare read of a collection, the near-limit of a load: the bundle and every
// log read with simdjson into flat arrays, the logs merged, the reviews
// replayed through the engine and the due cards listed, with none of the
// loader's checks, text repair or content fold beyond deletions and edits
// (a card whose texts the load derives again from its fields, as after an
// edit, is taken as askable: a generated card's fields are plain words). It follows
// the load's rules where they change a card's state (the first copy of a
// review wins, corrections stand for the line they correct and are answered
// at its time, the due load balances the Anki-compatible answers), so its due
// cards and recall values are the load's on a generated collection.
//
// Header only: each benchmark is one executable.
#pragma once

#include "core/collection/CollectionDay.hpp"
#include "core/collection/ISO.hpp"
#include "core/store/Replay.hpp"
#include "core/store/Store.hpp"
#include "engine/AnkiScheduler.hpp"
#include "engine/FSRS.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <simdjson.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vellorin::bench {

// Works in one pass held together by member vectors: run() reads the bundle into cards and
// presets, then the content logs, then the review logs, and only after that merges, replays and
// lists. The order matters, because the content logs and the replay look cards up through
// cardIndex, which readBundle fills, and the replay keeps positions into the merged reviews. Each
// preset carries both schedulers and a count of due cards by day, which the replay reads and
// updates as it answers. An object serves one run and is then dropped.
class BareRead {
public:
    struct Due {
        int64_t cid = 0;
        double recall = 0;
        // Compares recall exactly, bit rounding included, so two lists are equal only when their
        // cards, order and computed values all agree.
        bool operator==(const Due&) const = default;
    };

    struct Result {
        size_t dueCount = 0;
        std::vector<Due> first; // the first `listed` due cards
        // Answers put through a scheduler, those of deleted cards included; lines replaced by a
        // correction or left out for another reason do not count.
        size_t replayed = 0;
        uint64_t fileBytes = 0;
    };

    // Reads the collection of `supportDir` (data/bundle.json, review_log.jsonl,
    // content.jsonl) and of `syncRoot`/devices, and lists what is due at `now`.
    static Result run(const std::filesystem::path& supportDir, const std::filesystem::path& syncRoot, double now,
                      size_t listed = 5) {
        BareRead read;
        read.now = now;
        read.readBundle(supportDir / "data" / "bundle.json");
        // The local log goes first: the later sort by time is stable, so where two logs hold the
        // same review the local copy is the one kept.
        std::vector<std::filesystem::path> reviewLogs{supportDir / "review_log.jsonl"};
        std::vector<std::filesystem::path> contentLogs{supportDir / "content.jsonl"};
        std::vector<std::filesystem::path> devices;
        std::error_code error;
        // With the error code passed, a missing devices folder gives an empty loop instead of an
        // exception.
        for (const auto& file : std::filesystem::directory_iterator(syncRoot / "devices", error))
            devices.push_back(file.path());
        // Directory order is unspecified, and the order of the logs settles ties in time, so
        // sorting by path makes runs repeatable.
        std::sort(devices.begin(), devices.end());
        for (const auto& file : devices) {
            const std::string name = file.filename().string();
            if (name.ends_with(".content.jsonl")) {
                contentLogs.push_back(file);
            } else if (name.ends_with(".jsonl") && name.find('.') == name.size() - 6) {
                // The first dot has to be the one of ".jsonl", six characters from the end:
                // "a.jsonl" has its dot at 1 = 7 - 6 and is taken, while "a.b.jsonl" has it at 1,
                // not 3, and is passed over.
                reviewLogs.push_back(file);
            }
        }
        // Has to come after readBundle, whose cards it changes, and before the replay, which
        // leaves deleted cards out of the due load.
        read.readContent(contentLogs);
        for (const auto& file : reviewLogs)
            read.readReviews(file);
        read.merge();
        read.replay();
        Result result = read.dueCards(listed);
        result.fileBytes = read.fileBytes;
        return result;
    }

private:
    struct Card {
        int64_t cid = 0;
        // The count the bundle gives; it stays as read, and the replay counts its own answers in
        // appReviews.
        int64_t reviews = 0;
        int64_t appReviews = 0;
        uint32_t preset = 0; // index into the schedulers; 0 the default
        bool askable = false;
        bool suspended = false;
        bool deleted = false;
        fsrs::FSRSCard state;
    };

    struct Review {
        double ts;
        double overrides; // NaN for none
        int64_t card;
        int64_t grade;
    };

    // The load is shared by the cards of one preset, so an answer to one card can move the due day
    // chosen for the next.
    struct Preset {
        fsrs::FSRSScheduler fsrs;
        fsrs::AnkiScheduler anki;
        // Due counts by collection day, from `firstDay` on.
        std::vector<int64_t> load;
        int64_t firstDay = 0;

        // Returns the count of a day, growing the vector at either end to reach it. With counts
        // for days 10 to 12, day(8) puts two zeros in front and moves firstDay to 8, and day(14)
        // then lengthens the vector to 7. The reference holds only until the next call that grows
        // it.
        int64_t& day(int64_t day) {
            if (load.empty()) firstDay = day;
            if (day < firstDay) {
                load.insert(load.begin(), static_cast<size_t>(firstDay - day), 0);
                firstDay = day;
            }
            if (static_cast<size_t>(day - firstDay) >= load.size())
                load.resize(static_cast<size_t>(day - firstDay) + 1, 0);
            return load[static_cast<size_t>(day - firstDay)];
        }
    };

    static constexpr uint32_t noCard = std::numeric_limits<uint32_t>::max();

    // A file that cannot be read gives an empty string and adds nothing to fileBytes, so an absent
    // log simply contributes no lines.
    simdjson::padded_string readFile(const std::filesystem::path& file) {
        simdjson::padded_string bytes;
        if (simdjson::padded_string::load(file.string()).get(bytes)) return simdjson::padded_string();
        fileBytes += bytes.size();
        return bytes;
    }

    // Keys that are absent leave the defaults of SchedulerConfig in place, and unknown keys are
    // skipped. A value of the wrong type throws, as simdjson's unchecked conversions do.
    static fsrs::SchedulerConfig configOf(simdjson::ondemand::object object) {
        fsrs::SchedulerConfig config;
        const auto numbers = [](simdjson::ondemand::value value) {
            std::vector<double> out;
            for (auto item : value.get_array())
                out.push_back(item.get_double());
            return out;
        };
        // On-demand values are read from the text as the loop passes them, so each is converted at
        // once and not kept for later.
        for (auto field : object) {
            const std::string_view key = field.unescaped_key();
            if (key == "parameters") config.parameters = numbers(field.value());
            else if (key == "desired_retention") config.desiredRetention = field.value().get_double();
            else if (key == "learning_steps") config.learningSteps = numbers(field.value());
            else if (key == "relearning_steps") config.relearningSteps = numbers(field.value());
            else if (key == "maximum_interval") config.maximumInterval = field.value().get_int64();
        }
        return config;
    }

    // The index is the size before the push, so the first preset added gets 0, the value a card's
    // preset starts from. When a name repeats, emplace keeps the first one's index.
    void addPreset(const std::string& name, const fsrs::SchedulerConfig& config) {
        presetIndex.emplace(name, static_cast<uint32_t>(presets.size()));
        presets.push_back({fsrs::FSRSScheduler(config, fsrs::Fuzzing::off), fsrs::AnkiScheduler(config), {}, 0});
    }

    // Empty text is blank too, since all_of holds for an empty range. Only ASCII white space
    // counts: the space and the bytes from tab (0x09) to carriage return (0x0d).
    static bool isBlank(std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); });
    }

    // Takes the value by reference because the caller goes on to read the same one when it is not
    // null. An error counts as not null and so surfaces in that later read.
    static bool isNull(simdjson::ondemand::value& value) {
        bool null = false;
        return !value.is_null().get(null) && null;
    }

    static std::optional<double> date(simdjson::ondemand::value value) {
        if (isNull(value)) return std::nullopt;
        return ISO::scan(std::string_view(value.get_string()));
    }

    // Builds the engine's card from the bundle's state object. A null step, stability or
    // difficulty fails its condition and stays unset, and a due date that is null or absent
    // becomes 0.
    static fsrs::FSRSCard stateOf(simdjson::ondemand::object object) {
        int64_t code = 2;
        std::optional<int64_t> step;
        std::optional<double> stability, difficulty, lastReview;
        double due = 0;
        for (auto field : object) {
            const std::string_view key = field.unescaped_key();
            simdjson::ondemand::value value = field.value();
            if (key == "state") code = value.get_int64();
            else if (key == "step" && !isNull(value)) step = int64_t(value.get_int64());
            else if (key == "stability" && !isNull(value)) stability = double(value.get_double());
            else if (key == "difficulty" && !isNull(value)) difficulty = double(value.get_double());
            else if (key == "due") due = date(value).value_or(0);
            else if (key == "last_review") lastReview = date(value);
        }
        // 1 is learning and 3 relearning; any other code, and an object with no code at all (2
        // from the start), is taken as review.
        const fsrs::FSRSState kind = code == 1   ? fsrs::FSRSState::learning
                                     : code == 3 ? fsrs::FSRSState::relearning
                                                 : fsrs::FSRSState::review;
        fsrs::FSRSCard card(kind, step, stability, difficulty, due, lastReview);
        // Outside learning the step is set to exactly what was read, none included, whatever the
        // constructor made of it.
        if (kind != fsrs::FSRSState::learning) card.step = step;
        return card;
    }

    // The top-level fields are handled in file order, and the presets are built on reaching
    // "cards", so "scheduler" and "schedulers" have to stand before it to take effect. An
    // unreadable bundle throws here, unlike an unreadable log.
    void readBundle(const std::filesystem::path& file) {
        const simdjson::padded_string bytes = readFile(file);
        simdjson::ondemand::parser parser;
        simdjson::ondemand::document document = parser.iterate(bytes);
        std::vector<std::pair<std::string, std::string>> cardPresets; // kept by name until the presets are known
        std::vector<std::string> presetNames;
        for (auto field : document.get_object()) {
            const std::string_view key = field.unescaped_key();
            if (key == "crt") {
                crt = static_cast<double>(int64_t(field.value().get_int64()));
            } else if (key == "scheduler") {
                defaultConfig = configOf(field.value().get_object());
            } else if (key == "schedulers") {
                for (auto preset : field.value().get_object())
                    namedConfigs.emplace_back(std::string(std::string_view(preset.unescaped_key())),
                                              configOf(preset.value().get_object()));
            } else if (key == "cards") {
                // The default goes in first, under the empty name, to get index 0; the named ones
                // follow in bundle order.
                addPreset("", defaultConfig);
                for (const auto& [name, config] : namedConfigs)
                    addPreset(name, config);
                for (auto item : field.value().get_array()) {
                    Card card;
                    bool voiceEligible = false;
                    bool blank = false;
                    bool rederived = false;
                    for (auto cardField : item.get_object()) {
                        const std::string_view name = cardField.unescaped_key();
                        simdjson::ondemand::value value = cardField.value();
                        if (name == "cid") card.cid = value.get_int64();
                        else if (name == "preset" && !isNull(value)) {
                            // A preset name the bundle does not define falls back to 0, the
                            // default.
                            auto found = presetIndex.find(std::string(std::string_view(value.get_string())));
                            card.preset = found == presetIndex.end() ? 0 : found->second;
                        } else if (name == "spoken_question" || name == "expected_answer") {
                            const std::string_view text = value.get_string();
                            blank = blank || isBlank(text);
                            // A text holding the byte 0x1f is treated as one the load derives
                            // again, which below outweighs both a blank text and a false
                            // voice_eligible.
                            if (text.find('\x1f') != std::string_view::npos) rederived = true;
                        } else if (name == "voice_eligible") voiceEligible = value.get_bool();
                        else if (name == "suspended") card.suspended = value.get_bool();
                        else if (name == "reviews") card.reviews = value.get_int64();
                        else if (name == "deleted") card.deleted = value.get_bool();
                        else if (name == "state") card.state = stateOf(value.get_object());
                    }
                    // Decided after the loop because the fields may come in any order. An eligible
                    // card with an empty expected answer is not askable, but the same card with
                    // 0x1f in its question is.
                    card.askable = rederived || (voiceEligible && !blank);
                    // The position is taken before the push. For a repeated cid the first card
                    // keeps the entry, so reviews and content changes go to that one.
                    cardIndex.try_emplace(card.cid, static_cast<uint32_t>(cards.size()));
                    cards.push_back(card);
                }
            }
        }
    }

    // Deletions and restorations change what is due, and so do edits, after
    // which the load derives a card's texts again.
    void readContent(const std::vector<std::filesystem::path>& files) {
        // Kept aside until every log is read, since a later file can hold an earlier change.
        struct Change {
            double ts;
            int64_t card;
            bool deleted;
        };
        std::vector<Change> changes;
        simdjson::ondemand::parser parser;
        for (const auto& file : files) {
            const simdjson::padded_string bytes = readFile(file);
            simdjson::ondemand::document_stream lines;
            // The batch is 1 MiB (1 << 20), and a single line has to fit in it.
            if (parser.iterate_many(bytes, 1 << 20).get(lines)) continue;
            for (auto line : lines) {
                double ts = 0;
                int64_t card = 0;
                // A view into the parser's string buffer, which the next line reuses, so it is
                // compared before the loop moves on.
                std::string_view op;
                simdjson::ondemand::object object;
                if (line.get_object().get(object)) continue;
                for (auto field : object) {
                    const std::string_view key = field.unescaped_key();
                    if (key == "ts") ts = field.value().get_double();
                    else if (key == "card_id") card = field.value().get_int64();
                    else if (key == "op") op = field.value().get_string();
                }
                if (op == "delete" || op == "restore") changes.push_back({ts, card, op == "delete"});
                // Applied at once, without regard to time, because nothing here sets askable back
                // to false.
                if (op == "update")
                    if (auto found = cardIndex.find(card); found != cardIndex.end()) cards[found->second].askable = true;
            }
        }
        // The last change by time wins: a delete at 100 in one file and a restore at 200 in
        // another leave the card present, whichever file was read first. At equal times the log
        // read later wins. Cards without a change keep the bundle's flag.
        std::stable_sort(changes.begin(), changes.end(),
                         [](const Change& a, const Change& b) { return a.ts < b.ts; });
        for (const Change& change : changes)
            if (auto found = cardIndex.find(change.card); found != cardIndex.end())
                cards[found->second].deleted = change.deleted;
    }

    // Appends one log to reviews in file order; sorting and dropping copies wait for merge(), once
    // all logs are in.
    void readReviews(const std::filesystem::path& file) {
        const simdjson::padded_string bytes = readFile(file);
        simdjson::ondemand::parser parser;
        simdjson::ondemand::document_stream lines;
        if (parser.iterate_many(bytes, 1 << 20).get(lines)) return;
        // An estimate of about 150 bytes a line to save reallocations: 1,500,000 bytes reserve
        // room for 10,000 more. A wrong guess costs only time or memory.
        reviews.reserve(reviews.size() + bytes.size() / 150);
        for (auto line : lines) {
            Review review{0, std::numeric_limits<double>::quiet_NaN(), 0, 0};
            simdjson::ondemand::object object;
            if (line.get_object().get(object)) continue;
            for (auto field : object) {
                const std::string_view key = field.unescaped_key();
                if (key == "ts") review.ts = field.value().get_double();
                else if (key == "card_id") review.card = field.value().get_int64();
                else if (key == "final_grade") review.grade = field.value().get_int64();
                else if (key == "overrides_ts") review.overrides = field.value().get_double();
            }
            // Lines without a positive grade are kept as well: the replay does not answer them,
            // but one that names a corrected time still takes that line out.
            reviews.push_back(review);
        }
    }

    // Stable by time, the first copy of each (ts, card) kept.
    void merge() {
        std::stable_sort(reviews.begin(), reviews.end(),
                         [](const Review& a, const Review& b) { return a.ts < b.ts; });
        // Compacts in place; kept never passes i, so no unread line is overwritten. Only kept
        // lines of the same time are searched, backwards: of (5, A), (5, B), (5, A) the third is
        // compared with B, then with A, and dropped, leaving two.
        size_t kept = 0;
        for (size_t i = 0; i < reviews.size(); ++i) {
            bool repeat = false;
            for (size_t k = kept; k > 0 && reviews[k - 1].ts == reviews[i].ts && !repeat; --k)
                repeat = reviews[k - 1].card == reviews[i].card;
            if (!repeat) reviews[kept++] = reviews[i];
        }
        reviews.resize(kept);
    }

    // Works in three stages: settle which lines count and at what time, order them, then answer
    // them one by one while keeping each preset's due load current. Needs reviews sorted and
    // without copies, as merge() leaves them.
    void replay() {
        // The first line at each corrected time.
        std::unordered_map<double, size_t> corrected;
        // NaN is not equal to itself, so the test passes only lines that correct another. SIZE_MAX
        // marks a time for which no line has been found yet.
        for (const Review& review : reviews)
            if (review.overrides == review.overrides) corrected.try_emplace(review.overrides, SIZE_MAX);
        for (size_t i = 0; i < reviews.size(); ++i)
            if (auto found = corrected.find(reviews[i].ts); found != corrected.end() && found->second == SIZE_MAX)
                found->second = i;
        struct Pick {
            double at;
            double ts;
            uint32_t card;
            int64_t grade;
        };
        std::vector<Pick> picks;
        picks.reserve(reviews.size());
        for (const Review& review : reviews) {
            // Any line at a corrected time is dropped, whichever card it names, because the map is
            // keyed by time alone. A correction in the middle of a chain is dropped the same way,
            // leaving only the chain's last line.
            if (review.grade <= 0 || corrected.contains(review.ts)) continue;
            // The chain's root; a chain that comes back on itself stops before the repeat.
            size_t root = SIZE_MAX;
            double at = review.ts;
            double target = review.overrides;
            std::unordered_set<size_t> seen;
            // Takes lines at 100, at 200 correcting 100, and at 300 correcting 200: only the last
            // is left, and it steps to 200, then to 100, where the NaN target ends the walk, so it
            // is answered at 100. If a corrected time has no line, the walk stops and the last
            // time reached stands.
            while (target == target) {
                auto found = corrected.find(target);
                if (found == corrected.end() || found->second == SIZE_MAX || !seen.insert(found->second).second) break;
                root = found->second;
                at = reviews[root].ts;
                target = reviews[root].overrides;
            }
            if (!Replay::isUsableTime(at) || !Replay::isUsableTime(review.ts)) continue;
            auto card = cardIndex.find(review.card);
            if (card == cardIndex.end()) continue;
            picks.push_back({at, review.ts, card->second, review.grade});
        }
        // A correction thus takes the place of the answer it replaces: one made at 300 for 100 is
        // replayed before a review at 150.
        std::stable_sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) {
            return a.at < b.at || (a.at == b.at && a.ts < b.ts);
        });

        // The load starts from the due days in the bundle, before any answer, so that the replay
        // can take a card off its old day and put it on the new one.
        for (const Card& card : cards)
            if (!card.deleted && Replay::countsInDueLoad(card.state, crt))
                presets[card.preset].day(collectionDay(card.state.due, crt)) += 1;
        std::array<int64_t, 99> window{};
        for (const Pick& pick : picks) {
            const std::optional<fsrs::FSRSRating> rating = fsrs::ratingFromRaw(pick.grade);
            if (!rating) continue;
            Card& card = cards[pick.card];
            Preset& preset = presets[card.preset];
            const fsrs::FSRSCard before = card.state;
            // Chosen by the corrected time, so a correction written after the switch to an answer
            // from before it still goes through the FSRS scheduler.
            if (pick.at >= Store::schedulerSwitchAt) {
                int64_t reps = 0;
                // On overflow both counts have the same sign, so that of card.reviews tells which
                // limit to stop at.
                if (__builtin_add_overflow(card.reviews, card.appReviews, &reps))
                    reps = card.reviews > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
                fsrs::AnkiScheduler::Moment moment;
                moment.now = pick.at;
                moment.today = collectionDay(pick.at, crt);
                moment.nextDayAt = nextDayStart(pick.at, crt);
                // Changes with each answer to the card: cid 1000 with 3 reviews in the bundle and
                // 2 replayed so far gives 1005. The sum is unsigned, so it wraps without undefined
                // behaviour.
                moment.seed = static_cast<uint64_t>(card.cid) + static_cast<uint64_t>(std::max<int64_t>(reps, 0));
                bool any = false;
                // Copies the counts from today to 98 days on into a window that starts at 0 for
                // today. With today 20 and firstDay 18, window[0] comes from load[2]; days outside
                // the vector read as 0.
                for (size_t d = 0; d < window.size(); ++d) {
                    const int64_t day = moment.today + static_cast<int64_t>(d) - preset.firstDay;
                    window[d] = day >= 0 && static_cast<size_t>(day) < preset.load.size()
                                    ? preset.load[static_cast<size_t>(day)]
                                    : 0;
                    any = any || window[d] > 0;
                }
                if (any)
                    moment.load = [&window](int64_t day) {
                        return day >= 0 && day < 99 ? window[static_cast<size_t>(day)] : int64_t{0};
                    };
                card.state = preset.anki.answer(Replay::engineInput(before), *rating, moment);
            } else {
                card.state = preset.fsrs.review(Replay::engineInput(before), *rating, pick.at);
            }
            // Counted after the answer, so the seed above uses the number of answers before this
            // one.
            ++card.appReviews;
            ++replayed;
            if (card.deleted) continue;
            // Uses the state from before the answer, under the same test that counted it, so each
            // card is taken off exactly the day it was put on.
            if (Replay::countsInDueLoad(before, crt)) preset.day(collectionDay(before.due, crt)) -= 1;
            if (Replay::countsInDueLoad(card.state, crt)) preset.day(collectionDay(card.state.due, crt)) += 1;
        }
    }

    // Lists by due time, ties in bundle order. dueCount covers all due cards while first stops at
    // the limit: 12 due with a limit of 5 give 12 and five entries.
    Result dueCards(size_t listed) const {
        const int64_t today = collectionDay(now, crt);
        std::vector<std::pair<double, const Card*>> due;
        for (const Card& card : cards) {
            // A replayed answer overrides suspension, and also lets in a card the bundle counts as
            // never reviewed.
            const bool reviewedHere = card.appReviews > 0;
            if (card.deleted || (card.suspended && !reviewedHere) || (card.reviews == 0 && !reviewedHere) ||
                !card.askable)
                continue;
            // Review cards are due by day, so one due later today is already in; learning and
            // relearning cards wait for their exact time.
            const bool isDue = card.state.state == fsrs::FSRSState::review
                                   ? collectionDay(card.state.due, crt) <= today
                                   : card.state.due <= now;
            if (isDue) due.emplace_back(card.state.due, &card);
        }
        std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        Result result;
        result.dueCount = due.size();
        result.replayed = replayed;
        for (size_t i = 0; i < due.size() && i < listed; ++i) {
            const Card& card = *due[i].second;
            result.first.push_back({card.cid, presets[card.preset].fsrs.retrievability(card.state, now)});
        }
        return result;
    }

    double now = 0;
    double crt = 0;
    uint64_t fileBytes = 0;
    size_t replayed = 0;
    fsrs::SchedulerConfig defaultConfig;
    std::vector<std::pair<std::string, fsrs::SchedulerConfig>> namedConfigs;
    std::unordered_map<std::string, uint32_t> presetIndex;
    std::vector<Preset> presets;
    std::vector<Card> cards;
    // Holds positions, not pointers, so entries stay valid while cards grows.
    std::unordered_map<int64_t, uint32_t> cardIndex;
    std::vector<Review> reviews;
};

} // namespace vellorin::bench
