// The on-device recognizer of one listening turn.
//
// pocketsphinx with an English acoustic model is a verifier rather than a
// dictation engine: it is told what speech to expect and scores the audio
// against a grammar of the expected answers, their competitors (the deck's
// other answers), the command words and a loop of single phones that soaks up
// anything else. The transcript is the text of the path that won: an expected
// answer, a competitor, a command, or, when only the phone loop matched, the
// marker of unmatched speech, which is never empty. Silence gives the empty
// transcript. With nothing to expect, English falls back to the model's
// general language model; French then hears only the marker.
#pragma once

#include "live/speech/AudioBuffer.hpp"
#include "live/speech/Hearing.hpp"

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace vellorin {

// What the next turns are judged against.
struct ExpectedSpeech {
    std::vector<std::string> answers;     // the card's expected answer (its forms)
    std::vector<std::string> competitors; // the deck's other answers
    std::vector<std::string> commands;    // the spoken command words
    // The language the commands are spoken in when it is not the turn's: a
    // learner answers a card in its language but gives commands in his own.
    std::optional<std::string> commandLanguage;
    // Wrong answers a word from the card's (its numbers a little off): never heard themselves, they only
    // tell whether the card's answer beats them (see Verification::nearBeaten).
    std::vector<std::string> nearAnswers;
    // The card's answer followed by a request to talk about it: searched beside the card's forms alone, where
    // one of them is the turn's best answer, so that they crowd no other answer out of the answers' search.
    std::vector<std::string> withRequests;

    // Per command, what it asks where several commands ask one thing ("garde-la", "note-la"): a reply is held to
    // its lead over the next command that asks something else (see Acceptance::replyNextLead).
    std::map<std::string, std::string> commandAsks;
    // Where a turn that expects an answer matched nothing expected, these phrases (each with what it asks) are
    // searched again beside its answers, scored as a reply after a verdict is, and a stop among them taken: among
    // the turn's few commands they would lower every text's margin over unmatched speech, a search measuring
    // each frame from the best sound it keeps active. The others are there to be beaten.
    std::map<std::string, std::string> askedIfUnmatched;

    bool empty() const { return answers.empty() && competitors.empty() && commands.empty(); }
    bool operator==(const ExpectedSpeech&) const = default;
};

// The transcript of speech that matched nothing expected.
std::string unmatchedSpeechMarker(const std::string& language);
// Whether a transcript is that marker, in any language.
bool isUnmatchedSpeech(const std::string& transcript);

// How a final result of expected speech was decided, per frame of the
// utterance: the best answer (the card's or a competitor) and the best
// command, each against unmatched speech, and the command against the answer.
struct Verification {
    std::optional<std::string> answer;
    double answerMargin = 0;
    std::optional<std::string> command;
    double commandMargin = 0;
    std::optional<double> commandLead; // none without an answer to beat
    // The same margins per frame of the text's own words (from its first
    // word's start to its last word's end) over the loop in those frames,
    // whatever comes before or after them (talk in the room after an answer);
    // those frames, and the frames the loop takes for speech.
    double answerWordsMargin = 0, commandWordsMargin = 0;
    int answerFrames = 0, commandFrames = 0, speechFrames = 0;
    // The best answer's lead per frame over the next best answer or competitor (the answers searched again
    // without it): speech that is none of them is taken by the nearest, but by little. None among fewer
    // than 20 answers, and where the turn's decision does not hang on it; the lowest lead where no other
    // answer fits the whole turn.
    std::optional<double> answerLead;
    // Where the best answer is another card's, its lead per frame over the card's own forms searched alone, the
    // mean over the places that heard it; an answer short of its margins is sure only by the lesser of the two
    // leads. Among the deck's answers the beam can prune the card's path, and a lead over a worse one took a
    // right answer said by a voice the model hears badly for a lapse ("Homer" heard as "Diamond" by 17 per
    // frame over the next, by 5 over "Homer" alone).
    std::optional<double> leadOverCard;
    // Where the best answer is the card's and the turn expects near answers, whether the card's answer is still
    // the best searched among them alone (said "seventeen ninety-three" fits "seventeen eighty-nine" better than
    // anything else the deck holds, but not better than itself); over several places, the share that heard it so.
    std::optional<double> nearBeaten;
    // At a place where a near answer is the best searched among them, its lead per frame over the card's forms
    // searched alone (see Acceptance::leastNearLead).
    std::optional<double> nearLead;
    // Whether the best answer is the card's with a request to talk after it (ExpectedSpeech::withRequests).
    bool withRequest = false;
    // The utterance's frames, and the phones the loop's path took in them.
    int frames = 0, loopPhones = 0;
    // The best answer's words (and the best command's), each by its frames and its margin per frame over
    // the loop in those frames: a near miss that changes one word of an answer matches the others and falls
    // short on that one.
    struct WordScore {
        int frames = 0;
        double margin = 0;
    };
    std::vector<WordScore> answerWordScores, commandWordScores;
    // Heard in a loud room (see voiceStretch), whose answers are held to margins of their own, and how far
    // its loudest frames stand above the room (dB; +inf where the room was not measured).
    bool loudRoom = false;
    double voiceOverRoom = HUGE_VAL;
    // Per command, its words spotted where they fit best in the turn (pocketsphinx's keyphrase search): the
    // score over the phone loop in the same frames, and those frames. Unlike the commands search, the spotter
    // need not stretch a command over the room's noise and talk around it. Lowest where it was spotted nowhere;
    // none where the turn's decision does not hang on it.
    struct Spot {
        std::string command;
        double score = 0;
        int frames = 0;
    };
    std::vector<Spot> spots;
    // The commands searched again without the best command: the next command and its margins, as the fields
    // above have them for the best. A turn's talk fits one command better than the others, so a command said
    // in noise can be heard as it ("let's stop" as "I don't know"). None where not searched.
    struct NextCommand {
        std::string command;
        double margin = 0, wordsMargin = 0;
        std::optional<double> lead;
        std::vector<WordScore> wordScores;
        int frames = 0; // from its first word's start to its last word's end
    };
    std::optional<NextCommand> nextCommand;
    // The best command's margins per frame over the loop, over the whole turn and over its own words, the
    // command and the loop searched again scoring every sound in every frame (DecoderSettings::evenCommandsIn):
    // searched apart, each search measures a frame from the best sound it has active, and after a command of
    // few words little but silence is, which raises the command's margin without its words fitting better.
    // Measured where the command leads every answer and the turn's decision hangs on it, and only where a margin
    // over the loop so searched decides a turn or DecoderSettings::everyScore asks; the lowest where not
    // measured. The same for the best answer, there and wherever DecoderSettings::evenAnswersIn asks.
    double commandEvenMargin = -HUGE_VAL, commandEvenWordsMargin = -HUGE_VAL;
    double answerEvenMargin = -HUGE_VAL, answerEvenWordsMargin = -HUGE_VAL;
    // The command's lead per frame over the best answer, both searched from one zero (the loop's score falls out
    // of it, so it needs no loop); +inf with no answer to beat.
    double commandEvenLead = -HUGE_VAL;
    // Where the best answer is the card's and DecoderSettings::everyScore asks, its sounds (as the words its path
    // took spell them) aligned over its words' frames, each with its frames, a filler's silence as "SIL": a near
    // miss heard as the card's answer squeezes or stretches the sounds it changed, the benchmark's turns measure
    // how far.
    std::vector<std::pair<std::string, int>> answerSounds;
    // Where the turn was scored at several places within a frame, the scores
    // at each; the fields above then combine them (see combined).
    std::vector<Verification> atOffsets;
    // Where an answer turn matched nothing and was searched again for a stop (ExpectedSpeech::askedIfUnmatched), that
    // search's scores, whatever it decided.
    std::shared_ptr<const Verification> stopSearch;
    // Where an answer turn's answer was heard and its phrases searched again so (see Acceptance::phrasesBeside), and the
    // best of them is a stop, its lead per frame over the answer heard, the answer searched alone from the same zero:
    // a stop said in place of an answer can fit some answer of the deck better than unmatched speech.
    std::optional<double> stopLeadOverAnswer;
    // There, the answer heard: how far its sounds stretch one of them (see Acceptance::stretchOf), the mean over the
    // places that heard it; none where not measured.
    std::optional<double> answerStretch;
    // Where an answer turn matched nothing and its search again took a stop, that stop's lead per frame over the best
    // answer the turn's own search found (short of its margins), the answer searched alone from the stop search's zero:
    // that search holds the card's answer alone beside the phrases, and another answer of the deck said fits no phrase
    // well, but one of many better than the card's answer.
    std::optional<double> stopLeadOverBestAnswer;

    // The scores of one turn heard at several places within a frame: where
    // its speech falls among the 10 ms frames moves a margin by several
    // points, so a take heard from a microphone would be decided by chance.
    // Each text is the one most places heard (the best mean margin among
    // equals); each margin is the mean over every place, an answer's over the places that found one.
    static Verification combined(std::vector<Verification> offsets);
};

struct RecognizerResult {
    std::string text;
    bool final = false;
    std::optional<Verification> verification;
};

// The margin per frame an expected text needs in a language ("fr", "en");
// the benchmark sweeps it.
double acceptanceMargin(const std::string& language);
void setAcceptanceMargin(const std::string& language, double perFrame);
// The same for a command word in a turn that expects an answer: short
// phrases score worse against unmatched speech, and speech that is no
// command is taken by the answer and its competitors, almost never by one.
double commandMargin(const std::string& language);
void setCommandMargin(const std::string& language, double perFrame);
// The same for every text of a turn that expects no answer (the reply after
// a verdict): nothing there takes other speech, so it is the strictest. A
// reply also has to outscore the card's answer, which such a turn expects so
// that the answer said again is heard as itself rather than as a reply.
double replyMargin(const std::string& language);
void setReplyMargin(const std::string& language, double perFrame);
// How much better per frame a command must score than every answer: a
// command wins only over the whole utterance and clearly, for a stop heard
// in place of an answer ends the walk.
double commandLead(const std::string& language);
void setCommandLead(const std::string& language, double perFrame);
// The margins per frame of its own words an answer and a command also need
// where a turn expects an answer: a turn's margin averages over the whole
// turn, so talk after the words outweighs them.
double acceptanceWordsMargin(const std::string& language);
void setAcceptanceWordsMargin(const std::string& language, double perFrame);
double commandWordsMargin(const std::string& language);
void setCommandWordsMargin(const std::string& language, double perFrame);
// What a command other than the command words needs over the turn (see Acceptance::phraseCommand).
void setPhraseCommandMargin(const std::string& language, double perFrame);
// What a command needs over an answer heard by its margins, both scored from one zero (see
// Acceptance::evenLeadOverHeardAnswer).
void setEvenLeadOverHeardAnswer(const std::string& language, double perFrame);

// How sure an answer short of its margins must be to be heard all the same
// where a turn expects an answer: its margin plus a weight of its lead over
// the next best answer (see Acceptance); +inf hears answers by their margins alone.
// The least lead per frame an answer needs over the next best where a turn expects an answer (see
// Acceptance::leastAnswerLead).
double leastAnswerLead(const std::string& language);
void setLeastAnswerLead(const std::string& language, double perFrame);
// The least lead per frame another card's answer needs over the card's own (see Acceptance::leastLeadOverCard).
void setLeastLeadOverCard(const std::string& language, double perFrame);
// The lead per frame a near answer needs over the card's forms to beat the card's answer at a place (see
// Verification::nearLead).
void setLeastNearLead(const std::string& language, double perFrame);
// What an answer's weakest word needs, and the lead over the next answer that spares it (see
// Acceptance::weakestWord).
void setWeakestWord(const std::string& language, double perFrame, double lead);
// What a stop searched again where an answer turn matched nothing needs over its words and over the card's answer
// (see Acceptance::stopWords).
void setStopMargins(const std::string& language, double wordsPerFrame, double lead);
// What such a stop needs over its words where the card's answer fits the turn too (see Acceptance::stopWordsOverCard).
void setStopWordsOverCard(const std::string& language, double wordsPerFrame);
// What such a stop needs over the best answer of the turn's own search (see Acceptance::stopOverBestAnswer).
void setStopOverBestAnswer(const std::string& language, double perFrame);
// Where an answer heard is searched against those phrases too, and what their best needs over it to leave the turn
// unheard (see Acceptance::phraseOverAnswer).
void setPhraseOverAnswer(const std::string& language, double searchedFrom, double overAnswer);
// How far that answer heard may stretch a sound (see Acceptance::stretchBesideStop).
void setStretchBesideStop(const std::string& language, double stretch);

double answerSureness(const std::string& language);
void setAnswerSureness(const std::string& language, double perFrame);

// Every margin of a language at once, and the text a final result's scores
// decide on with them: a command, an answer, or unmatched speech.
struct Acceptance {
    double answer = 0, answerWords = 0, command = 0, commandWords = 0, lead = 0, reply = 0;
    // An answer is also heard when its sureness reaches `sure` and its margin over its own words
    // `sureWords`; a lead over the next answer that was not measured (too few answers, or none fitting
    // the turn) counts as `missingLead`.
    double sure = HUGE_VAL, leadWeight = 0, missingLead = 0, sureWords = -HUGE_VAL;
    // What an answer needs in a loud room in place of `answer` and `answerWords`; none keeps those.
    std::optional<double> loudAnswer, loudAnswerWords;
    // Where the voice stands `loudFrom` dB or less above the room the loud room's margins hold whole; from
    // there to `quietFrom` they move evenly to the quiet room's. A room only a little loud leaves a near
    // miss as close to the card's answer as a right answer is in a loud one.
    double loudFrom = HUGE_VAL, quietFrom = HUGE_VAL;
    // Per command, the spotter's score (see Verification::spots) at which the command the commands search
    // heard is taken short of its margins, still with its lead over every answer; a command absent here is
    // held to its margins alone.
    std::map<std::string, double> spotted;
    // The same per frame of the stretch the spotter found the command in: a score summed over the phrase falls
    // with its length, so a floor on the sum measured on some voices' speeds holds for no others.
    std::map<std::string, double> spottedPerFrame;
    // Per command, its margins over the turn and over its words in place of `command` and `commandWords`.
    std::map<std::string, std::pair<double, double>> commandOwn;
    // What a command other than the language's command words (commandWords) needs over the turn at least, where it
    // has no margins of its own: the phrases of the walk's tables an answer turn also expects are longer, and `command`
    // was measured on the command words.
    double phraseCommand = -HUGE_VAL;
    std::set<std::string> baseCommands;
    // What a command and an answer need over their words where they and the loop are scored from one zero
    // (see Verification::commandEvenWordsMargin), in a turn that expects an answer.
    double commandEvenWords = -HUGE_VAL, answerEvenWords = -HUGE_VAL;
    // The least share of places at which the card's answer must beat the near answers (see
    // Verification::nearBeaten) to be heard: less is a turn not heard, asked again rather than graded as the card's.
    double nearBeaten = 0;
    // What a near answer best among them needs per frame over the card's forms searched alone (see
    // Verification::nearLead) for its place to count as not beaten; less is a number said as the card's, one
    // sound from a near one ("nineteen" and "eighteen" before "eighty-nine").
    double leastNearLead = -HUGE_VAL;
    // The share of the places that heard the turn's answer at which the card's answer beat the near answers, a
    // near answer leading it by less than `leastNearLead` counting as beaten.
    double nearBeatenShare(const Verification& scores) const;
    // The least lead per frame the best answer needs over the next best (see Verification::answerLead): speech
    // that fits two of the deck's answers about as well is not clearly either, and is a turn not heard, asked
    // again, rather than graded as one of them. A lead not measured, or no other answer fitting the turn,
    // holds it.
    double leastAnswerLead = -HUGE_VAL;
    // The least lead per frame another card's answer needs over the card's own forms searched alone (see
    // Verification::leadOverCard), whatever its margins: speech the card's own answer fits better is not clearly
    // that other answer, and graded as it would record a lapse for what may have been the card's answer or no
    // answer at all. A lead not measured holds it.
    double leastLeadOverCard = -HUGE_VAL;
    // What the weakest of the answer's words needs over the loop, an article before them aside, where the answer
    // leads the next best by less than `weakWordLead` (a lead not measured holds it): the article and the
    // silence around the words fit any answer that begins so, and outweigh a word the speech does not hold.
    double weakestWord = -HUGE_VAL, weakWordLead = HUGE_VAL;
    // The weakest of the answer's words over the loop, a leading article left out; +inf where none was scored.
    static double weakestWordOf(const Verification& scores);
    // What the card's answer with a request to talk after it needs over the turn in place of `answer`, whatever
    // its sureness: heard so, the answer is graded and a conversation opened.
    double withRequest = -HUGE_VAL;
    // What a command needs over the best answer where both are scored from that zero.
    double commandEvenLead = -HUGE_VAL;
    // The same where the best answer is heard by what it needs (see takesAnswer), whatever `commandEvenLead`
    // asks: searched apart, each search measures a frame from the best sound it keeps active, so a command can
    // lead an answer by its search's zero alone. Such a turn fits the answer at least as well, and taken for a
    // command it ends the walk or grades the card on a right answer; not measured, the command is not taken.
    double evenLeadOverHeardAnswer = -HUGE_VAL;
    // What a command heard as one word (its words joined, see Phonemizer::PronunciationSettings) needs over its
    // words in place of `commandWords`: the word's edges stretch into the room around it. None keeps `commandWords`.
    std::optional<double> oneWordCommandWords;
    // A command must cover the utterance: the search fits a short command inside a longer sentence, the rest
    // taken by the model's fillers for speech and noise, which cost less than the free loop's every sound. So
    // its words must take at least `commandCover` of the turn's speech (the frames the loop does not take
    // for silence), except in a room loud in full (see loudness), where the room's talk and noise count as
    // speech; and leave at most `commandGap` of their own stretch, first word to last, to fillers.
    double commandCover = 0, commandGap = HUGE_VAL;
    // The voice's level over the room at and below which the room is loud in full for the cover, where lower
    // than `loudFrom`: the shares were measured there, and the answers' margins reaching further let off no
    // sentence that holds a command.
    double coverLoudFrom = HUGE_VAL;
    // The same least share for a reply after a verdict, held to `commandGap` too.
    double replyCover = 0;
    // What a reply also needs per frame over its own words and over the card's answer (searched beside it, see
    // WalkSpeech::replyAfter); a reply with no answer to beat needs no lead.
    double replyWords = -HUGE_VAL, replyLead = 0;
    // What a reply needs per frame over the next command that asks something else (see
    // ExpectedSpeech::commandAsks), where one fits the turn: other speech lies near some phrase of many, but
    // nearer it than to the others by little.
    double replyNextLead = -HUGE_VAL;
    // What a reply needs over the whole turn where neither the card's answer nor another command fits it.
    double replyAlone = -HUGE_VAL;
    // What a stop needs over its words and over the card's answer in place of `replyWords` and `replyLead`, searched
    // again where an answer turn matched nothing (see ExpectedSpeech::askedIfUnmatched).
    double stopWords = -HUGE_VAL, stopLead = 0;
    // What that stop needs over the best answer of the turn's own search (Verification::stopLeadOverBestAnswer); a lead
    // not measured holds it.
    double stopOverBestAnswer = -HUGE_VAL;
    bool stopClearOfBestAnswer(const Verification& stopScores) const;
    // What a reply needs over its words where the card's answer fits the turn too (and the reply leads it by
    // `replyLead`), in place of `replyWords`; the same for a stop searched again. NaN: `replyWords` (`stopWords`).
    double replyWordsOverCard = NAN, stopWordsOverCard = NAN;
    // These margins with a stop's in place of a reply's, for the stops searched again.
    Acceptance forStopsSearchedAgain() const;
    // What a reply needs per frame over the next command that asks something else where the card's answer fits
    // nowhere in the turn, and the same for a stop searched again: the card's answer said is then no risk, but
    // other speech the answer turn matched nothing for lies nearest some phrase of many.
    double replyNextAlone = -HUGE_VAL, stopNextAlone = -HUGE_VAL;
    // Where an answer turn heard an answer and its best command is one of `phrasesBeside` (a stop) trailing that answer
    // by `phraseSearchedFrom` per frame or less, the phrases searched again where a turn matches nothing
    // (ExpectedSpeech::askedIfUnmatched) are searched too; where the best of them leads the answer by
    // `phraseOverAnswer` (Verification::stopLeadOverAnswer), the turn is not clearly the answer and is heard as
    // nothing (a stop among them then taken as where it matched nothing). +inf searches none.
    std::set<std::string> phrasesBeside;
    double phraseSearchedFrom = HUGE_VAL, phraseOverAnswer = HUGE_VAL;
    // Where those phrases are searched beside an answer heard, the most that answer's stretch (see stretchOf) may
    // reach: more is a turn not heard. A stop said in place of an answer can fit one only by holding one of its
    // sounds over most of the speech and squeezing the others to their shortest («arrête la balade» heard as «la
    // Méditerranée», its "a" held over "la bala").
    double stretchBesideStop = HUGE_VAL;
    // An answer's sounds as its path aligns them: its longest inside (its first and last aside, where the silence
    // and breath around the words gather) over the median of its sounds, silence left out; 0 with fewer than four.
    static double stretchOf(const std::vector<std::pair<std::string, int>>& sounds);
    bool searchesPhrases(const Verification& scores) const;
    static double cover(const Verification& scores);
    static double gap(const Verification& scores);
    // Whether the heard command's words take `share` of the turn's speech, or the room is loud in full.
    bool covers(const Verification& scores, double share) const;
    // Per command, another that begins as it does and whose words fit it almost as well, and the lead per frame
    // the first needs over the second (searched without the first, see Verification::nextCommand): "on arrête"
    // fits "on en parle" said in noise nearly as well as "on en parle" does, while "on en parle" fits "on
    // arrête" said badly, so a turn the first takes by less holds the second.
    std::map<std::string, std::pair<std::string, double>> closeCommands;
    // Per command the walk grades as an answer ("I don't know"), the lead per frame it needs over the next
    // command (see Verification::nextCommand): a stop said in noise can fit it nearly as well, and graded it
    // would leave a lapse where the learner asked to stop. A turn it leads by less is heard as nothing and
    // asked again.
    std::map<std::string, double> gradedCommands;
    static Acceptance of(const std::string& language);
    // A turn in `language` whose commands are spoken in `commandLanguage`: the commands are held to the
    // margins of the language they are said in.
    static Acceptance of(const std::string& language, const std::string& commandLanguage);
    // The answer's margin plus `leadWeight` times its lead over the next best answer.
    double sureness(const Verification& scores) const;
    // How far a turn's answer is held to the loud room's margins rather than the quiet room's: 0 to 1.
    double loudness(const Verification& scores) const;
    // Whether the spotter found the heard command at its score in `spotted` or `spottedPerFrame`.
    bool spots(const Verification& scores) const;
    // The spotter's score per frame of the stretch it found the heard command in; the lowest where it did not.
    static double spotPerFrame(const Verification& scores);
    // Whether the turn's best command is taken (its margins, or its spot, and its leads), where a turn
    // expects an answer.
    bool takesCommand(const Verification& scores) const;
    // Whether the turn's best answer is taken by its margins and leads, commands aside.
    bool takesAnswer(const Verification& scores, bool expectsAnswer) const;
    // The scores with the next command (see Verification::nextCommand) as the best, unspotted; none without
    // one.
    static std::optional<Verification> withNextCommand(const Verification& scores);
    // The command a turn whose best command is taken holds: that one, or the close command it leads by too
    // little (see closeCommands).
    std::string heldCommand(const Verification& scores) const;
    std::string decide(const Verification& scores, bool expectsAnswer, const std::string& language) const;
};

// The recognizer's own treatment of noise and silence (pocketsphinx's
// spectral noise subtraction and its removal of frames it takes for
// silence); the benchmark sweeps them.
struct DecoderSettings {
    bool removeNoise = true;
    bool removeSilence = true;
    double voiceThreshold = 2.0; // how far above the noise floor a frame is speech, for the silence removal
    double verifierWeight = 6.5; // the weight of the grammar's word and phone choices against the sounds
    // The languages whose turns score every sound of the model in every frame: pocketsphinx scores a
    // frame against the best sound its search has active, so searches over different grammars measure
    // from different zeros unless all are scored. None by default: so scored, English took no other
    // speech for a command, but background talkers after an answer outweigh it and no answer in babble
    // was heard; French lost answers and commands in every room (measured on the tuned set).
    std::set<std::string> everySoundIn;
    // The languages whose turns that expect no answer (the reply after a verdict) score every sound in every
    // frame, whatever everySoundIn says. A search measures each frame from the best sound it keeps active and
    // a longer phrase list keeps more active, so every phrase scored lower over the loop, and lower than the
    // card's answer searched alone, the more phrases the turn expected.
    std::set<std::string> everySoundRepliesIn{"fr"};
    // The places within a 10 ms frame a turn is scored at, evenly apart: at
    // four, the answers heard on the tuned set rose by 1.7 (English) and 2.4
    // (French) points over one place's average, fewer wrong answers were
    // taken in English, and a take delayed by a few samples is decided alike.
    int offsets = 4;
    // Whether every score is measured where a turn's decision does not hang on it (for the benchmark's turns,
    // whose margins it sweeps): the lead over the next answer, also in languages whose answers are not heard
    // by it, the spotter's scores, the next command and the margins over the loop from one zero. Each is a
    // search of its own, made otherwise only where the other scores leave the decision open.
    bool everyScore = false;
    // A turn whose loudest frames stand less than this many dB above the room around its voice is a loud
    // room's (see voiceStretch); 0 takes none for one.
    double quietRoom = 30;
    // How far (dB) under the voice's loudest frames a turn's room lies at most, made up where it lies lower
    // (see withRoomFloor). At 42 a clean «on arrête» said after a verdict lost half its margin and went
    // unheard; at 54 a clean «Homère» was unmatched again.
    double roomFloor = 48;
    // The languages whose loud rooms' turns are searched over the stretch of their voice alone. On the
    // tuned set English answers in babble were then heard as the card's rather than as a longer answer
    // stretched over the talk; French answers, heard alike as other answers, lost half their number in
    // white noise.
    std::set<std::string> voiceAloneIn{"en"};
    // The commands a turn so searched is also searched whole for (see searchesWholeForCommand). Not "I don't
    // know": in noise other speech is taken for it most, and searched whole "the mitochondria" in pink noise at
    // 4 dB was heard as it.
    std::set<std::string> commandsWholeIn{"let's stop", "keep it for the end", "let's talk about it"};
    // The languages whose best command (where it leads every answer) and whose best answer are searched again
    // with the loop scoring every sound in every frame, for margins measured from one zero (see
    // Verification::commandEvenMargin). French commands, for their lead over the answers: with their words of
    // one sound joined, other speech taken for one fell from 6 to 3 of the tuned set's 640 turns and from 11 to
    // 2 of the held-out set's 480. Made only for a turn the other margins hear as a command, held-out French
    // listened at a real-time factor of 0.37 on one core (0.52 made wherever a command led the answers, 0.31
    // before on a machine loaded otherwise); with the lead measured without a loop from one zero and the other
    // searches a decision does not hang on left out, 0.28 in the quiet room and 0.30 reverberated (0.33 and 0.35
    // before, measured alternately). English commands gained nothing (the other speech taken on the tuned set led by 5.6 and 9.0
    // per frame, a command heard by 7.6), nor did answers in either language: the near misses taken stand as
    // high over the loop from one zero as the right answers (English, to take 0.5 % of wrong answers, 51.5 %
    // of the tuned answers heard rather than 85.4 %). English commands are measured so only where the answer
    // beside them is heard too (see Acceptance::evenLeadOverHeardAnswer).
    std::set<std::string> evenCommandsIn{"fr", "en"}, evenAnswersIn;
    // The languages whose commands are searched again without the best one where it is refused (see
    // Verification::nextCommand).
    std::set<std::string> nextCommandIn{"en"};
    // The verifiers' beams (pocketsphinx's -beam and -pbeam, and -wbeam at a word's end): the paths kept
    // within this factor of the frame's best. Wider ones (1e-80 and 1e-50) let the loop fit the noise
    // better still than the texts: of the tuned set's commands 62.5 % heard in English (83.3 %) and
    // 37.5 % in French (70.8 %), of its answers 73.3 % (81.1 %) and 39.4 % (70.0 %).
    double beam = 1e-48, wordBeam = 7e-29;
    // The languages whose commands are searched again, with these wider beams, at a place where the commands
    // search reached no end: a longer command's unfinished path can outscore the finished one said at the
    // turn's end and prune it ("let's stop" in babble, under "let's talk" of "let's talk about it" stretched to
    // the end). Made there alone, a turn whose search ended everywhere is heard as before; on the tuned set
    // 1e-80 and 1e-56 heard the same turns and gave more turns of other speech an end. French was not measured so.
    std::set<std::string> widerCommandsIn{"en"};
    double widerBeam = 1e-64, widerWordBeam = 1e-48;
    // Whether the phrases an answer turn searches again (ExpectedSpeech::askedIfUnmatched) are searched at once
    // with the turn's own search, on decoders of their own, rather than after it; none: where the process may use
    // twice the cores the turn's own search takes.
    std::optional<bool> stopsBeside;

    auto operator<=>(const DecoderSettings&) const = default;
    static DecoderSettings current();
    static void setCurrent(DecoderSettings settings);
};

// Whether a turn searched over the stretch of its voice alone, heard as `text` with `scores`, is searched whole too:
// heard as unmatched speech, its best command one of DecoderSettings::commandsWholeIn. It is then heard as that
// command where the whole turn is (`whole`), else as before: in pink noise the stretch cut the ends of commands the
// whole turn holds ("let's stop", "keep it for the end"), while commands in babble, searched whole, were heard as a
// longer one stretched over the talk.
bool searchesWholeForCommand(const std::string& text, const Verification& scores);
std::string commandOrStretched(const std::string& text, const Verification& scores, const std::string& whole);

// The spoken command words of a walk in a language, as the recognizer
// expects them when the caller names none.
const std::vector<std::string>& commandWords(const std::string& language);

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;

    // The format `accept` takes.
    static constexpr AudioFormat format{16000.0, 1};

    // Feeds audio in `format`; gives a partial result when the hypothesis
    // changed.
    virtual std::optional<RecognizerResult> accept(std::span<const float> samples) = 0;
    // Ends the utterance; gives the final result (possibly empty text).
    virtual RecognizerResult finish() = 0;
    // The speech of the turn looks over: starts the final search over the
    // audio so far in the background, which `finish` then gives unless
    // `unsettle` came after, so that little is left to search at the turn's end.
    // Where the streaming search heard no words, `accept` gives that search's
    // text once it is ready.
    virtual void settle() {}
    // Speech came again: the next `finish` searches the whole turn.
    virtual void unsettle() {}
    // The turn would end here: the text `finish` would give now (searched now where no settled search
    // stands). Should the turn wait on, `endAtMark` makes `finish` give that, whatever came after.
    virtual std::string markEnd() { return {}; }
    virtual void endAtMark() {}
};

class RecognizerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether `accept` gives partial results. A whole recording has no one to
// show them to: without them its audio is only kept for the final search,
// and the streaming decoder is neither loaded nor run.
enum class Partials { given, none };

// The recognizer of a hearing for one turn. Throws RecognizerError when the
// model cannot be loaded.
std::unique_ptr<SpeechRecognizer> makeRecognizer(const Hearing& hearing, const ExpectedSpeech& expected,
                                                 Partials partials = Partials::given);

} // namespace vellorin
