// The recognizer as a verifier of expected speech, on answers spoken by
// espeak-ng's French and English voices.
#include "Recorded.hpp"
#include "core/anki/StarterDeck.hpp"
#include "core/base/Diag.hpp"
#include "live/speech/Phonemizer.hpp"
#include "live/speech/SharedGaussians.hpp"
#include "live/speech/SoundFile.hpp"
#include "live/speech/SpeechRecognizer.hpp"
#include "core/walk/TutorRules.hpp"
#include "live/walk/WalkSpeech.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <random>
#include <sched.h>
#include <thread>

namespace vellorin {
namespace {

// `delay` moves the speech by that many samples, as a microphone would by
// starting at another moment; `floor` is the room's noise (none: a recording's digital silence).
// `partials` counts the partial results `accept` gave, when given.
RecognizerResult result(std::optional<std::vector<float>> samples, const std::string& locale,
                        const ExpectedSpeech& expected, size_t delay = 0, float floor = 0.003f,
                        Partials given = Partials::given, int* partials = nullptr) {
    EXPECT_TRUE(samples);
    auto hearing = Hearing::resolve(locale);
    EXPECT_TRUE(hearing) << locale;
    auto recognizer = makeRecognizer(hearing.value_or(Hearing{locale, false}), expected, given);
    // As a listening turn hears it: quiet before and after, over a room's noise floor.
    samples->insert(samples->begin(), 9600 + delay, 0.0f);
    samples->insert(samples->end(), 12800, 0.0f);
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, floor > 0 ? floor : 1.0f);
    if (floor > 0)
        for (float& sample : *samples) sample += noise(random);
    for (size_t at = 0; at < samples->size(); at += 1600) {
        size_t n = std::min<size_t>(1600, samples->size() - at);
        if (recognizer->accept(std::span<const float>(samples->data() + at, n)) && partials) ++*partials;
    }
    return recognizer->finish();
}

RecognizerResult result(const std::filesystem::path& file, const std::string& locale, const ExpectedSpeech& expected,
                        size_t delay = 0, float floor = 0.003f, Partials given = Partials::given,
                        int* partials = nullptr) {
    return result(SoundFile::readForRecognizer(file), locale, expected, delay, floor, given, partials);
}

// A card of a starter deck as a walk expects it: among its deck's other answers and the command words.
ExpectedSpeech starterDeckTurn(TeacherLanguage language, const std::string& answer) {
    ExpectedSpeech expected{{answer}, {}, commandWords(language == TeacherLanguage::en ? "en" : "fr")};
    for (const auto& card : StarterDeck::cards(language))
        if (card.back != answer) expected.competitors.emplace_back(card.back);
    return expected;
}

std::string heard(const std::filesystem::path& file, const std::string& locale, const ExpectedSpeech& expected,
                  size_t delay = 0) {
    return result(file, locale, expected, delay).text;
}

// The recognizer's settings changed for one scope.
class WithSettings {
public:
    template <typename Change>
    explicit WithSettings(Change change) {
        DecoderSettings settings = before;
        change(settings);
        DecoderSettings::setCurrent(settings);
    }
    ~WithSettings() { DecoderSettings::setCurrent(before); }

private:
    const DecoderSettings before = DecoderSettings::current();
};

// Every score measured, also those a turn's decision does not hang on.
WithSettings everyScore() {
    return WithSettings([](DecoderSettings& settings) { settings.everyScore = true; });
}

const std::vector<std::string> frenchCommands{"stop", "on arrête", "garde-la pour la fin", "on en parle"};
const std::vector<std::string> englishCommands{"stop", "keep it for the end", "let's talk about it"};

TEST(Recognizer, hearsExpectedAnswersAndNotWrongOnes) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    struct Case {
        const char* name;
        const char* spoken;
        const char* voice;
        const char* locale;
        ExpectedSpeech expected;
        std::string transcript;
    };
    ExpectedSpeech french{{"la tour Eiffel"}, {"le château de Versailles", "l'arc de triomphe", "Notre-Dame"},
                          frenchCommands};
    ExpectedSpeech english{{"the mitochondria"}, {"the nucleus", "the ribosome", "photosynthesis"}, englishCommands};
    // A learner of English whose commands are French, and the other way round.
    ExpectedSpeech englishCard = english;
    englishCard.commands = frenchCommands;
    englishCard.commandLanguage = "fr";
    ExpectedSpeech frenchCard = french;
    frenchCard.commands = englishCommands;
    frenchCard.commandLanguage = "en";
    ExpectedSpeech spanish{{"el jardín de las delicias"}, {"la catedral de Toledo", "el museo del Prado"},
                           frenchCommands, "fr"};
    ExpectedSpeech russian{{"весна"}, {"словарь", "страна", "лампа"}, frenchCommands, "fr"};
    const Case cases[] = {
        {"french answer", "la tour Eiffel", "fr", "fr-FR", french, "la tour Eiffel"},
        {"french answer in another voice", "la tour Eiffel", "fr+m3", "fr-FR", french, "la tour Eiffel"},
        {"french competitor", "le château de Versailles", "fr", "fr-FR", french, "le château de Versailles"},
        {"french command", "on arrête", "fr", "fr-FR", french, "on arrête"},
        {"english answer", "the mitochondria", "en-us", "en-US", english, "the mitochondria"},
        {"english competitor", "the ribosome", "en-us", "en-US", english, "the ribosome"},
        {"english command", "stop", "en-us", "en-US", english, "stop"},
        {"french command in an english answer's turn", "garde-la pour la fin", "fr", "en-US", englishCard,
         "garde-la pour la fin"},
        {"english command in a french answer's turn", "let's talk about it", "en-us", "fr-FR", frenchCard,
         "let's talk about it"},
        {"french answer with english commands", "la tour Eiffel", "fr", "fr-FR", frenchCard, "la tour Eiffel"},
        {"spanish answer", "el jardín de las delicias", "es", "es-ES", spanish, "el jardín de las delicias"},
        {"spanish competitor", "la catedral de Toledo", "es", "es-ES", spanish, "la catedral de Toledo"},
        {"russian answer by dictation", "весна", "ru", "ru-RU", russian, "весна"},
        {"russian competitor by dictation", "словарь", "ru", "ru-RU", russian, "словарь"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(heard(speech.say(c.spoken, c.voice), c.locale, c.expected), c.transcript);
    }
}

TEST(Recognizer, speechThatMatchesNothingSaysSoAndSilenceIsEmpty) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    ExpectedSpeech french{{"la tour Eiffel"}, {"le château de Versailles"}, frenchCommands};
    EXPECT_EQ(heard(speech.say("je ne sais vraiment pas du tout, aucune idée", "fr"), "fr-FR", french),
              unmatchedSpeechMarker("fr"));
    ExpectedSpeech english{{"the mitochondria"}, {"the nucleus"}, englishCommands};
    EXPECT_EQ(heard(speech.say("please bring me a cup of coffee with two sugars", "en-us"), "en-US", english),
              unmatchedSpeechMarker("en"));
    EXPECT_EQ(heard(speech.silence(2), "fr-FR", french), "");
}

TEST(Recognizer, commandsAndAnswersAreAcceptedByMarginsOfTheirOwn) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    ExpectedSpeech french{{"la tour Eiffel"}, {"le château de Versailles"}, frenchCommands};
    auto answer = speech.say("la tour Eiffel", "fr");
    auto command = speech.say("on arrête", "fr");
    const double answers = acceptanceMargin("fr"), sure = answerSureness("fr"), commands = commandMargin("fr");
    setAcceptanceMargin("fr", 100);
    setAnswerSureness("fr", 100);
    EXPECT_EQ(heard(command, "fr-FR", french), "on arrête");
    EXPECT_EQ(heard(answer, "fr-FR", french), unmatchedSpeechMarker("fr"));
    setAcceptanceMargin("fr", answers);
    setAnswerSureness("fr", sure);
    setCommandMargin("fr", 100);
    EXPECT_EQ(heard(command, "fr-FR", french), unmatchedSpeechMarker("fr"));
    EXPECT_EQ(heard(answer, "fr-FR", french), "la tour Eiffel");
    setCommandMargin("fr", commands);
}

TEST(Recognizer, aCommandWinsOnlyByItsLeadOverEveryAnswer) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    ExpectedSpeech french{{"la tour Eiffel"}, {"le château de Versailles"}, frenchCommands};
    auto command = speech.say("on arrête", "fr");
    const double lead = commandLead("fr");
    EXPECT_EQ(heard(command, "fr-FR", french), "on arrête");
    // A lead no command reaches: the command gives way to the answer or to unmatched speech.
    setCommandLead("fr", 100);
    EXPECT_NE(heard(command, "fr-FR", french), "on arrête");
    setCommandLead("fr", lead);
}

// The spotter finds a command where it was said, whatever the rest of the turn, and scores it below its
// words said in its place when they are not there.
TEST(Recognizer, theSpotterScoresTheCommandSaidAboveTheOthers) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    const auto every = everyScore();
    ExpectedSpeech english{{"the mitochondria"}, {"the nucleus", "the ribosome"}, englishCommands};
    auto spotOf = [](const RecognizerResult& heard, const std::string& command) {
        EXPECT_TRUE(heard.verification);
        if (!heard.verification) return -HUGE_VAL;
        const auto& spots = heard.verification->spots;
        auto found = std::find_if(spots.begin(), spots.end(), [&](const auto& s) { return s.command == command; });
        EXPECT_NE(found, spots.end()) << command;
        return found == spots.end() ? -HUGE_VAL : found->score;
    };
    const auto said = result(speech.say("keep it for the end", "en-us"), "en-US", english);
    const double kept = spotOf(said, "keep it for the end");
    EXPECT_TRUE(std::isfinite(kept));
    EXPECT_LT(spotOf(said, "let's talk about it"), kept);
    const auto answered = result(speech.say("the mitochondria", "en-us"), "en-US", english);
    EXPECT_LT(spotOf(answered, "keep it for the end"), kept);
}

TEST(Recognizer, aTextIsAlsoJudgedOverItsOwnWords) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    ExpectedSpeech english{{"the mitochondria"}, {"the nucleus", "the ribosome"}, englishCommands};
    auto answered = result(speech.say("the mitochondria", "en-us"), "en-US", english);
    ASSERT_TRUE(answered.verification);
    const Verification& right = *answered.verification;
    EXPECT_EQ(answered.text, "the mitochondria");
    // The words lie inside the speech the loop found, and they beat it there.
    EXPECT_GT(right.answerFrames, 0);
    EXPECT_LE(right.answerFrames, right.speechFrames + 10);
    EXPECT_GE(right.answerWordsMargin, acceptanceWordsMargin("en"));
    auto other = result(speech.say("please bring me a cup of coffee with two sugars", "en-us"), "en-US", english);
    ASSERT_TRUE(other.verification);
    EXPECT_LT(other.verification->answerWordsMargin, right.answerWordsMargin);
    EXPECT_EQ(other.text, unmatchedSpeechMarker("en"));
}

// The best answer's lead over the next one is measured with the best left out: were it searched again, the
// lead would be nothing.
TEST(Recognizer, anAnswersLeadIsMeasuredOverTheNextAnswer) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    const auto every = everyScore();
    ExpectedSpeech english{{"the mitochondria"},
                           {"the nucleus", "the ribosome", "photosynthesis", "George Washington", "the Pacific Ocean",
                            "Shakespeare", "the heart", "London", "oxygen", "the Amazon river", "Isaac Newton",
                            "a triangle", "Mount Everest", "the Roman Empire", "gravity", "an elephant", "the piano",
                            "Jupiter", "democracy"},
                           englishCommands};
    auto answered = result(speech.say("the mitochondria", "en-us"), "en-US", english);
    ASSERT_TRUE(answered.verification && answered.verification->answerLead);
    EXPECT_EQ(answered.verification->answer, std::optional<std::string>("the mitochondria"));
    EXPECT_GT(*answered.verification->answerLead, 1.0);
    // Among a few answers a lead says little: it is not measured.
    ExpectedSpeech few{{"the mitochondria"}, {"the nucleus", "the ribosome"}, englishCommands};
    auto among = result(speech.say("the mitochondria", "en-us"), "en-US", few);
    ASSERT_TRUE(among.verification);
    EXPECT_EQ(among.verification->answer, std::optional<std::string>("the mitochondria"));
    EXPECT_FALSE(among.verification->answerLead);
}

// A deck of twenty English answers and one of three French ones, with their commands.
ExpectedSpeech mitochondriaAmongTwenty() {
    return {{"the mitochondria"},
            {"the nucleus", "the ribosome", "photosynthesis", "George Washington", "the Pacific Ocean", "Shakespeare",
             "the heart", "London", "oxygen", "the Amazon river", "Isaac Newton", "a triangle", "Mount Everest",
             "the Roman Empire", "gravity", "an elephant", "the piano", "Jupiter", "democracy"},
            commandWords("en")};
}
ExpectedSpeech eiffelAmongThree() {
    return {{"la tour Eiffel"}, {"le château de Versailles", "Victor Hugo"}, commandWords("fr")};
}

// The lead over the next answer, the spotter and the searches from one zero are made only where a turn's
// decision hangs on them: made or not, every turn is decided alike.
TEST(Recognizer, aTurnIsDecidedAlikeWhetherOrNotEveryScoreIsSearched) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    const ExpectedSpeech english = mitochondriaAmongTwenty();
    const ExpectedSpeech french = eiffelAmongThree();
    const std::tuple<const char*, const char*, const char*, const ExpectedSpeech*> takes[] = {
        {"the mitochondria", "en-us", "en-US", &english},      // heard by its margins
        {"the mitosis", "en-us+f3", "en-US", &english},        // a near miss: its lead decides
        {"keep it for the end", "en-us", "en-US", &english},   // a command the spotter may take
        {"on arrête", "fr", "fr-FR", &french},                 // a command held to its lead from one zero
        {"le chat noir", "fr", "fr-FR", &french},              // other speech
    };
    for (const auto& [said, voice, locale, expected] : takes) {
        SCOPED_TRACE(said);
        const auto take = speech.say(said, voice);
        const RecognizerResult needed = result(take, locale, *expected);
        RecognizerResult every;
        {
            const auto all = everyScore();
            every = result(take, locale, *expected);
        }
        EXPECT_EQ(needed.text, every.text);
        ASSERT_TRUE(needed.verification && every.verification);
        EXPECT_EQ(needed.verification->answerMargin, every.verification->answerMargin);
        EXPECT_EQ(needed.verification->commandMargin, every.verification->commandMargin);
        if (needed.verification->answerLead) EXPECT_EQ(needed.verification->answerLead, every.verification->answerLead);
        if (std::string(locale) == "en-US") EXPECT_TRUE(every.verification->answerLead);
    }
    // The searches from one zero are made only where the other margins hear a command, whatever is asked.
    const RecognizerResult stopped = result(speech.say("on arrête", "fr"), "fr-FR", french);
    EXPECT_EQ(stopped.text, "on arrête");
    ASSERT_TRUE(stopped.verification);
    EXPECT_GT(stopped.verification->commandEvenLead, -0.15);
    // An answer its margins hear is held to its lead over the next, so that is searched; among a few answers,
    // where no lead is measured, nothing more is.
    const RecognizerResult heard = result(speech.say("the mitochondria", "en-us"), "en-US", english);
    EXPECT_EQ(heard.text, "the mitochondria");
    ASSERT_TRUE(heard.verification && heard.verification->answerLead);
    EXPECT_FALSE(*heard.verification->answerLead < 0);
    const RecognizerResult fewer = result(speech.say("la tour Eiffel", "fr"), "fr-FR", french);
    EXPECT_EQ(fewer.text, "la tour Eiffel");
    ASSERT_TRUE(fewer.verification);
    EXPECT_FALSE(fewer.verification->answerLead);
}

// Where every score is asked for, each place aligns the card's answer's sounds over its words' frames, for the
// benchmark's turns; a turn whose decision needs none, and an answer that is not the card's, align nothing.
TEST(Recognizer, theCardsAnswersSoundsAreAlignedOverItsWordsWhereEveryScoreIsAsked) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    const ExpectedSpeech english = mitochondriaAmongTwenty();
    const auto take = speech.say("the mitochondria", "en-us");
    RecognizerResult every;
    {
        const auto all = everyScore();
        every = result(take, "en-US", english);
    }
    ASSERT_TRUE(every.verification);
    ASSERT_FALSE(every.verification->atOffsets.empty());
    for (const auto& place : every.verification->atOffsets) {
        ASSERT_EQ(place.answer, "the mitochondria");
        std::vector<std::string> spoken;
        int frames = 0;
        for (const auto& [sound, length] : place.answerSounds) {
            EXPECT_GT(length, 0);
            frames += length;
            if (sound != "SIL") spoken.push_back(sound);
        }
        // "the" then "mitochondria" (M AY T AH K AA N D R IY AH in every rendering), within the words' frames and
        // the few either side.
        ASSERT_GE(spoken.size(), 12u);
        EXPECT_EQ(spoken[spoken.size() - 11], "M");
        EXPECT_EQ(spoken.back(), "AH");
        EXPECT_LE(std::abs(frames - place.answerFrames), 10);
    }
    const RecognizerResult needed = result(take, "en-US", english);
    ASSERT_TRUE(needed.verification);
    for (const auto& place : needed.verification->atOffsets) EXPECT_TRUE(place.answerSounds.empty());
    ExpectedSpeech other = english;
    other.answers = {"the heart"};
    other.competitors.push_back("the mitochondria");
    RecognizerResult competitor;
    {
        const auto all = everyScore();
        competitor = result(take, "en-US", other);
    }
    ASSERT_TRUE(competitor.verification);
    for (const auto& place : competitor.verification->atOffsets) {
        EXPECT_EQ(place.answer, "the mitochondria");
        EXPECT_TRUE(place.answerSounds.empty());
    }
}

TEST(Recognizer, theGaussiansSharedBetweenSearchesScoreAsTheLibraryItself) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    const ExpectedSpeech english = mitochondriaAmongTwenty();
    const ExpectedSpeech french = eiffelAmongThree();
    // Every search: the loop, the answers, the commands, the spotter, the next answer's and those from one zero,
    // whose decoders score every sound; a take delayed within a frame, as another place is.
    const auto all = everyScore();
    checkGaussianScores(true);
    const GaussianCheck before = gaussianScoresChecked();
    result(speech.say("the mitosis", "en-us+f3"), "en-US", english);
    result(speech.say("keep it for the end", "en-us"), "en-US", english);
    result(speech.say("on arrête", "fr"), "fr-FR", french, 40);
    result(speech.say("le chat noir", "fr"), "fr-FR", french);
    checkGaussianScores(false);
    const GaussianCheck after = gaussianScoresChecked();
    EXPECT_GT(after.frames - before.frames, 1000);
    EXPECT_EQ(after.differing - before.differing, 0);
}

TEST(Recognizer, whereSpeechFallsWithinAFrameDoesNotChangeWhatIsHeard) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    ExpectedSpeech french{{"la tour Eiffel"}, {"le château de Versailles", "le Louvre"}, commandWords("fr")};
    // A voice whose margin, scored at one place only, moved from -1.4 to +4.3 per frame as the take was delayed.
    const auto take = speech.say("la tour Eiffel", "fr+m3");
    std::vector<double> margins;
    for (size_t delay = 0; delay < 160; delay += 16) {
        SCOPED_TRACE(delay);
        auto heard = result(take, "fr-FR", french, delay);
        EXPECT_EQ(heard.text, "la tour Eiffel");
        ASSERT_TRUE(heard.verification);
        margins.push_back(heard.verification->answerMargin);
    }
    const double mean = std::accumulate(margins.begin(), margins.end(), 0.0) / double(margins.size());
    for (double margin : margins) EXPECT_NEAR(margin, mean, 2.0);
}

TEST(Recognizer, aRecordingsDigitalSilenceIsHeardLikeAQuietRoom) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    ExpectedSpeech english{{"Canberra"}, {"Ottawa", "the Parthenon", "Paris"}, commandWords("en")};
    const auto take = speech.say("Canberra", "en-us");
    EXPECT_EQ(result(take, "en-US", english, 0, 0.0f).text, "Canberra");
    EXPECT_EQ(result(take, "en-US", english).text, "Canberra");
}

// Takes that differ only in the dither of their last bit, as two conversions of one recording do, are both heard
// as the card's: over digital silence "Homère" was unmatched and "Les artères" heard as "Athènes", and which of
// them a take was hung on that bit.
TEST(Recognizer, aTakeIsHeardAlikeWhateverItsLastBit) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    const std::pair<const char*, TeacherLanguage> takes[] = {{"Homère", TeacherLanguage::fr},
                                                             {"Vincent van Gogh", TeacherLanguage::fr},
                                                             {"Les artères", TeacherLanguage::fr},
                                                             {"The mitochondrion", TeacherLanguage::en}};
    for (const auto& [answer, deck] : takes) {
        SCOPED_TRACE(answer);
        const bool english = deck == TeacherLanguage::en;
        const auto samples = SoundFile::readForRecognizer(speech.say(answer, english ? "en-us" : "fr+f2"));
        ASSERT_TRUE(samples);
        std::vector<float> dithered = *samples;
        std::mt19937 random(5);
        std::uniform_int_distribution<int> bit(-1, 1);
        for (float& sample : dithered) sample += float(bit(random)) / 32768.0f;
        const ExpectedSpeech expected = starterDeckTurn(deck, answer);
        const std::string locale = english ? "en-US" : "fr-FR";
        EXPECT_EQ(result(samples, locale, expected, 0, 0.0f).text, answer);
        EXPECT_EQ(result(dithered, locale, expected, 0, 0.0f).text, answer);
    }
}

// An answer that another of the deck fits about as well, the places within a frame split between them, is not
// clearly either: heard as nothing and asked again, never graded. "Diamond", another card's answer, heard as the
// card's "Diamonds" would be graded correct. One that leads the next is heard as before.
TEST(Recognizer, anAnswerLeadingTheNextByNothingIsNotHeard) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    const struct {
        const char* said;
        const char* voice;
        const char* card;
        const char* other; // a deck answer beside the starter deck's
        const char* heard;
    } takes[] = {
        {"Diamond", "en-us", "Diamonds", "Diamond", "(unrecognized speech)"},
        {"Diamond", "en-gb", "Diamonds", "Diamond", "(unrecognized speech)"},
        {"Diamonds", "en-us", "Diamond", "Diamonds", "Diamonds"},
    };
    for (const auto& take : takes) {
        SCOPED_TRACE(take.said);
        SCOPED_TRACE(take.voice);
        ExpectedSpeech expected = starterDeckTurn(TeacherLanguage::en, take.card);
        std::erase(expected.competitors, std::string(take.card));
        if (std::ranges::find(expected.competitors, take.other) == expected.competitors.end())
            expected.competitors.emplace_back(take.other);
        EXPECT_EQ(result(speech.say(take.said, take.voice), "en-US", expected).text, take.heard);
    }
}

// A year is expected in each way people say it, and said in one it fits the others nearly as well: measured over
// them, the lead over the next answer was nothing and the card's own year was asked again every time. Measured
// over the deck's other answers, the year said is heard as the card's; another card's year, or one a little off,
// is still not.
TEST(Recognizer, aNumberCardsAnswerLeadsTheDecksOtherAnswersNotItsOwnOtherSayings) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    std::vector<std::string> deck;
    for (const auto& other : StarterDeck::cards(TeacherLanguage::en)) deck.emplace_back(other.back);
    const struct {
        const char* said;
        const char* voice;
        int speed;
        const char* card;
        bool heardAsCard;
    } takes[] = {
        {"1789", "en-us+m4", 190, "1789", true},
        {"1989", "en-us+m4", 190, "1989", true},
        {"Neil Armstrong, 1969", "en-us+f3", 150, "Neil Armstrong, 1969", true},
        {"1989", "en-us+m4", 190, "1789", false},
        {"seventeen ninety-three", "en-us+m4", 190, "1789", false},
        {"nineteen ninety-nine", "en-us+m4", 190, "1989", false},
    };
    for (const auto& take : takes) {
        SCOPED_TRACE(take.said);
        SCOPED_TRACE(take.card);
        BundleCard card;
        card.expected_answer = take.card;
        const auto heard = result(speech.say(take.said, take.voice, take.speed), "en-US",
                                  WalkSpeech::answerAmong(card, deck, "en", "en"), 0, 0.001f);
        EXPECT_EQ(WalkSpeech::saysAnswer(card, "en", heard.text), take.heardAsCard) << heard.text;
    }
}

// The card's answer said by a voice the model hears badly fits another card's answer a little better, and the
// deck's search, whose beam lost the card's path, put that one far ahead of the rest: sure by that lead it was
// graded, a lapse for a right answer. Held to its lead over the card's own answer it is asked again; another
// card's answer said clearly is still heard as that one.
TEST(Recognizer, anotherCardsAnswerIsSureOnlyByItsLeadOverTheCardsOwn) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    const struct {
        const char* said;
        const char* voice;
        const char* card;
        const char* heard;
    } takes[] = {
        {"Homer", "en-gb-x-rp+f3", "Homer", "(unrecognized speech)"},
        {"Diamond", "en-us", "Homer", "Diamond"},
    };
    for (const auto& take : takes) {
        SCOPED_TRACE(take.said);
        SCOPED_TRACE(take.voice);
        EXPECT_EQ(result(speech.say(take.said, take.voice), "en-US", starterDeckTurn(TeacherLanguage::en, take.card)).text,
                  take.heard);
    }
}

// The card's answer said in a quiet room by a voice the model hears badly fitted a stop phrase better in the
// commands' search than itself in the answers', each search measuring from a zero of its own: heard as "stop the
// walk", it ended the walk on a right answer. Stops said in its place still end it.
TEST(Recognizer, aStopIsHeardOnlyWhereItFitsBetterThanTheCardsAnswerFromOneZero) {
    if (!testing::RecordedSpeech::fliteAvailable()) GTEST_SKIP() << "needs flite";
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    BundleCard card;
    card.expected_answer = "Ottawa";
    std::vector<std::string> deck;
    for (const auto& other : StarterDeck::cards(TeacherLanguage::en)) deck.emplace_back(other.back);
    const ExpectedSpeech turn = WalkSpeech::answerAmong(card, deck, "en", "en");
    const struct {
        const char* said;
        const char* voice;
    } takes[] = {{"Ottawa", "flite:awb"}, {"stop the walk", "flite:awb"}, {"let's stop", "en-us"}};
    for (const auto& take : takes) {
        SCOPED_TRACE(take.said);
        EXPECT_EQ(result(speech.say(take.said, take.voice), "en-US", turn, 0, 0.001f, Partials::none).text, take.said);
    }
}

// A stop said in place of the answer was heard as the card's answer and graded: searched beside the answer, the stop
// fits the turn better. The card's answer said by the same voice is still heard.
// A card of the speech benchmark's French deck as a walk expects it.
ExpectedSpeech frenchDeckTurn(const std::string& answer) {
    static const std::vector<std::string> deck{
        "la tour Eiffel", "Paris", "le château de Versailles", "Victor Hugo", "la Seine", "Napoléon Bonaparte",
        "la photosynthèse", "le cœur", "une pomme", "le chat", "la lune", "l'océan Atlantique", "le mont Blanc",
        "Jules César", "la Révolution française", "le fromage", "une bibliothèque", "la grenouille", "le printemps",
        "Marie Curie", "la gravité", "un triangle", "le cerveau", "la Loire", "Molière", "un éléphant", "la Bretagne",
        "le violon", "l'hydrogène", "une montagne", "le dictionnaire", "la baguette", "Jeanne d'Arc", "le Danube",
        "une étoile filante", "la démocratie", "le papillon", "Claude Monet", "la Méditerranée"};
    BundleCard card;
    card.expected_answer = answer;
    return WalkSpeech::answerAmong(card, deck, "fr", "fr");
}

TEST(Recognizer, aStopSaidAsAnAnswerThatFitsItAsWellIsNotGraded) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    const std::string answer = "la Méditerranée";
    const ExpectedSpeech turn = frenchDeckTurn(answer);
    const RecognizerResult stop =
        result(speech.say("arrête s'il te plaît", "fr+f4", 170), "fr-FR", turn, 0, 0.003f, Partials::none);
    ASSERT_TRUE(stop.verification);
    EXPECT_EQ(stop.verification->answer, answer) << "the take no longer shows the fault";
    EXPECT_NE(stop.text, answer);
    EXPECT_EQ(result(speech.say("la Méditerranée", "fr+f4", 170), "fr-FR", turn, 0, 0.003f, Partials::none).text,
              answer);
}

// The stop phrases searched at once with the answer's own search, on decoders of their own, decide a turn as they do
// searched after it: those decoders must also know the turn's answers, the answer heard being searched on them for
// the stop's lead over it.
TEST(Recognizer, theStopsSearchedBesideTheAnswersOwnSearchDecideAsSearchedAfterIt) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    const ExpectedSpeech turn = frenchDeckTurn("la Méditerranée");
    const auto take = speech.say("arrête s'il te plaît", "fr+f4", 170);
    std::vector<RecognizerResult> heard;
    for (bool beside : {false, true}) {
        const WithSettings settings([&](DecoderSettings& decoder) { decoder.stopsBeside = beside; });
        heard.push_back(result(take, "fr-FR", turn, 0, 0.003f, Partials::none));
        ASSERT_TRUE(heard.back().verification);
    }
    ASSERT_TRUE(heard[0].verification->stopLeadOverAnswer) << "the take no longer has the stops searched";
    EXPECT_EQ(heard[1].text, heard[0].text);
    ASSERT_TRUE(heard[1].verification->stopLeadOverAnswer);
    EXPECT_DOUBLE_EQ(*heard[1].verification->stopLeadOverAnswer, *heard[0].verification->stopLeadOverAnswer);
}

// Said in place of an answer by a high voice, «arrête la balade» fits «la Méditerranée» better than the stop itself,
// the answer's "a" held over "la bala" and its other sounds squeezed to their shortest: graded, it recorded a lapse
// for another card. The answer said by that voice keeps its sounds' proportions and is heard.
TEST(Recognizer, anAnswerHeardBesideAStopByStretchingOneSoundIsNotGraded) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    const RecognizerResult stop = result(speech.say("arrête la balade", "fr+f4", 140), "fr-FR",
                                         frenchDeckTurn("une étoile filante"), 0, 0.002f, Partials::none);
    ASSERT_TRUE(stop.verification);
    EXPECT_EQ(stop.verification->answer, "la Méditerranée") << "the take no longer shows the fault";
    EXPECT_NE(stop.text, "la Méditerranée");
    EXPECT_EQ(result(speech.say("la Méditerranée", "fr+f4", 140), "fr-FR", frenchDeckTurn("la Méditerranée"), 0,
                     0.002f, Partials::none)
                  .text,
              "la Méditerranée");
}

// A wrong answer said on a card ("Saturn" for "Jupiter") fitted a stop phrase of the walk's tables a little better
// than unmatched speech, by the margin the command words need, and ended the walk. A stop phrase said by the same
// voice still ends it.
TEST(Recognizer, aWrongAnswerFittingAStopPhraseByLittleIsNoStop) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    BundleCard card;
    card.expected_answer = "Jupiter";
    const std::vector<std::string> deck{"the mitochondria", "George Washington", "the Pacific Ocean", "photosynthesis",
                                        "Shakespeare", "the heart", "London", "oxygen", "the Amazon river",
                                        "Isaac Newton", "a triangle", "Mount Everest", "the Roman Empire", "gravity",
                                        "an elephant", "the piano", "Jupiter", "democracy", "a butterfly",
                                        "the Sahara desert"};
    const ExpectedSpeech turn = WalkSpeech::answerAmong(card, deck, "en", "en");
    for (const char* voice : {"en-029", "en-029+m3"}) {
        SCOPED_TRACE(voice);
        const RecognizerResult wrong = result(speech.say("Saturn", voice, 180), "en-US", turn, 0, 0.005f, Partials::none);
        ASSERT_TRUE(wrong.verification);
        EXPECT_EQ(wrong.verification->command, "stop the walk") << "the take no longer shows the fault";
        EXPECT_FALSE(TutorRules::isStopRequest(wrong.text)) << wrong.text;
        EXPECT_EQ(result(speech.say("stop the walk", voice, 180), "en-US", turn, 0, 0.005f, Partials::none).text,
                  "stop the walk");
    }
}

// Starter-deck answers a walk once never heard, each said by the voice of its
// deck's language in a room as quiet as the walk's microphone and expected
// among its deck's other answers and the command words, as a walk expects it.
TEST(Recognizer, starterDeckAnswersAreHeardAmongTheirDeck) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    const struct {
        const char* answer;
        TeacherLanguage deck;
        const char* why;
    } takes[] = {
        {"Dopamine", TeacherLanguage::en, "the dictionary says D AA P AH M AY N, the voice -meen"},
        {"Canberra", TeacherLanguage::fr, "a nasal vowel said bare and an r the English model does not hear"},
        {"Non bis in idem", TeacherLanguage::fr, "\"in\" said as English, whose switch was read as sounds"},
    };
    for (const auto& take : takes) {
        SCOPED_TRACE(take.answer);
        SCOPED_TRACE(take.why);
        const bool english = take.deck == TeacherLanguage::en;
        const auto said = speech.say(take.answer, english ? "en-us" : "fr");
        EXPECT_EQ(result(said, english ? "en-US" : "fr-FR", starterDeckTurn(take.deck, take.answer), 0, 0.001f).text,
                  take.answer);
    }
}

// A whole recording heard on one core without partial results (as `vellorin
// hear` is) is decided as a turn is, whose places within a frame are scored at once.
TEST(Recognizer, aRecordingHeardOnOneCoreIsDecidedAsATurn) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    ExpectedSpeech english{{"the mitochondria"}, {"the nucleus", "the ribosome"}, englishCommands};
    ExpectedSpeech french{{"la tour Eiffel"}, {"le château de Versailles"}, frenchCommands};
    const std::tuple<const char*, const char*, const char*, const ExpectedSpeech*> takes[] = {
        {"the mitochondria", "en-us", "en-US", &english},
        {"please bring me a cup of coffee", "en-us", "en-US", &english},
        {"on arrête", "fr", "fr-FR", &french},
    };
    for (const auto& [said, voice, locale, expected] : takes) {
        SCOPED_TRACE(said);
        const auto take = speech.say(said, voice);
        int streamed = 0, whole = 0;
        auto turn = result(take, locale, *expected, 0, 0.003f, Partials::given, &streamed);
        cpu_set_t all, one;
        ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &one);
                break;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        auto recording = result(take, locale, *expected, 0, 0.003f, Partials::none, &whole);
        sched_setaffinity(0, sizeof all, &all);
        EXPECT_GT(streamed, 0);
        EXPECT_EQ(whole, 0);
        EXPECT_EQ(recording.text, turn.text);
        ASSERT_TRUE(turn.verification && recording.verification);
        EXPECT_EQ(recording.verification->answerMargin, turn.verification->answerMargin);
        EXPECT_EQ(recording.verification->commandMargin, turn.verification->commandMargin);
    }
}

// People's read sentences said after a verdict (Debian's pocketsphinx-testdata) are no reply: the replies
// search fitted "let's talk about it" into a third of one, which opened a conversation, and "later" into a
// tenth of another, which kept the card.
TEST(Recognizer, aPersonsSentenceAfterAVerdictIsNoReply) {
    const std::filesystem::path book = "/usr/share/pocketsphinx/test/data/librivox";
    if (!std::filesystem::exists(book)) GTEST_SKIP() << "needs Debian's pocketsphinx-testdata";
    ExpectedSpeech reply;
    reply.commands = WalkSpeech::replyWords("en");
    reply.competitors = {"he was not an ill disposed young man"};
    for (const char* take :
         {"sense_and_sensibility_01_austen_64kb-0870.wav", "sense_and_sensibility_01_austen_64kb-0920.wav"}) {
        SCOPED_TRACE(take);
        EXPECT_EQ(heard(book / take, "en-US", reply), unmatchedSpeechMarker("en"));
    }
}

// After a verdict the turn expects every phrase of the walk's tables. Each search measures a frame from the best
// sound it keeps active, so a phrase once scored lower the more phrases the turn expected: «on arrête» there fell
// under unmatched speech and under the card's answer. Scored from every sound, a phrase scores as it does among few.
TEST(Recognizer, aReplyAfterAVerdictScoresAlikeHoweverManyPhrasesTheTurnExpects) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    BundleCard card;
    card.expected_answer = "la tour Eiffel";
    const ExpectedSpeech every = WalkSpeech::replyAfter(card, "fr", "fr");
    ExpectedSpeech few = every;
    few.commands = commandWords("fr");
    ASSERT_GT(every.commands.size(), 4 * few.commands.size());
    struct Case {
        const char* said;
        const char* voice;
        bool reply;
    };
    for (const auto& [said, voice, reply] : {Case{"on arrête", "fr+m3", true}, Case{"garde-la pour la fin", "fr+f4", true},
                                             Case{"la tour Eiffel", "fr+m3", false}, Case{"le Danube", "fr+f4", false}}) {
        SCOPED_TRACE(said);
        const auto take = speech.say(said, voice);
        const RecognizerResult amongEvery = result(take, "fr-FR", every);
        ASSERT_TRUE(amongEvery.verification);
        if (!reply) {
            EXPECT_TRUE(amongEvery.text == card.expected_answer || isUnmatchedSpeech(amongEvery.text)) << amongEvery.text;
            continue;
        }
        EXPECT_EQ(amongEvery.text, said);
        const auto& own = few.commands;
        if (std::find(own.begin(), own.end(), said) == own.end()) continue;
        const RecognizerResult amongFew = result(take, "fr-FR", few);
        ASSERT_TRUE(amongFew.verification);
        EXPECT_EQ(amongFew.text, said);
        // Alike but for the paths the beam keeps among more phrases (a few points apart where each search had its zero).
        EXPECT_NEAR(amongEvery.verification->commandWordsMargin, amongFew.verification->commandWordsMargin, 0.5);
        EXPECT_NEAR(*amongEvery.verification->commandLead, *amongFew.verification->commandLead, 0.5);
    }
}

// After a verdict «en creuse» is not expected on its own: said, it is heard as "on creuse", which asks the same,
// while expected it fitted a keep said there better than the keep did and crowded it out.
TEST(Recognizer, aKeepSaidAfterAVerdictIsNotTakenByASpellingOfARequestToTalk) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    BundleCard card;
    card.expected_answer = "la tour Eiffel";
    const ExpectedSpeech turn = WalkSpeech::replyAfter(card, "fr", "fr");
    struct Case {
        const char* said;
        const char* asks; // what the turn's best command asks
        const char* heard; // none: not checked
    };
    for (const auto& [said, asks, heard] : {Case{"garde-le", "keep", nullptr}, Case{"en creuse", "dive", "on creuse"}}) {
        SCOPED_TRACE(said);
        const RecognizerResult got = result(speech.say(said, "fr+m3"), "fr-FR", turn);
        ASSERT_TRUE(got.verification && got.verification->command);
        const auto found = turn.commandAsks.find(*got.verification->command);
        EXPECT_EQ(found == turn.commandAsks.end() ? "" : found->second, asks) << *got.verification->command;
        if (heard) EXPECT_EQ(got.text, heard);
    }
}

// The walk's answer turn for the French starter deck's card answered `answer`.
ExpectedSpeech frenchStarterAnswerTurn(const std::string& answer) {
    BundleCard card;
    card.expected_answer = answer;
    std::vector<std::string> deck;
    for (const auto& other : StarterDeck::cards(TeacherLanguage::fr)) deck.emplace_back(other.back);
    return WalkSpeech::answerAmong(card, deck, "fr", "fr");
}

// A stop said in place of an answer ends the walk: an answer turn expects few commands, so the other stops are
// searched again on their own where the turn matched nothing, never taken for the card's answer nor an answer
// taken for them.
TEST(Recognizer, aStopSaidAsAnAnswerIsHeardWhereTheTurnMatchedNothingElse) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    const ExpectedSpeech turn = frenchStarterAnswerTurn("Canberra");
    struct Case {
        const char* said;
        const char* voice;
        const char* heard; // none: neither a stop nor the card's answer
    };
    for (const auto& [said, voice, heard] :
         {Case{"arrête la révision", "fr+m3", "arrête la révision"}, Case{"stop la révision", "fr+f4", "stop la révision"},
          // Fitting their words too little for a reply, but far better than the card's answer.
          Case{"on peut arrêter", "fr+f2", "on peut arrêter"}, Case{"arrête la session", "fr+f4", "arrête la session"},
          Case{"Canberra", "fr+m3", "Canberra"}, Case{"la tour de Pise", "fr+f4", nullptr},
          Case{"le fleuve Amazone", "fr+m3", nullptr}}) {
        SCOPED_TRACE(said);
        const auto take = speech.say(said, voice);
        const std::string text = result(take, "fr-FR", turn, 0, 0.003f, Partials::none).text;
        if (heard) EXPECT_EQ(text, heard);
        else EXPECT_FALSE(TutorRules::isStopRequest(text) || text == "Canberra") << text;
    }
}

// Another answer of the deck said on a card fits some phrase of many better than the card's answer, the one answer the
// search again holds beside them: «le Danube» said on «la Loire» was heard as "on peut arrêter" and ended the walk,
// though the stop fitted the speech less well than «le Danube» did. A stop said by the same voice still ends it.
TEST(Recognizer, anotherAnswerOfTheDeckFittingTheSpeechBetterThanAStopIsNoStop) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    const ExpectedSpeech turn = frenchDeckTurn("la Loire");
    const RecognizerResult other =
        result(speech.say("le Danube", "fr+f4", 140), "fr-FR", turn, 0, 0.003f, Partials::none);
    ASSERT_TRUE(other.verification && other.verification->stopSearch);
    ASSERT_TRUE(TutorRules::isStopRequest(other.verification->stopSearch->command.value_or("")))
        << "the take no longer shows the fault";
    EXPECT_FALSE(TutorRules::isStopRequest(other.text)) << other.text;
    const std::string stop =
        result(speech.say("arrête s'il te plaît", "fr+f4", 140), "fr-FR", turn, 0, 0.003f, Partials::none).text;
    EXPECT_TRUE(TutorRules::isStopRequest(stop)) << stop;
}

// The stop searched again is held to margins of its own, which the benchmark sweeps from the scores the turn
// keeps of that search: «j'arrête» said by this voice fits its words too little for a reply, but is heard where a
// stop needs less.
TEST(Recognizer, aStopSearchedAgainIsHeldToItsOwnMarginsAndItsScoresKept) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    const ExpectedSpeech turn = frenchStarterAnswerTurn("Canberra");
    const auto take = speech.say("j'arrête", "fr+f2");
    const RecognizerResult built = result(take, "fr-FR", turn, 0, 0.003f, Partials::none);
    ASSERT_TRUE(built.verification && built.verification->stopSearch);
    const Verification& again = *built.verification->stopSearch;
    EXPECT_EQ(again.command, "j'arrête");
    const Acceptance margins = Acceptance::of("fr");
    ASSERT_LT(again.commandWordsMargin, margins.stopWords) << "the take no longer shows the margin";
    EXPECT_FALSE(TutorRules::isStopRequest(built.text)) << built.text;

    setStopMargins("fr", again.commandWordsMargin - 1, std::min(margins.stopLead, again.commandLead.value_or(0) - 1));
    const RecognizerResult looser = result(take, "fr-FR", turn, 0, 0.003f, Partials::none);
    setStopMargins("fr", NAN, NAN);
    EXPECT_EQ(looser.text, "j'arrête");
    // A reply after a verdict keeps its own margins.
    EXPECT_EQ(Acceptance::of("fr").stopWords, margins.replyWords);
}

// What a turn is heard as does not hang on what the recognizer heard before
// it: a process's first turn and one after a noisy room are scored alike
// (the noise the front end removes was once carried from search to search,
// and a short answer said just after another lost to unmatched speech).
TEST(Recognizer, aTakeIsScoredAlikeWhateverCameBefore) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    ExpectedSpeech french{{"Canberra"}, {"Ottawa", "Le nœud sinusal", "La dopamine"}, frenchCommands};
    const auto take = speech.say("Canberra", "fr");
    const auto other = speech.say("le traité de Versailles", "fr");
    auto first = result(take, "fr-FR", french);
    result(other, "fr-FR", french, 0, 0.03f); // a louder room
    auto again = result(take, "fr-FR", french);
    EXPECT_EQ(first.text, "Canberra");
    EXPECT_EQ(again.text, first.text);
    ASSERT_TRUE(first.verification && again.verification);
    EXPECT_EQ(again.verification->answerMargin, first.verification->answerMargin);
    EXPECT_EQ(again.verification->commandMargin, first.verification->commandMargin);
    EXPECT_EQ(again.verification->answerWordsMargin, first.verification->answerWordsMargin);
}

// The final search begun when the speech looked over is the turn's result,
// unless speech came again; then the whole turn is searched.
TEST(Recognizer, aSettledSearchStandsUnlessSpeechCameAgain) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    ExpectedSpeech english{{"the mitochondria"}, {"the nucleus", "the ribosome"}, englishCommands};
    auto hearing = Hearing::resolve("en-US");
    ASSERT_TRUE(hearing);
    auto take = [&](const std::string& text) {
        auto samples = SoundFile::readForRecognizer(speech.say(text, "en-us")).value_or(std::vector<float>{});
        samples.insert(samples.begin(), 4800, 0.0f);
        samples.insert(samples.end(), 12800, 0.0f);
        std::mt19937 random(3);
        std::normal_distribution<float> noise(0.0f, 0.003f);
        for (float& sample : samples) sample += noise(random);
        return samples;
    };
    auto feed = [](SpeechRecognizer& recognizer, const std::vector<float>& samples) {
        for (size_t at = 0; at < samples.size(); at += 1600)
            recognizer.accept(std::span<const float>(samples.data() + at, std::min<size_t>(1600, samples.size() - at)));
    };
    const auto answer = take("the mitochondria");
    const std::vector<float> room = [] {
        std::vector<float> samples(16000);
        std::mt19937 random(5);
        std::normal_distribution<float> noise(0.0f, 0.003f);
        for (float& sample : samples) sample = noise(random);
        return samples;
    }();

    auto spoken = makeRecognizer(*hearing, english);
    feed(*spoken, answer);
    spoken->settle();
    feed(*spoken, room);
    auto result = spoken->finish();
    EXPECT_EQ(result.text, "the mitochondria");
    ASSERT_TRUE(result.verification);
    EXPECT_EQ(result.verification->answer, std::optional<std::string>("the mitochondria"));
    spoken.reset(); // gives the decoders back

    // Settled over the room alone, the answer after it is not searched.
    auto early = makeRecognizer(*hearing, english);
    feed(*early, room);
    early->settle();
    feed(*early, answer);
    EXPECT_EQ(early->finish().text, "");
    early.reset();

    auto resumed = makeRecognizer(*hearing, english);
    feed(*resumed, room);
    resumed->settle();
    resumed->unsettle();
    feed(*resumed, answer);
    EXPECT_EQ(resumed->finish().text, "the mitochondria");
    resumed.reset();

    // Where no streaming search heard the words (here there is none), the settled search's text comes
    // as a partial result once it is ready, so that the turn ends on its silence.
    auto unheard = makeRecognizer(*hearing, english, Partials::none);
    feed(*unheard, answer);
    unheard->settle();
    std::optional<RecognizerResult> partial;
    for (int wait = 0; wait < 200 && !partial; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        partial = unheard->accept(std::span<const float>(room.data(), 1600));
    }
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->text, "the mitochondria");
    EXPECT_FALSE(partial->final);
    EXPECT_FALSE(unheard->accept(std::span<const float>(room.data(), 1600))); // given once
    EXPECT_EQ(unheard->finish().text, "the mitochondria");
    unheard.reset();

    // A turn that waited past where it would have ended, in vain, is heard as it would have been there:
    // by its settled search, or by a search of the audio up to there.
    const auto other = take("the nucleus");
    for (bool settled : {true, false}) {
        SCOPED_TRACE(settled ? "settled" : "not settled");
        auto waited = makeRecognizer(*hearing, english);
        feed(*waited, answer);
        if (settled) waited->settle();
        waited->markEnd();
        waited->unsettle();
        feed(*waited, other);
        waited->endAtMark();
        auto heard = waited->finish();
        EXPECT_EQ(heard.text, "the mitochondria");
        ASSERT_TRUE(heard.verification);
        EXPECT_EQ(heard.verification->answer, std::optional<std::string>("the mitochondria"));
    }
    // The mark of a turn that had heard only the room; without `endAtMark` what came after it is heard.
    for (bool ended : {true, false}) {
        auto waited = makeRecognizer(*hearing, english);
        feed(*waited, room);
        waited->markEnd();
        feed(*waited, answer);
        if (ended) waited->endAtMark();
        EXPECT_EQ(waited->finish().text, ended ? "" : "the mitochondria");
    }
}

// French said in one breath runs its words together ("on en parle", its "en" a single sound): heard with its
// neighbours as one word the command fits its take; its words apart, the English model's sounds for a word's
// edges fit them worse than the phone loop does.
TEST(Recognizer, aWordOfOneSoundHeardWithItsNeighbourFitsFrenchSaidInOneBreath) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    ExpectedSpeech french{{"la tour Eiffel"}, {"le château de Versailles", "Victor Hugo", "la Révolution française"},
                          commandWords("fr")};
    const auto take = speech.say("on en parle", "fr+m3");
    const auto before = Phonemizer::PronunciationSettings::current();
    auto margin = [&](std::set<std::string> wholeIn) {
        auto settings = before;
        settings.oneSoundCommandsIn = std::move(wholeIn);
        Phonemizer::PronunciationSettings::setCurrent(settings);
        const RecognizerResult heard = result(take, "fr-FR", french);
        Phonemizer::PronunciationSettings::setCurrent(before);
        EXPECT_TRUE(heard.verification);
        EXPECT_EQ(heard.verification ? heard.verification->command : std::nullopt, "on en parle");
        return std::pair{heard.text, heard.verification ? heard.verification->commandMargin : -HUGE_VAL};
    };
    const auto [wholeText, whole] = margin({"fr"});
    const auto [apartText, apart] = margin({});
    EXPECT_EQ(wholeText, "on en parle");
    EXPECT_EQ(apartText, unmatchedSpeechMarker("fr"));
    EXPECT_GT(whole, apart + 2);
}

// To the English model espeak-ng's French open o sounds like its AO with an L after it: «Ottawa» said by a high
// voice lost to unmatched speech among the starter deck's answers, heard so it is the card's; wrong answers with
// the same sound are not taken for it.
TEST(Recognizer, aFrenchOpenOIsAlsoHeardAsTheEnglishModelHearsIt) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    const auto before = Phonemizer::PronunciationSettings::current();
    auto withoutIt = before;
    withoutIt.frenchAnswerVariants.clear();
    struct Case {
        const char* said;
        const char* voice;
        int wordsPerMinute;
        const char* card;
        std::string heard, heardWithout;
    };
    const std::string unheard = unmatchedSpeechMarker("fr");
    const Case cases[] = {
        {"Ottawa", "fr+f4", 140, "Ottawa", "Ottawa", unheard},
        {"Toronto", "fr-be+m2", 150, "Ottawa", unheard, unheard},
        {"Monaco", "fr+f4", 140, "Ottawa", unheard, unheard},
    };
    for (const Case& c : cases) {
        auto take = SoundFile::readForRecognizer(speech.say(c.said, c.voice, c.wordsPerMinute));
        ASSERT_TRUE(take);
        // At a walk's level, whatever the voice's own.
        const double level = std::sqrt(std::inner_product(take->begin(), take->end(), take->begin(), 0.0) / take->size());
        for (float& sample : *take) sample *= static_cast<float>(0.05 / level);
        const ExpectedSpeech turn = starterDeckTurn(TeacherLanguage::fr, c.card);
        EXPECT_EQ(result(take, "fr-FR", turn, 0, 0.001f, Partials::none).text, c.heard) << c.said;
        Phonemizer::PronunciationSettings::setCurrent(withoutIt);
        EXPECT_EQ(result(take, "fr-FR", turn, 0, 0.001f, Partials::none).text, c.heardWithout) << c.said;
        Phonemizer::PronunciationSettings::setCurrent(before);
    }
}

// The command and the answer searched again from the loop's zero score as they do where every search scores
// every sound; the command only where it leads the answers.
TEST(Recognizer, aTextSearchedAgainFromTheLoopsZeroScoresAsWhereEverySoundIsScored) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    ExpectedSpeech french{{"la tour Eiffel"}, {"le château de Versailles", "Victor Hugo"}, commandWords("fr")};
    const auto command = speech.say("on arrête", "fr"), answer = speech.say("la tour Eiffel", "fr");
    const DecoderSettings before = DecoderSettings::current();
    auto scored = [&](const std::filesystem::path& take, bool everySound) {
        DecoderSettings settings = before;
        (everySound ? settings.everySoundIn : settings.evenCommandsIn) = {"fr"};
        if (!everySound) settings.evenAnswersIn = {"fr"};
        settings.everyScore = true;
        DecoderSettings::setCurrent(settings);
        const RecognizerResult heard = result(take, "fr-FR", french);
        DecoderSettings::setCurrent(before);
        EXPECT_TRUE(heard.verification);
        return heard.verification.value_or(Verification{});
    };
    const Verification everySound = scored(command, true), even = scored(command, false);
    ASSERT_EQ(even.command, std::optional<std::string>("on arrête"));
    ASSERT_EQ(everySound.command, even.command);
    EXPECT_NEAR(even.commandEvenWordsMargin, everySound.commandWordsMargin, 0.01);
    EXPECT_NEAR(even.commandEvenMargin, everySound.commandMargin, 0.01);
    // Searched apart, the command measured from a zero of its own.
    EXPECT_GT(std::abs(even.commandWordsMargin - even.commandEvenWordsMargin), 2);
    const Verification answered = scored(answer, false), answeredEverySound = scored(answer, true);
    ASSERT_EQ(answered.answer, std::optional<std::string>("la tour Eiffel"));
    EXPECT_EQ(answered.commandEvenWordsMargin, -HUGE_VAL);
    EXPECT_NEAR(answered.answerEvenWordsMargin, answeredEverySound.answerWordsMargin, 0.01);
    // Where the command leads, its lead over the answer from that zero; with the answers not measured so, only
    // where the turn is heard as a command, and alike, though the loop from that zero, which the lead needs not,
    // is searched only where every score is asked for.
    EXPECT_GT(even.commandEvenLead, 0);
    DecoderSettings commandsOnly = before;
    commandsOnly.evenCommandsIn = {"fr"};
    commandsOnly.evenAnswersIn.clear();
    DecoderSettings::setCurrent(commandsOnly);
    const RecognizerResult stopped = result(command, "fr-FR", french), notStopped = result(answer, "fr-FR", french);
    DecoderSettings::setCurrent(before);
    ASSERT_TRUE(stopped.verification && notStopped.verification);
    EXPECT_EQ(stopped.text, "on arrête");
    EXPECT_NEAR(stopped.verification->commandEvenLead, even.commandEvenLead, 1e-9);
    EXPECT_EQ(stopped.verification->commandEvenMargin, -HUGE_VAL);
    EXPECT_EQ(notStopped.text, "la tour Eiffel");
    EXPECT_EQ(notStopped.verification->commandEvenLead, -HUGE_VAL);
    EXPECT_EQ(notStopped.verification->answerEvenMargin, -HUGE_VAL);
    // Not asked for, nothing is measured so.
    DecoderSettings unasked = before;
    unasked.evenCommandsIn.clear();
    DecoderSettings::setCurrent(unasked);
    const RecognizerResult plain = result(command, "fr-FR", french);
    DecoderSettings::setCurrent(before);
    ASSERT_TRUE(plain.verification);
    EXPECT_EQ(plain.verification->commandEvenWordsMargin, -HUGE_VAL);
    EXPECT_EQ(plain.verification->answerEvenWordsMargin, -HUGE_VAL);
    EXPECT_EQ(plain.verification->commandEvenLead, -HUGE_VAL);
}

// Other talkers go on after the answer: searched whole, the turn was heard as a longer answer stretched
// over their talk, or its answer outweighed by it.
const std::vector<std::string> englishAnswers{
    "London",           "the mitochondria", "George Washington", "the Pacific Ocean",
    "photosynthesis",   "Shakespeare",      "the heart",         "oxygen",
    "the Amazon river", "Isaac Newton",     "a triangle",        "Mount Everest",
    "the Roman Empire", "gravity",          "an elephant",       "the piano",
    "Jupiter",          "democracy",        "a butterfly",       "the Sahara desert"};

// `words` 0.4 s into a turn that lasts `after` samples past them, two talkers `db` under them all along, from the
// `offset`th sample of their talk on.
std::vector<float> amongTalkers(testing::RecordedSpeech& speech, const std::vector<float>& words, double db,
                                size_t offset, size_t after) {
    std::vector<float> talk;
    for (const char* said : {"the cell wall", "Manchester", "Abraham Lincoln", "the Indian Ocean",
                             "fermentation", "Charles Dickens", "the kidney", "nitrogen"}) {
        auto other = SoundFile::readForRecognizer(speech.say(said, "en-gb"));
        EXPECT_TRUE(other);
        if (!other) return {};
        talk.insert(talk.end(), other->begin(), other->end());
        talk.insert(talk.end(), 1600, 0.0f);
    }
    auto level = [](const std::vector<float>& samples) {
        double sum = 0;
        for (float sample : samples)
            sum += double(sample) * sample;
        return std::sqrt(sum / double(samples.size()));
    };
    std::vector<float> turn(6400, 0.0f);
    turn.insert(turn.end(), words.begin(), words.end());
    turn.insert(turn.end(), after, 0.0f);
    const double gain = level(words) / std::pow(10.0, db / 20) / level(talk) / std::sqrt(2.0);
    std::mt19937 random(5);
    std::normal_distribution<float> floor(0.0f, 0.003f);
    for (size_t i = 0; i < turn.size(); ++i)
        turn[i] += floor(random) + float(gain * (talk[(i + offset) % talk.size()] +
                                                 talk[(i + offset + talk.size() / 2) % talk.size()]));
    return turn;
}

RecognizerResult heardWhole(const std::vector<float>& turn, const ExpectedSpeech& expected) {
    auto recognizer = makeRecognizer(*Hearing::resolve("en-US"), expected, Partials::none);
    for (size_t at = 0; at < turn.size(); at += 1600)
        recognizer->accept(std::span<const float>(turn.data() + at, std::min<size_t>(1600, turn.size() - at)));
    return recognizer->finish();
}

TEST(Recognizer, anAnswerAmongOtherTalkersIsHeardAsTheCards) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    auto words = SoundFile::readForRecognizer(speech.say("London", "en-us+f3"));
    ASSERT_TRUE(words);
    // 2 s after the answer, the talkers 12 dB under it.
    const ExpectedSpeech expected{{englishAnswers[0]}, {englishAnswers.begin() + 1, englishAnswers.end()}, englishCommands};
    const RecognizerResult result = heardWhole(amongTalkers(speech, *words, 12, 0, 32000), expected);
    EXPECT_EQ(result.text, "London");
    ASSERT_TRUE(result.verification);
    EXPECT_TRUE(result.verification->loudRoom);
}

// "let's stop" among other talkers, whose commands search at every place kept "let's talk" (of "let's talk about
// it") stretched to the turn's end and pruned the command said: searched again with wider beams, it is heard.
TEST(Recognizer, aCommandWhoseSearchEndedNowhereIsSearchedAgainWithWiderBeams) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    auto words = SoundFile::readForRecognizer(speech.say("let's stop", "en-gb-scotland"));
    ASSERT_TRUE(words);
    const auto turn = amongTalkers(speech, *words, 14, 7919, 24000);
    const ExpectedSpeech expected{{englishAnswers[0]}, {englishAnswers.begin() + 1, englishAnswers.end()},
                                  commandWords("en")};
    {
        WithSettings once([](DecoderSettings& settings) { settings.widerCommandsIn.clear(); });
        const RecognizerResult result = heardWhole(turn, expected);
        ASSERT_TRUE(result.verification);
        for (const auto& at : result.verification->atOffsets) EXPECT_FALSE(at.command);
        EXPECT_EQ(result.text, unmatchedSpeechMarker("en"));
    }
    EXPECT_EQ(heardWhole(turn, expected).text, "let's stop");
}

// A turn's scores, whether it expects an answer, and the text they decide on.
struct DecisionCase {
    const char* name;
    Verification scores;
    bool expectsAnswer;
    std::string text;
};

// A French turn whose best command scores so, its best answer far under the loop.
Verification commandTurn(const std::string& command, double margin, double wordsMargin, double lead) {
    Verification v;
    v.answer = "la lune";
    v.answerMargin = -6;
    v.answerWordsMargin = -9;
    v.command = command;
    v.commandMargin = margin;
    v.commandWordsMargin = wordsMargin;
    v.commandLead = lead;
    return v;
}

TEST(Acceptance, wordsMarginsHoldOnlyWhereAnAnswerIsExpected) {
    Acceptance margins{.answer = 0, .answerWords = -1, .command = 2, .commandWords = 4, .lead = 0.5, .reply = -1};
    auto scores = [](double answer, double answerWords, double command, double commandWords,
                     std::optional<double> lead) {
        Verification v;
        v.answer = "the heart";
        v.answerMargin = answer;
        v.answerWordsMargin = answerWords;
        v.command = "stop";
        v.commandMargin = command;
        v.commandWordsMargin = commandWords;
        v.commandLead = lead;
        return v;
    };
    const std::string unmatched = unmatchedSpeechMarker("en");
    const DecisionCase cases[] = {
        {"both margins met: the answer", scores(1, 0, -5, -5, -3), true, "the heart"},
        {"the turn's margin alone is not enough", scores(1, -2, -5, -5, -3), true, unmatched},
        {"the words' margin alone is not enough", scores(-1, 3, -5, -5, -3), true, unmatched},
        {"a command with its margins and lead wins over the answer", scores(1, 0, 3, 5, 1), true, "stop"},
        {"a command short of its words' margin gives way", scores(1, 0, 3, 3, 1), true, "the heart"},
        {"a command short of its lead gives way", scores(1, 0, 3, 5, 0), true, "the heart"},
        {"no answer to beat: no lead needed", scores(1, 0, 3, 5, std::nullopt), true, "stop"},
        {"a reply needs only the reply margin", scores(-5, -5, -0.5, -9, 4.5), false, "stop"},
        {"an answer in reply needs the reply margin", scores(-0.5, -9, -5, -9, -4.5), false, "the heart"},
        {"the answer said again outscores a reply: the answer", scores(6, -9, 3, -9, -3), false, "the heart"},
        {"nothing met", scores(-5, -5, -5, -9, -3), false, unmatched},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(margins.decide(c.scores, c.expectsAnswer, "en"), c.text);
    }
}

TEST(Acceptance, anAnswerShortOfItsMarginsIsHeardWhenSureByItsLeadOrByALoudRoomsMargins) {
    Acceptance margins{.answer = 0,
                       .answerWords = -1,
                       .command = 2,
                       .commandWords = 4,
                       .lead = 0.5,
                       .reply = -1,
                       .sure = 6,
                       .leadWeight = 2,
                       .missingLead = -4,
                       .sureWords = -12,
                       .loudAnswer = -10,
                       .loudAnswerWords = -12};
    auto scores = [](double answer, double answerWords, std::optional<double> next, bool loud = false) {
        Verification v;
        v.answer = "the heart";
        v.answerMargin = answer;
        v.answerWordsMargin = answerWords;
        v.answerLead = next;
        v.loudRoom = loud;
        return v;
    };
    const std::string unmatched = unmatchedSpeechMarker("en");
    const DecisionCase cases[] = {
        {"the margins alone", scores(1, 0, 0), true, "the heart"},
        {"short of both margins, sure by its lead", scores(-2, -9, 4), true, "the heart"},
        {"short of both margins, led by too little", scores(-2, -9, 3.9), true, unmatched},
        {"sure, but its own words far below the loop", scores(-2, -13, 20), true, unmatched},
        {"no next answer: the lead counts as the missing one's", scores(14, -9, std::nullopt), true,
         "the heart"},
        {"none fitting the turn: the lowest lead counts as the missing one's", scores(13, -9, -HUGE_VAL),
         true, unmatched},
        {"after a verdict the reply margin alone decides", scores(-2, -9, 20), false, unmatched},
        {"short of the margins, unsure, in a loud room: the loud room's margins met", scores(-6, -8, 0, true),
         true, "the heart"},
        {"the same in a quiet room", scores(-6, -8, 0), true, unmatched},
        {"below the loud room's margin", scores(-10.5, -8, 0, true), true, unmatched},
        {"below the loud room's margin over its words", scores(-6, -12.5, 0, true), true, unmatched},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(margins.decide(c.scores, c.expectsAnswer, "en"), c.text);
    }
}

TEST(Acceptance, aRoomOnlyALittleLoudHoldsAnAnswerNearlyToTheQuietRoomsMargins) {
    const Acceptance margins{.answer = 0,
                             .answerWords = -1,
                             .command = 2,
                             .commandWords = 4,
                             .lead = 0.5,
                             .reply = -1,
                             .loudAnswer = -10,
                             .loudAnswerWords = -11,
                             .loudFrom = 20,
                             .quietFrom = 30};
    auto scores = [](double voiceOverRoom, double answer, double answerWords, bool loud = true) {
        Verification v;
        v.answer = "the heart";
        v.answerMargin = answer;
        v.answerWordsMargin = answerWords;
        v.loudRoom = loud;
        v.voiceOverRoom = voiceOverRoom;
        return v;
    };
    const std::string unmatched = unmatchedSpeechMarker("en");
    const DecisionCase cases[] = {
        {"louder than the loud end: the loud room's margins", scores(12, -9.9, -10.9), true, "the heart"},
        {"at the loud end", scores(20, -9.9, -10.9), true, "the heart"},
        {"halfway: halfway between the margins", scores(25, -4.9, -5.9), true, "the heart"},
        {"halfway, short of the turn's margin", scores(25, -5.1, -5), true, unmatched},
        {"halfway, short of the words' margin", scores(25, -4, -6.1), true, unmatched},
        {"nearly quiet: nearly the quiet room's margins", scores(29, -1.1, 0), true, unmatched},
        {"a room not taken for a loud one keeps the quiet margins", scores(15, -0.5, 0, false), true, unmatched},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(margins.decide(c.scores, c.expectsAnswer, "en"), c.text);
    }
}

// English's own loud-room margins, on right answers measured in the benchmark's rooms with the voice some 21 dB above
// white noise or babble: heard by the loud room's margins, not held nearly to the quiet room's; the same scores
// in a room heard as quiet, or with the voice farther above the room, are not enough.
TEST(Acceptance, englishAnswersAVoiceALittleAboveALoudRoomAreHeldToTheLoudRoomsMargins) {
    auto scores = [](double voiceOverRoom, double answer, double answerWords, double lead, bool loud = true) {
        Verification v;
        v.answer = "Jupiter";
        v.answerMargin = answer;
        v.answerWordsMargin = answerWords;
        v.answerLead = lead;
        v.loudRoom = loud;
        v.voiceOverRoom = voiceOverRoom;
        return v;
    };
    const std::string unmatched = unmatchedSpeechMarker("en");
    const DecisionCase cases[] = {
        {"white noise, the voice 21.1 dB above it", scores(21.1, -3.15, -7.77, 12.7), true, "Jupiter"},
        {"babble, the voice 21.2 dB above it", scores(21.2, -7.20, -7.29, 13.0), true, "Jupiter"},
        {"the same in a room heard as quiet", scores(21.2, -7.20, -7.29, 13.0, false), true, unmatched},
        {"the voice 26 dB above the room", scores(26, -7.20, -7.29, 13.0), true, unmatched},
    };
    const Acceptance english = Acceptance::of("en");
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(english.decide(c.scores, c.expectsAnswer, "en"), c.text);
    }
}

// French's own loud-room margins, on turns measured in the benchmark's rooms: the right answers nearest the margin
// are heard, the wrong answer nearest them is not, and a mild room stays near the quiet room's margin.
TEST(Acceptance, frenchLoudRoomsHearTheirNearestRightAnswersAndNotTheNearestWrongOne) {
    auto scores = [](double voiceOverRoom, double answer) {
        Verification v;
        v.answer = "une pomme";
        v.answerMargin = answer;
        v.answerWordsMargin = -30;
        v.loudRoom = true;
        v.voiceOverRoom = voiceOverRoom;
        return v;
    };
    const std::string unmatched = unmatchedSpeechMarker("fr");
    Verification quiet = scores(36, -3.7);
    quiet.loudRoom = false;
    const DecisionCase cases[] = {
        {"pink noise at 14 dB, the lowest right answer", scores(22.2, -4.81), true, "une pomme"},
        {"brown noise at 7 dB, the highest wrong answer", scores(16.1, -4.87), true, unmatched},
        {"the voice 26 dB over the room: most of the way to the loud room's margin", scores(26.2, -4.45), true,
         "une pomme"},
        {"the voice 29.5 dB over the room: nearly the quiet room's margin", scores(29.5, -3.75), true, unmatched},
        {"a quiet room keeps its own margin", quiet, true, unmatched},
    };
    const Acceptance french = Acceptance::of("fr");
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(french.decide(c.scores, c.expectsAnswer, "fr"), c.text);
    }
}

// A Spanish or Russian walk hears its commands in the learner's French: they are held to French margins, not
// to the looser ones the turn's own answers need.
TEST(Acceptance, commandsAreHeldToTheMarginsOfTheLanguageTheyAreSaidIn) {
    Verification scores;
    scores.answer = "весна";
    scores.answerMargin = -9;
    scores.command = "on arrête";
    scores.commandMargin = (commandMargin("ru") + commandMargin("fr")) / 2;
    scores.commandWordsMargin = 10;
    scores.commandLead = 10;
    ASSERT_LT(commandMargin("ru"), commandMargin("fr"));
    EXPECT_EQ(Acceptance::of("ru").decide(scores, true, "ru"), "on arrête");
    EXPECT_EQ(Acceptance::of("ru", "fr").decide(scores, true, "ru"), unmatchedSpeechMarker("ru"));
    EXPECT_EQ(Acceptance::of("ru", "ru").decide(scores, true, "ru"), "on arrête");
}

// A command short of its margins is taken where the spotter found it well enough, never without its lead.
TEST(Acceptance, aCommandShortOfItsMarginsIsTakenWhereSpotted) {
    Acceptance margins{.answer = 0, .answerWords = -1, .command = 2, .commandWords = 4, .lead = 5, .reply = 1};
    margins.spotted = {{"on en parle", -2400}};
    auto scores = [](const std::string& command, double spot, double lead) {
        Verification v = commandTurn(command, -3, -6, lead);
        v.spots = {{"on arrête", -1000, 40}, {"on en parle", spot, 50}};
        return v;
    };
    const std::string unmatched = unmatchedSpeechMarker("fr");
    const DecisionCase cases[] = {
        {"spotted well enough, with its lead", scores("on en parle", -2000, 8), true, "on en parle"},
        {"spotted too poorly", scores("on en parle", -2500, 8), true, unmatched},
        {"spotted, short of its lead", scores("on en parle", -2000, 4), true, unmatched},
        {"a command with no spot threshold keeps its margins", scores("on arrête", -2000, 8), true, unmatched},
        {"after a verdict the reply margin alone decides", scores("on en parle", -2000, 8), false, unmatched},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(margins.decide(c.scores, c.expectsAnswer, "fr"), c.text);
    }
    // Spotted at every place but one, the mean is the lowest: nowhere is no score at all.
    auto place = [](double spot) {
        Verification v;
        v.spots = {{"on en parle", spot, 50}};
        return v;
    };
    const auto combined = Verification::combined({place(-2000), place(-2000), place(-2000), place(-HUGE_VAL)});
    ASSERT_EQ(combined.spots.size(), 1u);
    EXPECT_EQ(combined.spots[0].score, -HUGE_VAL);
    // A place that did not spot (its commands search heard another command) counts as spotting nothing.
    const auto unspotted = Verification::combined({place(-2000), place(-2000), place(-2000), Verification{}});
    ASSERT_EQ(unspotted.spots.size(), 1u);
    EXPECT_EQ(unspotted.spots[0].score, -HUGE_VAL);
    EXPECT_EQ(Verification::combined({place(-2000), place(-1000)}).spots[0].score, -1500);
}

// A floor per frame of the spotted stretch holds a short command said slowly and quickly alike, where the
// score summed over it falls with its length.
TEST(Acceptance, aCommandSpottedIsHeldToItsScorePerFrameWhereItHasThatFloor) {
    Acceptance margins{.answer = 0, .answerWords = -1, .command = 2, .commandWords = 4, .lead = 5, .reply = 1};
    margins.spotted = {{"garde-la pour la fin", -1250}};
    margins.spottedPerFrame = {{"on arrête", -20}};
    auto scores = [](const std::string& command, double spot, int frames, double lead) {
        Verification v = commandTurn(command, -3, -6, lead);
        v.spots = {{command, spot, frames}};
        return v;
    };
    const std::string unmatched = unmatchedSpeechMarker("fr");
    const DecisionCase cases[] = {
        {"said quickly, above its floor", scores("on arrête", -900, 50, 8), true, "on arrête"},
        {"said slowly: a lower sum, the same per frame", scores("on arrête", -1800, 100, 8), true, "on arrête"},
        {"below its floor per frame", scores("on arrête", -1050, 50, 8), true, unmatched},
        {"above its floor, short of its lead", scores("on arrête", -900, 50, 4), true, unmatched},
        {"spotted in no frames", scores("on arrête", 0, 0, 8), true, unmatched},
        {"a summed floor is read as a sum", scores("garde-la pour la fin", -1200, 100, 8), true,
         "garde-la pour la fin"},
        {"a command with neither floor keeps its margins", scores("on en parle", -100, 50, 8), true, unmatched},
        {"after a verdict the reply margin alone decides", scores("on arrête", -900, 50, 8), false, unmatched},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(margins.decide(c.scores, c.expectsAnswer, "fr"), c.text);
    }
}

// A command refused gives way to the command the turn holds next (the commands searched again without it),
// judged by that command's own rules; a command with margins of its own is held to them, heard first or next.
TEST(Acceptance, aRefusedCommandGivesWayToTheNextHeldToItsOwnMargins) {
    Acceptance margins{
        .answer = 0, .answerWords = -1, .command = 1.5, .commandWords = 3, .lead = 0.5, .reply = -1};
    margins.commandOwn = {{"let's stop", {-2, 0}}};
    margins.spottedPerFrame = {{"let's stop", -24}};
    using Next = Verification::NextCommand;
    auto scores = [](const std::string& command, double margin, double wordsMargin, std::optional<Next> next,
                     double spot = -HUGE_VAL) {
        Verification v = commandTurn(command, margin, wordsMargin, 12);
        v.nextCommand = std::move(next);
        v.spots = {{"let's stop", spot, 50}};
        return v;
    };
    const std::string unmatched = unmatchedSpeechMarker("en");
    const Next within{"let's stop", 0.5, 1, 11}, shortOfIt{"let's stop", -3, 1, 11};
    const DecisionCase cases[] = {
        {"the best taken: the next is not read", scores("I don't know", 2, 4, within), true, "I don't know"},
        {"the best refused, the next within its own margins", scores("I don't know", 1, 0.3, within), true,
         "let's stop"},
        {"the next short of its own margin", scores("I don't know", 1, 0.3, shortOfIt), true, unmatched},
        {"the next short of its lead", scores("I don't know", 1, 0.3, Next{"let's stop", 0.5, 1, 0.2}), true,
         unmatched},
        {"the next spotted above its floor is still held to its margins",
         scores("I don't know", 1, 0.3, shortOfIt, -1000), true, unmatched},
        {"a next command without margins of its own keeps the language's",
         scores("I don't know", 1, 0.3, Next{"keep it for the end", 1.4, 2.9, 11}), true, unmatched},
        {"none searched", scores("I don't know", 1, 0.3, std::nullopt), true, unmatched},
        {"the refused one fitting its words better than the next fits its", scores("I don't know", 1, 1.5, within),
         true, unmatched},
        {"a command with margins of its own heard first", scores("let's stop", -1, 0.5, std::nullopt), true,
         "let's stop"},
        {"after a verdict the next is not read", scores("I don't know", -2, 0.3, within), false, unmatched},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(margins.decide(c.scores, c.expectsAnswer, "en"), c.text);
    }
    // Where a command needs its lead from one zero, the next command, not measured so, is not taken.
    Acceptance fromZero = margins;
    fromZero.commandEvenLead = -0.15;
    EXPECT_EQ(fromZero.decide(scores("I don't know", 1, 0.3, within), true, "en"), unmatched);
}

// "let's talk about it" said across a pause, short of its words margin by its pause, gave way to the next command
// searched without it, "let's stop", which its first half fits: a conversation asked for ended the walk.
TEST(Recognizer, aCommandSaidAcrossAPauseDoesNotGiveWayToAShorterOneItBeginsLike) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    BundleCard card;
    card.expected_answer = "Jupiter";
    const std::vector<std::string> deck{"the mitochondria", "George Washington", "the Pacific Ocean", "photosynthesis",
                                        "Shakespeare", "the heart", "London", "oxygen", "the Amazon river",
                                        "Isaac Newton", "a triangle", "Mount Everest", "the Roman Empire", "gravity",
                                        "an elephant", "the piano", "Jupiter", "democracy", "a butterfly",
                                        "the Sahara desert"};
    auto samples = SoundFile::readForRecognizer(speech.say("let's talk", "en-029+f2", 120));
    const auto rest = SoundFile::readForRecognizer(speech.say("about it", "en-029+f2", 120));
    ASSERT_TRUE(samples && rest);
    samples->insert(samples->end(), 14400, 0.0f);
    samples->insert(samples->end(), rest->begin(), rest->end());
    const RecognizerResult heard =
        result(samples, "en-US", WalkSpeech::answerAmong(card, deck, "en", "en"), 0, 0.005f, Partials::none);
    ASSERT_TRUE(heard.verification && heard.verification->nextCommand);
    ASSERT_EQ(heard.verification->command, "let's talk about it") << "the take no longer shows the fault";
    ASSERT_EQ(heard.verification->nextCommand->command, "let's stop") << "the take no longer shows the fault";
    EXPECT_FALSE(TutorRules::isStopRequest(heard.text)) << heard.text;
}

// A command fits inside a longer sentence, the model's speech and noise fillers taking the rest; only a room
// loud in full, whose talk the loop takes for speech, lets its words take a smaller share of the turn.
TEST(Acceptance, aCommandMustCoverTheUtteranceOutsideARoomLoudInFull) {
    Acceptance margins{
        .answer = 0, .answerWords = -1, .command = 1.5, .commandWords = 3, .lead = 0.5, .reply = -1};
    margins.commandCover = 0.3;
    margins.replyCover = 0.3;
    margins.commandGap = 0.5;
    margins.loudFrom = 15;
    margins.quietFrom = 30;
    auto scores = [](std::vector<int> words, int stretch, int speech, double voiceOverRoom) {
        Verification v = commandTurn("let's stop", 3, 4, 12);
        for (int frames : words)
            v.commandWordScores.push_back({frames, 4});
        v.commandFrames = stretch;
        v.speechFrames = speech;
        v.loudRoom = std::isfinite(voiceOverRoom);
        v.voiceOverRoom = voiceOverRoom;
        return v;
    };
    const std::string unmatched = unmatchedSpeechMarker("en");
    const DecisionCase cases[] = {
        {"the command is the utterance", scores({30, 28}, 60, 70, HUGE_VAL), true, "let's stop"},
        {"found in a quarter of a sentence", scores({33, 32}, 66, 270, HUGE_VAL), true, unmatched},
        {"the same in a room a little loud", scores({33, 32}, 66, 270, 18), true, unmatched},
        {"the same in a room loud in full", scores({33, 32}, 66, 270, 14), true, "let's stop"},
        {"its two words at the sentence's ends, however loud", scores({29, 28}, 270, 270, 14), true,
         unmatched},
        {"said in two halves", scores({30, 28}, 110, 100, HUGE_VAL), true, "let's stop"},
        {"a reply said alone after a verdict", scores({30, 28}, 60, 70, HUGE_VAL), false, "let's stop"},
        {"a reply found in a quarter of a sentence after a verdict", scores({33, 32}, 66, 270, HUGE_VAL),
         false, unmatched},
        {"the same reply in a room loud in full", scores({33, 32}, 66, 270, 14), false, "let's stop"},
        {"a reply's two words at the sentence's ends", scores({29, 28}, 270, 270, HUGE_VAL), false,
         unmatched},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(margins.decide(c.scores, c.expectsAnswer, "en"), c.text);
    }
    // The next command, taken where the best is refused, is held to the same.
    Verification refused = commandTurn("I don't know", 1, 0.3, 12);
    refused.speechFrames = 270;
    refused.commandWordScores = {{60, 1}, {60, 1}};
    refused.nextCommand = Verification::NextCommand{"let's stop", 2, 4, 11, {{33, 4}, {32, 4}}, 66};
    EXPECT_EQ(margins.decide(refused, true, "en"), unmatched);
    refused.nextCommand->wordScores = {{100, 4}, {90, 4}};
    refused.nextCommand->frames = 190;
    EXPECT_EQ(margins.decide(refused, true, "en"), "let's stop");
}

// English answers are held to the loud room's margins further up than the level the commands' and replies' cover
// was measured at: a command or reply found in a quarter of a sentence, the voice a little above a loud room, is
// still refused, while the same turn said whole, or in a room loud in full, is taken.
TEST(Acceptance, englishCommandsInARoomALittleLoudMustStillCoverTheUtterance) {
    auto scores = [](const std::string& command, int words, int speech, double voiceOverRoom) {
        Verification v = commandTurn(command, 3, 4, 12);
        // The card's answer far under the loop, even for a loud room's margins.
        v.answer = "Jupiter";
        v.answerMargin = -20;
        v.answerWordsMargin = -25;
        v.commandWordScores = {{words, 4}, {words, 4}};
        v.commandFrames = 2 * words + 2;
        v.speechFrames = speech;
        v.loudRoom = true;
        v.voiceOverRoom = voiceOverRoom;
        return v;
    };
    const std::string unmatched = unmatchedSpeechMarker("en");
    const DecisionCase cases[] = {
        {"a stop in a quarter of a sentence, 16 dB", scores("let's stop", 33, 270, 16), true, unmatched},
        {"a stop in a quarter of a sentence, 18 dB", scores("let's stop", 33, 270, 18), true, unmatched},
        {"a graded command in a quarter of a sentence, 17 dB", scores("I don't know", 33, 270, 17), true,
         unmatched},
        {"a reply in a quarter of a sentence after a verdict, 17 dB", scores("let's stop", 33, 270, 17), false,
         unmatched},
        {"a stop said whole, 17 dB", scores("let's stop", 33, 70, 17), true, "let's stop"},
        {"a stop in a quarter of a sentence, a room loud in full", scores("let's stop", 33, 270, 14), true,
         "let's stop"},
    };
    const Acceptance english = Acceptance::of("en");
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(english.decide(c.scores, c.expectsAnswer, "en"), c.text);
    }
}

// A turn searched over its voice alone and heard as unmatched speech is searched whole for its best command, and
// heard as that command only where the whole turn hears the same one.
TEST(Acceptance, aTurnHeardOverItsVoiceAsNothingIsHeardWholeAsItsBestCommand) {
    auto scores = [](std::optional<std::string> command) {
        Verification v;
        v.command = std::move(command);
        return v;
    };
    const std::string unmatched = unmatchedSpeechMarker("en");
    struct Case {
        const char* name;
        std::string text;
        Verification scores;
        std::optional<std::string> whole; // none where the turn is not searched whole
        std::string heard;
    };
    const Case cases[] = {
        {"the whole turn hears the command", unmatched, scores("let's stop"), "let's stop", "let's stop"},
        {"the whole turn hears nothing", unmatched, scores("keep it for the end"), unmatched, unmatched},
        {"the whole turn hears another command", unmatched, scores("let's talk about it"), "let's stop", unmatched},
        {"the whole turn hears an answer", unmatched, scores("let's stop"), "a butterfly", unmatched},
        {"a command other speech fits most", unmatched, scores("I don't know"), std::nullopt, unmatched},
        {"an answer heard", "Isaac Newton", scores("let's stop"), std::nullopt, "Isaac Newton"},
        {"no command", unmatched, scores(std::nullopt), std::nullopt, unmatched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(searchesWholeForCommand(c.text, c.scores), c.whole.has_value());
        if (c.whole) EXPECT_EQ(commandOrStretched(c.text, c.scores, *c.whole), c.heard);
    }
}

// A command taken that leads its close command (searched without it) by too little gives way to it: the words of
// "on arrête" fit "on en parle" said in noise almost as well as its own do. Only that pair, and only where the
// first is taken; the second needs no margins of its own, the turn's were met.
TEST(Acceptance, aCommandTakenByTooLittleOverItsCloseCommandGivesWayToIt) {
    Acceptance margins{.answer = 0, .answerWords = -1, .command = 2, .commandWords = -1, .lead = 5, .reply = 1};
    margins.closeCommands = {{"on arrête", {"on en parle", 2.2}}};
    using Next = Verification::NextCommand;
    auto scores = [](const std::string& command, double margin, std::optional<Next> next) {
        Verification v = commandTurn(command, margin, 1, 8);
        v.nextCommand = std::move(next);
        return v;
    };
    const std::string unmatched = unmatchedSpeechMarker("fr");
    const DecisionCase cases[] = {
        {"led by less than its lead", scores("on arrête", 3, Next{"on en parle", 1.5, -2, 7}), true, "on en parle"},
        {"the close command scoring above it", scores("on arrête", 3, Next{"on en parle", 4, 2, 9}), true,
         "on en parle"},
        {"led by enough", scores("on arrête", 6, Next{"on en parle", 1.5, -2, 7}), true, "on arrête"},
        {"the next command another", scores("on arrête", 3, Next{"garde-la pour la fin", 2.5, 0, 7}), true,
         "on arrête"},
        {"none searched", scores("on arrête", 3, std::nullopt), true, "on arrête"},
        {"the heard command refused", scores("on arrête", 1, Next{"on en parle", 0.5, -2, 7}), true, unmatched},
        {"a command without a close one", scores("on en parle", 3, Next{"on arrête", 2.9, 1, 7}), true,
         "on en parle"},
        {"after a verdict the reply margin alone decides", scores("on arrête", 3, Next{"on en parle", 2.5, 1, 7}),
         false, "on arrête"},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(margins.decide(c.scores, c.expectsAnswer, "fr"), c.text);
    }
}

// A command the walk grades as an answer is taken only clear of the next command: "let's stop" said in noise
// heard as "I don't know" would grade the card the learner asked to stop at.
// After a verdict a French reply is held to its words, its lead over the card's answer and its lead over the next
// command that asks something else; with neither the card's answer nor another command to beat, to its margin over
// the whole turn.
TEST(Acceptance, aFrenchReplyNeedsItsLeadsOverTheCardsAnswerAndTheNextCommandThatAsksElse) {
    const Acceptance margins = Acceptance::of("fr");
    ASSERT_TRUE(std::isfinite(margins.replyWords) && std::isfinite(margins.replyNextLead) &&
                std::isfinite(margins.replyAlone));
    using Next = Verification::NextCommand;
    const double words = margins.replyWords, lead = margins.replyLead, next = margins.replyNextLead;
    auto scores = [&](double wordsMargin, std::optional<double> overAnswer, std::optional<double> overNext) {
        // Far under the loop over the whole turn: what the loop fits around the words says nothing there.
        Verification v = commandTurn("on arrête", -15, wordsMargin, overAnswer.value_or(0));
        v.commandLead = overAnswer;
        if (!overAnswer) v.answer.reset();
        if (overNext) v.nextCommand = Next{"raconte", v.commandMargin - *overNext, 0, std::nullopt};
        return v;
    };
    const std::string refused = "la lune", unmatched = unmatchedSpeechMarker("fr");
    const DecisionCase cases[] = {
        {"clear of both", scores(words + 1, lead + 1, next + 1), false, "on arrête"},
        {"short over its words", scores(words - 1, lead + 1, next + 1), false, refused},
        {"near the card's answer", scores(words + 1, lead - 1, next + 1), false, refused},
        {"near a command asking else", scores(words + 1, lead + 1, next - 1), false, refused},
        {"no answer fits, clear of the next", scores(words + 1, std::nullopt, next + 1), false, "on arrête"},
        {"no other command fits, clear of the answer", scores(words + 1, lead + 1, std::nullopt), false, "on arrête"},
        {"nothing else fits", scores(words + 1, std::nullopt, std::nullopt), false, unmatched},
        {"nothing else fits, a close fit over the turn", [&] {
             Verification v = scores(words + 1, std::nullopt, std::nullopt);
             v.commandMargin = margins.replyAlone + 0.1;
             return v;
         }(), false, "on arrête"},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(margins.decide(c.scores, c.expectsAnswer, "fr"), c.text);
    }
}

// A stop searched again where an answer turn matched nothing, with the card's answer fitting nowhere in that search,
// must stand clear of the next command asking something else: an answer the turn did not hear lies nearest some
// phrase of many. A reply after a verdict keeps the lead it needs there.
TEST(Acceptance, aStopSearchedAgainWhereTheCardsAnswerFitsNowhereMustStandClearOfTheNextCommand) {
    const Acceptance reply = Acceptance::of("fr");
    ASSERT_TRUE(std::isfinite(reply.stopNextAlone) && reply.stopNextAlone > reply.replyNextLead);
    const Acceptance stop = reply.forStopsSearchedAgain();
    auto scores = [&](std::optional<double> overAnswer, double overNext) {
        Verification v = commandTurn("arrête tout", -10, stop.stopWords + 1, overAnswer.value_or(0));
        v.commandLead = overAnswer;
        if (!overAnswer) v.answer.reset();
        v.nextCommand = Verification::NextCommand{"raconte", v.commandMargin - overNext, 0, std::nullopt};
        return v;
    };
    const double needed = reply.stopNextAlone;
    const std::string unmatched = unmatchedSpeechMarker("fr");
    struct Case {
        const char* name;
        const Acceptance* margins;
        Verification scores;
        std::string text;
    };
    const Case cases[] = {
        {"no answer fits, near the next", &stop, scores(std::nullopt, needed - 0.5), unmatched},
        {"no answer fits, clear of the next", &stop, scores(std::nullopt, needed + 0.5), "arrête tout"},
        {"clear of the card's answer", &stop, scores(stop.stopLead + 1, needed - 0.5), "arrête tout"},
        {"a reply, no answer fits", &reply, scores(std::nullopt, needed - 0.5), "arrête tout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.margins->decide(c.scores, false, "fr"), c.text);
    }
}

// A stop searched again that fits its words too little for a reply is heard where it leads the card's answer, which
// that search fits too, by a stop's lead: the lead then tells it from the answer said. Where the card's answer fits
// nowhere nothing else does, and after a verdict a reply keeps its own margin.
TEST(Acceptance, aStopSearchedAgainLeadingTheCardsAnswerNeedsLessOverItsWords) {
    const Acceptance reply = Acceptance::of("fr");
    const Acceptance stop = reply.forStopsSearchedAgain();
    ASSERT_LT(stop.stopWordsOverCard, stop.stopWords);
    const double between = (stop.stopWordsOverCard + stop.stopWords) / 2;
    auto scores = [&](double words, std::optional<double> overAnswer) {
        Verification v = commandTurn("on peut arrêter", -12, words, overAnswer.value_or(0));
        v.commandLead = overAnswer;
        if (!overAnswer) v.answer.reset();
        v.nextCommand = Verification::NextCommand{"raconte", v.commandMargin - stop.stopNextAlone - 1, 0, std::nullopt};
        return v;
    };
    struct Case {
        const char* name;
        const Acceptance* margins;
        Verification scores;
        bool stops;
    };
    const Case cases[] = {
        {"leading the card's answer", &stop, scores(between, stop.stopLead + 1), true},
        {"leading it by too little", &stop, scores(between, stop.stopLead - 1), false},
        {"short even so", &stop, scores(stop.stopWordsOverCard - 0.5, stop.stopLead + 1), false},
        {"the card's answer fitting nowhere", &stop, scores(between, std::nullopt), false},
        {"a reply after a verdict", &reply, scores(between, stop.stopLead + 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.margins->decide(c.scores, false, "fr");
        EXPECT_EQ(TutorRules::isStopRequest(text), c.stops) << text;
    }
}

TEST(Acceptance, aGradedCommandTakenByTooLittleOverTheNextIsAskedAgain) {
    Acceptance margins{.answer = 0, .answerWords = -1, .command = 2, .commandWords = -1, .lead = 5, .reply = 1};
    margins.gradedCommands = {{"I don't know", 1.5}};
    using Next = Verification::NextCommand;
    auto scores = [](const std::string& command, double margin, std::optional<Next> next) {
        Verification v = commandTurn(command, margin, 1, 8);
        v.nextCommand = std::move(next);
        return v;
    };
    const std::string unmatched = unmatchedSpeechMarker("en");
    const DecisionCase cases[] = {
        {"a stop nearly as good", scores("I don't know", 3, Next{"let's stop", 2, 0, 7}), true, unmatched},
        {"a stop scoring above it", scores("I don't know", 3, Next{"let's stop", 4, 1, 9}), true, unmatched},
        {"clear of the next", scores("I don't know", 5, Next{"let's stop", 2, 0, 7}), true, "I don't know"},
        {"no next command searched", scores("I don't know", 3, std::nullopt), true, "I don't know"},
        {"a command the walk does not grade", scores("let's stop", 3, Next{"I don't know", 2.5, 0, 7}), true,
         "let's stop"},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(margins.decide(c.scores, c.expectsAnswer, "en"), c.text);
    }
}

// A card's answer that does not beat the near answers (its numbers a little off) at enough of its places is not
// heard: a wrong year said is taken by the card's, whose digits the grader would be sent.
TEST(Acceptance, aCardsAnswerNotBeatingItsNearAnswersIsNotHeard) {
    Acceptance margins{.answer = 0, .answerWords = -1, .command = 2, .commandWords = -1, .lead = 5, .reply = 1};
    margins.nearBeaten = 0.75;
    auto scores = [](std::optional<double> beaten) {
        Verification v = commandTurn("on arrête", -4, -6, -7);
        v.answer = "mille sept cent quatre-vingt-neuf";
        v.answerMargin = 3;
        v.answerWordsMargin = 2;
        v.nearBeaten = beaten;
        return v;
    };
    const std::string unmatched = unmatchedSpeechMarker("fr");
    const DecisionCase cases[] = {
        {"beaten everywhere", scores(1), true, "mille sept cent quatre-vingt-neuf"},
        {"beaten at enough places", scores(0.75), true, "mille sept cent quatre-vingt-neuf"},
        {"no near answers expected", scores(std::nullopt), true, "mille sept cent quatre-vingt-neuf"},
        {"beaten at too few places", scores(0.5), true, unmatched},
        {"beaten nowhere", scores(0), true, unmatched},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(margins.decide(c.scores, c.expectsAnswer, "fr"), c.text);
    }
}

// A near answer that fits a place only a little better than the card's own forms searched alone leaves that place
// beaten: a number a sound from the card's ("nineteen" for "eighteen" before "eighty-nine") is ahead at one place
// or another, said right or wrong, while a year said off leads its card clearly. Only the places that heard the
// turn's answer count; without the places' scores the turn's own share decides.
TEST(Acceptance, aNearAnswerLeadingTheCardsFormsByLittleLeavesTheCardsAnswerBeaten) {
    Acceptance margins{.answer = 0, .answerWords = -1, .command = 2, .commandWords = -1, .lead = 5, .reply = 1};
    margins.nearBeaten = 0.5;
    margins.leastNearLead = 2;
    const std::string card = "nineteen eighty-nine", unmatched = unmatchedSpeechMarker("en");
    struct Place {
        std::string answer;
        bool beaten;
        std::optional<double> lead;
    };
    auto scores = [&](std::vector<Place> places, std::optional<double> share = std::nullopt) {
        Verification v = commandTurn("let's stop", -4, -6, -7);
        v.answer = card;
        v.answerMargin = 3;
        v.answerWordsMargin = 2;
        v.nearBeaten = share;
        for (const Place& place : places) {
            Verification at;
            at.answer = place.answer;
            at.nearBeaten = place.beaten ? 1.0 : 0.0;
            at.nearLead = place.lead;
            v.atOffsets.push_back(at);
        }
        return v;
    };
    const DecisionCase cases[] = {
        {"a near answer ahead by little everywhere", scores({{card, false, 0.4}, {card, false, 1.9}, {card, false, 0.1}}),
         true, card},
        {"ahead clearly at most places", scores({{card, false, 2.1}, {card, false, 3}, {card, true, {}}}), true, unmatched},
        {"ahead clearly at half, beaten at the rest", scores({{card, false, 5}, {card, true, {}}}), true, card},
        {"its lead not measured", scores({{card, false, {}}, {card, false, {}}, {card, true, {}}}), true, unmatched},
        {"a place that heard another answer does not count",
         scores({{card, false, 0.5}, {"nineteen forty-five", false, 4}, {"nineteen forty-five", false, 4}}), true, card},
        {"no places' scores: the turn's share", scores({}, 0.25), true, unmatched},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(margins.decide(c.scores, c.expectsAnswer, "en"), c.text);
    }
}

// "le lapin" heard as the card's "le chat": the article fits and the silence around the words dilutes the turn's
// margin, while "chat" itself stands far under the loop. The weakest word past the article decides, unless the
// answer leads the deck's next clearly.
TEST(Acceptance, anAnswerWhoseWeakestWordTheSpeechDoesNotHoldIsNotHeard) {
    const Acceptance margins = Acceptance::of("fr");
    ASSERT_TRUE(std::isfinite(margins.weakestWord));
    auto scores = [&](const char* answer, std::vector<Verification::WordScore> words, std::optional<double> lead) {
        Verification v;
        v.answer = answer;
        v.answerMargin = margins.answer + 1;
        v.answerWordsMargin = 0;
        v.answerWordScores = std::move(words);
        v.answerLead = lead;
        return v;
    };
    const double weak = margins.weakestWord - 1, fine = margins.weakestWord + 1;
    const double close = std::max(0.0, margins.weakWordLead - 1), clear = margins.weakWordLead + 1;
    const std::string unmatched = unmatchedSpeechMarker("fr");
    const DecisionCase cases[] = {
        {"its noun under the loop, close to the next", scores("le chat", {{11, 7}, {33, weak}}, close), true, unmatched},
        {"a word of a name under the loop", scores("Jules César", {{20, 3}, {30, weak}}, close), true, unmatched},
        {"its noun under the loop, clearly ahead", scores("le chat", {{11, 7}, {33, weak}}, clear), true, "le chat"},
        {"no other answer fits", scores("le chat", {{11, 7}, {33, weak}}, -HUGE_VAL), true, "le chat"},
        {"no lead measured", scores("le chat", {{11, 7}, {33, weak}}, std::nullopt), true, "le chat"},
        {"only the article under the loop", scores("la lune", {{11, weak}, {33, fine}}, close), true, "la lune"},
        {"one word, under the loop", scores("Paris", {{40, weak}}, close), true, unmatched},
        {"one word, over the weakest", scores("Paris", {{40, fine}}, close), true, "Paris"},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(margins.decide(c.scores, c.expectsAnswer, "fr"), c.text);
    }
    // English answers are judged as before.
    const Acceptance english = Acceptance::of("en");
    Verification heard = scores("the heart", {{11, 7}, {33, -60}}, 0.5);
    heard.answerMargin = english.answer + 1;
    heard.answerWordsMargin = english.answerWords + 1;
    EXPECT_EQ(english.decide(heard, true, "en"), "the heart");
}

// An answer heard with a request to talk after it is graded and opens a conversation: it needs its own margin over
// the turn, whatever its sureness, else it is asked again.
TEST(Acceptance, anAnswerWithARequestToTalkNeedsItsOwnMargin) {
    Acceptance margins{.answer = 0, .answerWords = -1, .command = 2, .commandWords = -1, .lead = 5, .reply = 1};
    margins.withRequest = 1.5;
    auto scores = [](const std::string& answer, double margin, bool withRequest) {
        Verification v = commandTurn("let's talk about it", -4, -6, -7);
        v.answer = answer;
        v.answerMargin = margin;
        v.answerWordsMargin = 2;
        v.withRequest = withRequest;
        return v;
    };
    const std::string unmatched = unmatchedSpeechMarker("en"), asked = "Isaac Newton let's talk about it";
    const DecisionCase cases[] = {
        {"over its margin", scores(asked, 2, true), true, asked},
        {"under it", scores(asked, 1, true), true, unmatched},
        {"the answer alone at that margin", scores("Isaac Newton", 1, false), true, "Isaac Newton"},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(margins.decide(c.scores, c.expectsAnswer, "en"), c.text);
    }
}

// Over the places, the share that heard the card's answer over the near answers counts those whose best answer
// was the one heard.
TEST(Verification, theNearAnswersAreBeatenAtTheShareOfThePlacesThatHeardTheAnswer) {
    auto at = [](const std::string& answer, std::optional<double> beaten) {
        Verification v;
        v.answer = answer;
        v.answerMargin = 2;
        v.nearBeaten = beaten;
        return v;
    };
    const std::string card = "seventeen eighty-nine", other = "eighteen fifteen";
    EXPECT_DOUBLE_EQ(*Verification::combined({at(card, 1), at(card, 0), at(card, 1), at(other, std::nullopt)}).nearBeaten,
                     2.0 / 3);
    EXPECT_FALSE(Verification::combined({at(card, std::nullopt), at(card, std::nullopt)}).nearBeaten);
}

// The next command over the places: the one most of them heard, its margins the mean over every place; none
// where a place has none.
TEST(Verification, theNextCommandIsTheOneMostPlacesHeard) {
    auto place = [](std::optional<Verification::NextCommand> next) {
        Verification v;
        v.command = "I don't know";
        v.nextCommand = std::move(next);
        return v;
    };
    const Verification::NextCommand stop{"let's stop", 1, 2, 10, {{30, 1}}},
        talk{"let's talk about it", -3, -2, 6, {}};
    const Verification all = Verification::combined({place(stop), place(stop), place(talk), place(stop)});
    ASSERT_TRUE(all.nextCommand);
    EXPECT_EQ(all.nextCommand->command, "let's stop");
    EXPECT_DOUBLE_EQ(all.nextCommand->margin, 0);
    EXPECT_DOUBLE_EQ(all.nextCommand->wordsMargin, 1);
    EXPECT_DOUBLE_EQ(*all.nextCommand->lead, 9);
    ASSERT_EQ(all.nextCommand->wordScores.size(), 1u);
    EXPECT_EQ(all.nextCommand->wordScores[0].frames, 30);
    EXPECT_FALSE(Verification::combined({place(stop), place(std::nullopt)}).nextCommand);
}

// Where a command or an answer was also measured from the loop's own zero, it needs that margin too, but
// only where a turn expects an answer; a margin not measured is the lowest.
TEST(Acceptance, aTextMeasuredFromTheLoopsZeroIsAlsoHeldToThatMargin) {
    Acceptance margins{.answer = 0, .answerWords = -1, .command = 2, .commandWords = 4, .lead = 0.5, .reply = -1};
    margins.commandEvenWords = -3;
    margins.answerEvenWords = -5;
    margins.commandEvenLead = 0;
    auto scores = [](double commandEven, double answerEven, double evenLead = 1) {
        Verification v;
        v.answer = "the heart";
        v.answerMargin = 1;
        v.answerWordsMargin = 0;
        v.answerEvenWordsMargin = answerEven;
        v.command = "stop";
        v.commandMargin = 3;
        v.commandWordsMargin = 5;
        v.commandLead = 1;
        v.commandEvenWordsMargin = commandEven;
        v.commandEvenLead = evenLead;
        return v;
    };
    const std::string unmatched = unmatchedSpeechMarker("en");
    const DecisionCase cases[] = {
        {"both met: the command", scores(-2, -4), true, "stop"},
        {"the command short from one zero: the answer", scores(-4, -4), true, "the heart"},
        {"the command not measured: the answer", scores(-HUGE_VAL, -4), true, "the heart"},
        {"the command trails the answer from one zero: the answer", scores(-2, -4, -0.5), true, "the heart"},
        {"no answer to beat from one zero: the command", scores(-2, -4, HUGE_VAL), true, "stop"},
        {"both short: neither", scores(-4, -6), true, unmatched},
        {"after a verdict the reply margin alone decides", scores(-4, -6), false, "stop"},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(margins.decide(c.scores, c.expectsAnswer, "en"), c.text);
    }
}

// Another card's answer that the card's own answer, searched alone, fits as well or better is not clearly that
// answer: graded, it would record a lapse for what may have been the card's answer, or a stop said in its place.
// The scores are those measured on such turns; the card's own answers, and another card's the lead cannot be
// measured for, are heard by their margins as before.
TEST(Acceptance, anotherCardsAnswerTheCardsOwnFitsAsWellIsNotHeard) {
    for (const char* language : {"fr", "en"}) {
        SCOPED_TRACE(language);
        const Acceptance margins = Acceptance::of(language);
        ASSERT_TRUE(std::isfinite(margins.leastLeadOverCard));
        auto scores = [&](const char* answer, double margin, double lead, std::optional<double> overCard) {
            Verification v;
            v.answer = answer;
            v.answerMargin = margin;
            v.answerWordsMargin = margin;
            v.answerLead = lead;
            v.leadOverCard = overCard;
            return v;
        };
        const double met = margins.answer + 1;
        const std::string unmatched = unmatchedSpeechMarker(language);
        const DecisionCase cases[] = {
            {"a stop said as an answer, heard as another card's", scores("Alexander Fleming", met, 9.57, -12.09), true,
             unmatched},
            {"a right answer heard as another card's, its margins met", scores("la grenouille", met + 2, 0.6, -10.7),
             true, unmatched},
            {"the card's own fits a little better", scores("le violon", met, 2.4, -0.8), true, unmatched},
            {"another card's answer that fits better than the card's own", scores("le violon", met, 2.4, 0.4), true,
             "le violon"},
            {"the card's forms fit nothing", scores("le violon", met, 2.4, std::nullopt), true, "le violon"},
            {"another card's answer after a verdict: the reply margin alone", scores("le violon", 10, 2.4, -5), false,
             "le violon"},
        };
        for (const DecisionCase& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(margins.decide(c.scores, c.expectsAnswer, language), c.text);
        }
    }
}

// A command that leads an answer heard by its margins only by its own search's zero is not taken: from one zero
// the answer fits the turn better ("Ottawa" said by a voice the model hears badly, heard as "stop the walk"). The
// scores are those measured on that take and on a request to talk said in a reverberant room, but for the command's
// margin over the turn, raised to what a phrase of the walk's tables needs (the take's 3.5 falls short of it).
TEST(Acceptance, aCommandMustFitBetterFromOneZeroThanAnAnswerHeardByItsMargins) {
    const Acceptance english = Acceptance::of("en");
    ASSERT_TRUE(std::isfinite(english.evenLeadOverHeardAnswer));
    auto scores = [](const char* command, double evenLead, double answerMargin) {
        Verification v;
        v.answer = "Ottawa";
        v.answerMargin = answerMargin;
        v.answerWordsMargin = answerMargin - 1.7;
        v.answerLead = 13.4;
        v.command = command;
        v.commandMargin = std::max(3.5, Acceptance::of("en").phraseCommand);
        v.commandWordsMargin = 5;
        v.commandLead = 3.2;
        v.commandWordScores = {{20, 5}, {15, 5}, {25, 5}};
        v.commandFrames = 61;
        v.speechFrames = 90;
        v.commandEvenLead = evenLead;
        return v;
    };
    const std::string unmatched = unmatchedSpeechMarker("en");
    const DecisionCase cases[] = {
        {"the answer fits better from one zero: the answer", scores("stop the walk", -1.14, 0.28), true, "Ottawa"},
        {"not measured: the answer", scores("stop the walk", -HUGE_VAL, 0.28), true, "Ottawa"},
        {"the command fits better: the command", scores("let's talk about it", 12.4, -1.03), true,
         "let's talk about it"},
        {"no answer to beat from one zero: the command", scores("stop the walk", HUGE_VAL, 0.28), true,
         "stop the walk"},
        {"the answer short of its margins: the command", scores("stop the walk", -1.14, -10), true, "stop the walk"},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(english.decide(c.scores, c.expectsAnswer, "en"), c.text);
    }
}

// A French answer heard where the turn's best command is the stop, and a stop searched beside the answer fits the turn
// about as well or better from one zero, is not clearly that answer: a stop said in its place, graded. The scores are
// those measured on such turns and on right answers of the tuned voices.
TEST(Acceptance, anAnswerAStopFitsAsWellIsNotHeard) {
    const Acceptance french = Acceptance::of("fr");
    ASSERT_TRUE(std::isfinite(french.phraseSearchedFrom) && std::isfinite(french.phraseOverAnswer));
    auto scores = [](const char* answer, double margin, const char* command, double lead,
                     std::optional<double> stopOver) {
        Verification v;
        v.answer = answer;
        v.answerMargin = margin;
        v.answerWordsMargin = margin;
        v.command = command;
        v.commandMargin = margin + lead;
        v.commandWordsMargin = margin + lead;
        v.commandLead = lead;
        v.stopLeadOverAnswer = stopOver;
        return v;
    };
    const std::string unmatched = unmatchedSpeechMarker("fr");
    const DecisionCase cases[] = {
        {"a stop heard as the card's answer", scores("la Méditerranée", -1.53, "on arrête", -5.04, -0.02), true,
         unmatched},
        {"a stop heard as another card's answer", scores("Paris", -3.12, "on arrête", -8.41, 16.74), true, unmatched},
        {"a right answer a stop fits a little worse", scores("Paris", 0.36, "on arrête", -0.23, -0.89), true, "Paris"},
        {"the stop command far under the answer", scores("Claude Monet", 4.96, "on arrête", -15.35, 0.38), true,
         "Claude Monet"},
        {"another command nearest", scores("une montagne", 8.76, "garde-la pour la fin", -1.0, 0.82), true,
         "une montagne"},
        {"no stop fitting best among the phrases", scores("la Seine", -0.66, "on arrête", -5.78, std::nullopt), true,
         "la Seine"},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(french.decide(c.scores, c.expectsAnswer, "fr"), c.text);
    }
}

// How far an answer's path stretches one of its sounds, measured on the alignments of «arrête la balade» heard as «la
// Méditerranée» and of «la Méditerranée» said, by the same voice: the silence and the last sound, where the breath
// after the words gathers, do not count.
TEST(Acceptance, anAnswersStretchIsItsLongestInsideSoundOverItsMedianSound) {
    using Sounds = std::vector<std::pair<std::string, int>>;
    const struct {
        const char* name;
        Sounds sounds;
        double stretch;
    } cases[] = {
        {"a stop heard as the answer",
         {{"L", 3}, {"SIL", 3}, {"AA", 12}, {"M", 4}, {"EY", 13}, {"D", 3}, {"IY", 3}, {"T", 3}, {"EH", 3}, {"AA", 53},
          {"N", 13}, {"EY", 4}, {"SIL", 28}},
         53.0 / 4},
        {"the answer said",
         {{"SIL", 6}, {"L", 6}, {"AA", 6}, {"M", 6}, {"EY", 10}, {"D", 3}, {"IY", 10}, {"T", 4}, {"EH", 9}, {"AA", 13},
          {"N", 6}, {"EY", 40}},
         13.0 / 6},
        {"an even count's median between its middle two", {{"P", 9}, {"AA", 16}, {"IY", 21}, {"S", 4}}, 21.0 / 12.5},
        {"too few sounds to tell", {{"P", 9}, {"AA", 16}, {"IY", 21}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(Acceptance::stretchOf(c.sounds), c.stretch);
    }
}

// Where the stop phrases are searched beside a French answer heard, an answer whose path stretches one of its sounds
// far past its others is not clearly heard. The scores are those measured on «arrête la balade» said in place of an
// answer and on the tuned voices' right answers so searched.
TEST(Acceptance, anAnswerStretchingOneSoundBesideAStopIsNotHeard) {
    const Acceptance french = Acceptance::of("fr");
    ASSERT_TRUE(std::isfinite(french.stretchBesideStop));
    auto scores = [](const char* answer, double margin, const char* command, double lead, double stopOver,
                     std::optional<double> stretch) {
        Verification v;
        v.answer = answer;
        v.answerMargin = margin;
        v.answerWordsMargin = margin;
        v.command = command;
        v.commandMargin = margin + lead;
        v.commandWordsMargin = margin + lead;
        v.commandLead = lead;
        v.stopLeadOverAnswer = stopOver;
        v.answerStretch = stretch;
        return v;
    };
    const std::string unmatched = unmatchedSpeechMarker("fr");
    const DecisionCase cases[] = {
        {"a stop heard as another card's answer", scores("la Méditerranée", -0.18, "on arrête", -4.02, -3.53, 13.8),
         true, unmatched},
        {"a right answer stretched most among the tuned ones",
         scores("Napoléon Bonaparte", 4.1, "on arrête", -6.2, -4.33, 3.95), true, "Napoléon Bonaparte"},
        {"a stretched answer with the stop far under it", scores("la lune", -2.06, "on arrête", -12.0, -6.0, 6.78),
         true, "la lune"},
        {"a stretch not measured", scores("le cœur", -0.21, "on arrête", -3.0, -3.6, std::nullopt), true, "le cœur"},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(french.decide(c.scores, c.expectsAnswer, "fr"), c.text);
    }
}

// A phrase of the walk's tables an answer turn expects beside the command words is held to more over the turn: a
// wrong answer no answer of the deck fitted was heard as "stop the walk" by the command words' margin and ended the
// walk. The scores are that turn's and the lowest of a phrase said in place of an answer on the tuned voices.
TEST(Acceptance, aPhraseOfTheTablesNeedsMoreOverTheTurnThanACommandWord) {
    const Acceptance english = Acceptance::of("en");
    ASSERT_GT(english.phraseCommand, english.command);
    auto scores = [](const char* command, double margin, double wordsMargin, bool answerFits) {
        Verification v;
        if (answerFits) {
            v.answer = "the heart";
            v.answerMargin = -14.8;
            v.answerWordsMargin = -20;
            v.commandLead = margin + 14.8;
        }
        v.command = command;
        v.commandMargin = margin;
        v.commandWordsMargin = wordsMargin;
        v.commandWordScores = {{28, wordsMargin}, {7, wordsMargin}, {14, wordsMargin}};
        v.commandFrames = 49;
        v.speechFrames = 57;
        v.commandEvenLead = HUGE_VAL;
        return v;
    };
    const std::string unmatched = unmatchedSpeechMarker("en");
    const DecisionCase cases[] = {
        {"\"Saturn\" heard as a stop phrase, no answer fitting", scores("stop the walk", 3.34, 5.80, false), true,
         unmatched},
        {"the same beside an answer far under it", scores("stop the walk", 3.34, 5.80, true), true, unmatched},
        {"a stop phrase said, the tuned voices' lowest", scores("stop the session", 4.61, 4.87, false), true,
         "stop the session"},
        {"a command word at its own margin", scores("I don't know", 2.0, 5.80, false), true, "I don't know"},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(english.decide(c.scores, c.expectsAnswer, "en"), c.text);
    }
}

// A command heard as one word (its words joined) is held over its words to a margin of its own, the others to the
// command's; where the commands are said in another language than the turn's, every command keeps the command's.
TEST(Acceptance, aCommandHeardAsOneWordIsHeldToItsOwnWordsMargin) {
    Acceptance margins{.answer = 0, .answerWords = -1, .command = 2, .commandWords = -1, .lead = 5, .reply = 1};
    margins.oneWordCommandWords = -6;
    auto scores = [](const std::string& command, size_t words, double wordsMargin) {
        Verification v = commandTurn(command, 3, wordsMargin, 8);
        v.commandWordScores.assign(words, {40, wordsMargin});
        v.commandEvenLead = 1;
        return v;
    };
    const std::string unmatched = unmatchedSpeechMarker("fr");
    const DecisionCase cases[] = {
        {"one word within its own margin", scores("on arrête", 1, -5), true, "on arrête"},
        {"one word short of it", scores("on arrête", 1, -7), true, unmatched},
        {"several words short of the command's margin", scores("garde-la pour la fin", 5, -5), true, unmatched},
        {"several words within it", scores("garde-la pour la fin", 5, -0.5), true, "garde-la pour la fin"},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(margins.decide(c.scores, c.expectsAnswer, "fr"), c.text);
    }
    Acceptance without = margins;
    without.oneWordCommandWords.reset();
    EXPECT_EQ(without.decide(scores("on arrête", 1, -5), true, "fr"), unmatched);
    EXPECT_EQ(Acceptance::of("ru", "fr").decide(scores("on arrête", 1, -5), true, "ru"), unmatchedSpeechMarker("ru"));
    EXPECT_EQ(Acceptance::of("fr", "fr").decide(scores("on arrête", 1, -5), true, "fr"), "on arrête");
}

// A place that did not measure from one zero (its command trailed the answers) leaves the mean to the others.
TEST(Verification, marginsFromOneZeroAreTheMeanOfThePlacesThatMeasuredThem) {
    auto place = [](double command, double commandWords, double answerWords) {
        Verification v;
        v.command = "stop";
        v.commandEvenMargin = command;
        v.commandEvenWordsMargin = commandWords;
        v.answerEvenMargin = answerWords - 1;
        v.answerEvenWordsMargin = answerWords;
        if (std::isfinite(command)) v.commandEvenLead = command - v.answerEvenMargin;
        return v;
    };
    const Verification all = Verification::combined(
        {place(2, 4, -6), place(-HUGE_VAL, -HUGE_VAL, -HUGE_VAL), place(4, 8, -2), place(-HUGE_VAL, -HUGE_VAL, -4)});
    EXPECT_DOUBLE_EQ(all.commandEvenMargin, 3);
    EXPECT_DOUBLE_EQ(all.commandEvenWordsMargin, 6);
    EXPECT_DOUBLE_EQ(all.answerEvenWordsMargin, -4);
    EXPECT_DOUBLE_EQ(all.answerEvenMargin, -5);
    EXPECT_DOUBLE_EQ(all.commandEvenLead, 8); // ((2 + 7) + (4 + 3)) / 2
    Verification unbeaten = place(2, 4, -6);
    unbeaten.commandEvenLead = HUGE_VAL;
    EXPECT_DOUBLE_EQ(Verification::combined({place(2, 4, -6), unbeaten}).commandEvenLead, 9);
    EXPECT_EQ(Verification::combined({unbeaten, Verification{}}).commandEvenLead, HUGE_VAL);
    const Verification none = Verification::combined({place(-HUGE_VAL, -HUGE_VAL, -HUGE_VAL), Verification{}});
    EXPECT_EQ(none.commandEvenWordsMargin, -HUGE_VAL);
    EXPECT_EQ(none.answerEvenWordsMargin, -HUGE_VAL);
    EXPECT_EQ(none.commandEvenLead, -HUGE_VAL);
}

// Other speech often fits no command at some of a turn's places, where the commands search reaches no end.
TEST(Verification, aCommandIsHeardOnlyWhereEveryPlaceFoundOne) {
    auto place = [](std::optional<std::string> command) {
        Verification v;
        v.answer = "the heart";
        v.answerMargin = -6;
        v.command = std::move(command);
        v.commandMargin = v.command ? 2.0 : 0.0;
        v.commandWordsMargin = v.command ? 4.0 : 0.0;
        if (v.command) v.commandLead = 8;
        return v;
    };
    const Acceptance margins{.answer = 0, .answerWords = -1, .command = 1.5, .commandWords = 3, .lead = 0.5};
    const Verification everywhere = Verification::combined({place("stop"), place("stop"), place("stop"), place("stop")});
    EXPECT_EQ(everywhere.command, std::optional<std::string>("stop"));
    EXPECT_EQ(margins.decide(everywhere, true, "en"), "stop");
    const Verification once = Verification::combined({place("stop"), place("stop"), place("stop"), place(std::nullopt)});
    EXPECT_FALSE(once.command);
    EXPECT_EQ(margins.decide(once, true, "en"), unmatchedSpeechMarker("en"));
}

// A place whose answers search reached no end fits no answer: it gives the answer no margin of 0 to lift the mean.
TEST(Verification, anAnswersMarginsAreTheMeanOfThePlacesThatFoundOne) {
    auto place = [](std::optional<std::string> answer, double margin, double wordsMargin) {
        Verification v;
        v.answer = std::move(answer);
        v.answerMargin = margin;
        v.answerWordsMargin = wordsMargin;
        return v;
    };
    const Verification none = place(std::nullopt, 0, 0);
    const Acceptance margins{.answer = -3.5, .answerWords = -10};
    const std::string unmatched = unmatchedSpeechMarker("fr");
    const struct {
        const char* name;
        std::vector<Verification> places;
        double margin, wordsMargin;
        std::string text;
    } cases[] = {
        {"found at one place of four", {none, place("le cœur", -5.6, -8.8), none, none}, -5.6, -8.8, unmatched},
        {"found at two, within the margins", {place("le cœur", -2, -4), none, place("le cœur", -3, -6), none}, -2.5, -5,
         "le cœur"},
        {"another answer at a place still counts", {place("le cœur", -2, -4), place("le chat", -4, -8)}, -3, -6,
         "le cœur"},
        {"found nowhere", {none, none}, 0, 0, unmatched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Verification all = Verification::combined(c.places);
        EXPECT_DOUBLE_EQ(all.answerMargin, c.margin);
        EXPECT_DOUBLE_EQ(all.answerWordsMargin, c.wordsMargin);
        EXPECT_EQ(margins.decide(all, true, "fr"), c.text);
    }
}

// Each word's scores are those of the places that heard the answer chosen, not of a place that heard another.
TEST(Verification, theAnswersWordScoresAreTheMeanOfThePlacesThatHeardIt) {
    auto place = [](const char* answer, std::vector<Verification::WordScore> words) {
        Verification v;
        v.answer = answer;
        v.answerWordScores = std::move(words);
        return v;
    };
    const Verification all = Verification::combined({place("the heart", {{10, -2}, {20, 4}}),
                                                     place("the kidney", {{8, -30}, {40, -30}}),
                                                     place("the heart", {{12, -4}, {18, 2}})});
    ASSERT_EQ(all.answer, std::optional<std::string>("the heart"));
    ASSERT_EQ(all.answerWordScores.size(), 2u);
    EXPECT_EQ(all.answerWordScores[0].frames, 11);
    EXPECT_DOUBLE_EQ(all.answerWordScores[0].margin, -3);
    EXPECT_EQ(all.answerWordScores[1].frames, 19);
    EXPECT_DOUBLE_EQ(all.answerWordScores[1].margin, 3);
}

TEST(Phonemizer, foreignSoundsGetTheirOtherRenderingsAsVariants) {
    // The French r has no English phone: the usual rendering first, then without it.
    EXPECT_EQ(Phonemizer::pronunciations("arrête", "fr", std::nullopt),
              (std::vector<std::vector<std::string>>{{"AA", "R", "EH", "T"}, {"AA", "EH", "T"}}));
    // The open o: a command's word keeps the rendering its margins were measured on, an answer's is also heard with
    // the L the English model hears after it.
    EXPECT_EQ(Phonemizer::pronunciations("stop", "fr", std::nullopt, true, true),
              (std::vector<std::vector<std::string>>{{"S", "T", "AO", "P"}}));
    EXPECT_EQ(Phonemizer::pronunciations("stop", "fr", std::nullopt),
              (std::vector<std::vector<std::string>>{{"S", "T", "AO", "P"}, {"S", "T", "AO", "L", "P"}}));
    EXPECT_TRUE(Phonemizer::pronunciations("", "fr", std::nullopt).empty());
}

TEST(Phonemizer, aVoiceNamedByItsLanguageTagAloneSpeaks) {
    // "en-gb" names no voice file: found by name alone it rendered nothing.
    EXPECT_NE(Phonemizer::ipa("stop", "en-gb"), "");
    EXPECT_NE(Phonemizer::ipa("stop", "en-gb"), Phonemizer::ipa("stop", "en-us"));
    EXPECT_EQ(Phonemizer::ipa("stop", "no-such-voice"), "");
}

TEST(Phonemizer, aWordSaidInAnotherLanguageKeepsOnlyItsSounds) {
    // espeak-ng says "in" in a French text as English and marks the switch around it.
    EXPECT_EQ(Phonemizer::fromIPA("(en)ˈɪn(fr)"), (std::vector<std::string>{"IH", "N"}));
    EXPECT_EQ(Phonemizer::pronunciations("in", "fr", std::nullopt).front(), (std::vector<std::string>{"IH", "N"}));
    EXPECT_EQ(Phonemizer::pronunciations("fleming", "fr", std::nullopt).front(),
              (std::vector<std::string>{"F", "L", "EH", "M", "IH", "NG"}));
}

TEST(Phonemizer, aNasalVowelBeforeAConsonantIsAlsoHeardBare) {
    using Spoken = std::vector<std::vector<std::string>>;
    const struct {
        const char* word;
        bool endsText;
        Spoken spoken;
    } cases[] = {
        // Before b inside the word, and without the r too.
        {"canberra",
         true,
         {{"K", "AA", "N", "B", "EH", "R", "AA"},
          {"K", "AA", "N", "B", "EH", "AA"},
          {"K", "AA", "B", "EH", "AA"}}},
        // Before the next word ("non bis"), not before a pause.
        {"non", false, {{"N", "OW", "N"}, {"N", "OW"}}},
        {"non", true, {{"N", "OW", "N"}}},
        {"fin", true, {{"F", "AE", "N"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        SCOPED_TRACE(c.endsText);
        EXPECT_EQ(Phonemizer::pronunciations(c.word, "fr", std::nullopt, c.endsText), c.spoken);
    }
}

// A word said alone loses what its neighbours do to it: inside its text it is heard as said there too.
TEST(Phonemizer, anAnswersWordIsAlsoHeardAsSaidInsideItsText) {
    using Phones = std::vector<std::string>;
    const struct {
        const char* name;
        std::vector<std::string> words;
        size_t at;
        Phones inside;
    } cases[] = {
        {"a liaison: vingt-neuf's t", {"quatre", "vingt", "neuf"}, 1, {"V", "AE", "N", "T"}},
        {"a final consonant fallen silent before another", {"huit", "cent"}, 0, {"UW", "IY"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto inContext = Phonemizer::ipaInContext(c.words, "fr");
        ASSERT_EQ(inContext.size(), c.words.size());
        const bool ends = c.at + 1 == c.words.size();
        const auto alone = Phonemizer::pronunciations(c.words[c.at], "fr", std::nullopt, ends);
        const auto inside = Phonemizer::pronunciations(c.words[c.at], "fr", std::nullopt, ends, false, inContext[c.at]);
        EXPECT_EQ(std::count(alone.begin(), alone.end(), c.inside), 0);
        EXPECT_EQ(std::count(inside.begin(), inside.end(), c.inside), 1);
        EXPECT_EQ(inside.front(), alone.front()); // the word's own rendering stays the usual one
    }
    // A word alone, and a language whose words are heard as said alone, have nothing more.
    EXPECT_EQ(Phonemizer::ipaInContext({"vingt"}, "fr"), (std::vector<std::vector<std::string>>(1)));
    EXPECT_EQ(Phonemizer::ipaInContext({"twenty", "nine"}, "en"), (std::vector<std::vector<std::string>>(2)));
}

// "let's stop" is said with one S: the next word is also heard without the sound the word before ends with.
TEST(Phonemizer, aSoundTwoWordsShareIsAlsoHeardOnce) {
    using Spoken = std::vector<std::vector<std::string>>;
    const struct {
        const char* name;
        std::vector<Spoken> words, joined;
    } cases[] = {
        {"shared by any rendering of the word before",
         {{{"L", "EH", "T", "S"}, {"L", "EH", "T"}}, {{"S", "T", "AA", "P"}}},
         {{{"L", "EH", "T", "S"}, {"L", "EH", "T"}}, {{"S", "T", "AA", "P"}, {"T", "AA", "P"}}}},
        {"not shared", {{{"K", "IY", "P"}}, {{"IH", "T"}}}, {{{"K", "IY", "P"}}, {{"IH", "T"}}}},
        {"a word of one sound keeps it", {{{"IY", "S"}}, {{"S"}}}, {{{"IY", "S"}}, {{"S"}}}},
        {"the first word keeps its own", {{{"S", "IY", "S"}}}, {{{"S", "IY", "S"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto words = c.words;
        Phonemizer::joinAcrossWords(words);
        EXPECT_EQ(words, c.joined);
    }
}

TEST(Phonemizer, aTextSaidAsOneWordStringsItsWordsRenderingsTogether) {
    using Spoken = std::vector<std::vector<std::string>>;
    const struct {
        const char* name;
        std::vector<Spoken> words;
        size_t limit;
        Spoken whole;
    } cases[] = {
        {"every rendering of each word, the usual ones first",
         {{{"OW", "N"}, {"OW"}}, {{"AA", "N"}, {"AA"}}, {{"P", "AA", "L"}}}, 64,
         {{"OW", "N", "AA", "N", "P", "AA", "L"}, {"OW", "N", "AA", "P", "AA", "L"}, {"OW", "AA", "N", "P", "AA", "L"},
          {"OW", "AA", "P", "AA", "L"}}},
        {"a sound two words share is said once", {{{"L", "AA"}}, {{"AA", "M"}}}, 64, {{"L", "AA", "M"}}},
        {"renderings made alike by it are one", {{{"S", "IY", "S"}, {"S", "IY"}}, {{"S", "T"}}}, 64,
         {{"S", "IY", "S", "T"}}},
        {"more than the limit gives none", {{{"A"}, {"B"}}, {{"C"}, {"D"}}, {{"E"}, {"F"}}}, 7, {}},
        {"a word without renderings gives none", {{{"A"}}, {}}, 64, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Phonemizer::strungTogether(c.words, c.limit), c.whole);
    }
}

TEST(Phonemizer, anEnglishWordAlsoGetsTheVoicesPronunciationWhereTheDictionaryDiffers) {
    testing::RecordedSpeech speech;
    const auto dictionary = speech.folder() / "words.dict";
    std::ofstream(dictionary) << "dopamine D AA P AH M AY N\nthe DH AH\n";
    using Spoken = std::vector<std::vector<std::string>>;
    EXPECT_EQ(Phonemizer::pronunciations("dopamine", "en", dictionary),
              (Spoken{{"D", "AA", "P", "AH", "M", "AY", "N"}, {"D", "AA", "P", "AH", "M", "IY", "N"}}));
    EXPECT_EQ(Phonemizer::pronunciations("the", "en", dictionary), (Spoken{{"DH", "AH"}}));
}

TEST(Phonemizer, otherRenderingsAreTakenOnlyWhenAsked) {
    testing::RecordedSpeech speech;
    const auto dictionary = speech.folder() / "words.dict";
    std::ofstream(dictionary) << "the DH AH\nthe(2) DH IY\n";
    const auto before = Phonemizer::PronunciationSettings::current();
    using Spoken = std::vector<std::vector<std::string>>;
    EXPECT_EQ(Phonemizer::pronunciations("the", "en", dictionary), (Spoken{{"DH", "AH"}}));
    Phonemizer::PronunciationSettings settings;
    settings.variants = {"r-as-l", "no-such-table"};
    settings.voices = {"fr", "fr-be"}; // alike for this word: one rendering, not two
    settings.dictionaryVariants = true;
    Phonemizer::PronunciationSettings::setCurrent(settings);
    EXPECT_EQ(Phonemizer::pronunciations("the", "en", dictionary), (Spoken{{"DH", "AH"}, {"DH", "IY"}}));
    EXPECT_EQ(Phonemizer::pronunciations("arrête", "fr", std::nullopt),
              (Spoken{{"AA", "R", "EH", "T"}, {"AA", "L", "EH", "T"}}));
    Phonemizer::PronunciationSettings::setCurrent(before);
}

// A year said a little off fits the card's year better than anything else its deck holds: it is heard as nothing
// (and asked again), never as the card's, whose digits the grader would be sent; the year said right is heard.
TEST(Recognizer, aYearSaidALittleOffIsNotHeardAsTheCards) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    BundleCard card;
    card.expected_answer = "1789";
    const std::vector<std::string> deck{"1789", "1515", "14 juillet", "1er mai", "3,14", "80", "1945"};
    const ExpectedSpeech expected = WalkSpeech::answerAmong(card, deck, "fr", "fr");
    struct Case {
        const char* said;
        const char* voice;
        bool heard; // as the card's
    };
    const Case cases[] = {
        {"mille sept cent quatre-vingt-treize", "fr", false},
        {"mille sept cent quatre-vingt-treize", "fr+m3", false},
        {"mille sept cent quatre-vingt-huit", "fr+m3", false},
        {"mille sept cent quatre-vingt-neuf", "fr", true},
        {"mille sept cent quatre-vingt-neuf", "fr+m3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.said) + " by " + c.voice);
        const std::string text = heard(speech.say(c.said, c.voice), "fr-FR", expected);
        EXPECT_EQ(WalkSpeech::asWritten(card, "fr", text) == "1789", c.heard) << text;
    }
}

// "eighteen eighty-nine" said on the card "1989" is one sound from the card's answer, and these voices fit it to the
// card's forms nearly as well as to the near year's, from one zero (0.1 to 2.2 per frame), as others saying the
// card's year right do: it is heard as nothing, never as the card's; the year said right, where the near years'
// search puts it first, is heard.
TEST(Recognizer, aYearOneSoundAwayIsNotHeardAsTheCardsWhoeverSaysIt) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    const std::vector<std::string> deck{"1789", "1492", "1066", "1945", "the 4th of July", "3.14", "212", "1989"};
    struct Case {
        const char* card;
        const char* said;
        const char* voice;
        bool heard; // as the card's
    };
    const Case cases[] = {
        {"1989", "eighteen eighty-nine", "en-gb", false},
        {"1989", "eighteen eighty-nine", "en-us", false},
        {"1989", "nineteen eighty-nine", "en-us", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.said) + " by " + c.voice);
        BundleCard card;
        card.expected_answer = c.card;
        const std::string text =
            heard(speech.say(c.said, c.voice), "en-US", WalkSpeech::answerAmong(card, deck, "en", "en"));
        EXPECT_EQ(WalkSpeech::asWritten(card, "en", text) == c.card, c.heard) << text;
    }
}

// A date whose month differs from the card's, or a number a little off said in another of the ways the card's is
// ("nineteen hundred and forty-four" for "1945"), fits the card's answer better than anything else the deck holds:
// it is heard as nothing, never as the card's; the card's answer said right is heard.
TEST(Recognizer, aDateOfAnotherMonthOrANumberOffSaidAnotherWayIsNotHeardAsTheCards) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    const std::vector<std::string> english{"1789", "1492", "1066", "1945", "the 4th of July", "3.14", "212", "1989"};
    const std::vector<std::string> french{"1789", "1515", "14 juillet", "1er mai", "3,14", "80", "1945"};
    struct Case {
        const char* card;
        const char* said;
        const char* voice;
        bool heard; // as the card's
    };
    const Case cases[] = {
        {"the 4th of July", "the fourth of June", "en-us", false},
        {"the 4th of July", "the fourth of July", "en-us", true},
        {"14 juillet", "quatorze juin", "fr", false},
        {"14 juillet", "quatorze janvier", "fr+m2", false},
        {"14 juillet", "quatorze juillet", "fr", true},
        {"1945", "nineteen hundred and forty-four", "en-us", false},
        {"212", "two hundred and eleven", "en-us", false},
        {"1515", "quinze cent seize", "fr+m2", false},
        {"1945", "nineteen hundred and forty-five", "en-us", true},
        {"212", "two hundred and twelve", "en-us", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.said) + " by " + c.voice);
        BundleCard card;
        card.expected_answer = c.card;
        const bool inFrench = std::string(c.voice).starts_with("fr");
        const std::string language = inFrench ? "fr" : "en";
        const std::string text = heard(speech.say(c.said, c.voice), inFrench ? "fr-FR" : "en-US",
                                       WalkSpeech::answerAmong(card, inFrench ? french : english, language, language));
        EXPECT_EQ(WalkSpeech::asWritten(card, language, text) == c.card, c.heard) << text;
    }
}

// A request to talk said at the end of an answer is heard with it, so that the walk grades the answer and opens
// the conversation; the answer said alone is heard alone.
TEST(Recognizer, aRequestToTalkAtTheEndOfAnAnswerIsHeardWithIt) {
    testing::RecordedSpeech speech;
    Diag::setDirectoryOverride(speech.folder());
    struct Case {
        const char* voice;
        const char* answer;
        const char* said;
        bool request;
    };
    const std::vector<std::string> deck{"Canberra", "Ottawa", "William Shakespeare", "the mitochondrion",
                                        "George Washington"};
    const Case cases[] = {
        {"en-us", "William Shakespeare", "William Shakespeare, let's talk about it", true},
        {"en-us+m3", "the mitochondrion", "the mitochondrion, explain it to me", true},
        {"en-us+f3", "Canberra", "Canberra. Explain it.", true},
        {"en-us", "William Shakespeare", "William Shakespeare", false},
        {"en-us+m3", "the mitochondrion", "the mitochondrion", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.said) + " by " + c.voice);
        BundleCard card;
        card.expected_answer = c.answer;
        const std::string text =
            heard(speech.say(c.said, c.voice), "en-US", WalkSpeech::answerAmong(card, deck, "en", "en"));
        const TutorRules::SplitAnswer split = TutorRules::splitAnswer(text, c.answer);
        EXPECT_EQ(split.said, c.answer) << text;
        EXPECT_EQ(split.dive, c.request) << text;
    }
}

} // namespace
} // namespace vellorin

