// Writes seed inputs for the fuzz targets into a folder per target: media
// maps and option messages, one small package per layout (with media, with a
// legacy stub, without media), collection databases of both schemas, review
// and content log lines, a bundle, CSV files, settings and device files, card
// batches, sound files, service replies, conversation frames and records, the
// files kept beside the collection, pasted notes and PDFs, card scheme paths
// and editor pastes.
#include "tests/core/anki/PackageBuilder.hpp"

#include "core/base/Files.hpp"
#include "core/csv/TextPDF.hpp"
#include "core/log/PushMemory.hpp"
#include "core/media/PhonePack.hpp"
#include "core/store/FirstScreen.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vellorin;
using namespace vellorin::test;

namespace {

void little(std::string& out, std::uint32_t value, int bytes) {
    for (int index = 0; index < bytes; ++index) out += static_cast<char>((value >> (8 * index)) & 0xff);
}

// A 16-bit PCM WAV file of a short rising tone.
std::string wave(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames) {
    const std::uint32_t dataBytes = frames * channels * 2;
    std::string out = "RIFF";
    little(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    little(out, 16, 4);
    little(out, 1, 2);
    little(out, channels, 2);
    little(out, rate, 4);
    little(out, rate * channels * 2, 4);
    little(out, channels * 2, 2);
    little(out, 16, 2);
    out += "data";
    little(out, dataBytes, 4);
    for (std::uint32_t index = 0; index < frames * channels; ++index)
        little(out, static_cast<std::uint16_t>((index * 397) & 0xffff), 2);
    return out;
}

// A service reply for the client target: the operation's byte, then the body.
std::string reply(int operation, bool refused, const std::string& body) {
    return std::string(1, static_cast<char>(operation | (refused ? 0x30 : 0))) + body;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out / "proto");
    fs::create_directories(out / "package");
    for (const char* target :
         {"review_line", "content_line", "bundle", "csv", "settings", "device", "batch", "sound", "client_reply",
          "conversion", "dive_event", "dives", "kept_files", "notes", "card_scheme", "editor_paste"})
        fs::create_directories(out / target);

    const std::vector<MediaFile> media = {{"hello.jpg", "picture"}, {"merci.mp3", "sound"}};
    writeFileAtomically(out / "proto" / "meta", ProtoEncoder().varint(1, 3).data());
    writeFileAtomically(out / "proto" / "media-map",
                        modernMediaMap({{"hello.jpg", "picture", std::nullopt}, {"seven.jpg", "7", 7}}));
    writeFileAtomically(out / "proto" / "preset", ProtoEncoder()
                                                      .packedFloats(1, {1, 10})
                                                      .packedFloats(2, {10})
                                                      .varint(9, 20)
                                                      .varint(10, 200)
                                                      .varint(16, 36500)
                                                      .float32(37, 0.9)
                                                      .data());
    writeFileAtomically(out / "proto" / "deck-kind",
                        ProtoEncoder().message(1, ProtoEncoder().varint(1, 1700000000100)).data());

    AnkiCollection collection = sampleCollection();
    for (PackageLayout layout : {PackageLayout::anki2, PackageLayout::anki21, PackageLayout::anki21b}) {
        writePackage(out / "package" / collectionEntryName(layout), collection, layout, media);
    }
    writePackage(out / "package" / "modern-with-stub", collection, PackageLayout::anki21b, media,
                 {.legacyStub = true});
    writePackage(out / "package" / "no-media", AnkiCollection{}, PackageLayout::anki21b, {},
                 {.mediaMap = false});
    writeAnkiDatabase(collection, AnkiSchema::legacy, out / "conversion" / "legacy");
    writeAnkiDatabase(collection, AnkiSchema::modern, out / "conversion" / "modern");
    AnkiCollection firstScheduler = collection;
    firstScheduler.schedulerVersion = std::nullopt;
    writeAnkiDatabase(firstScheduler, AnkiSchema::legacy, out / "conversion" / "first-scheduler");

    writeFileAtomically(out / "review_line" / "visual",
                        R"({"card_id":7,"final_grade":3,"grade_source":"self","iso":"2026-09-18T15:00:00Z",)"
                        R"("mode":"visual","ts":1789743600.25})");
    writeFileAtomically(out / "review_line" / "voice",
                        R"({"card_id":7,"confidence":0.85,"final_grade":1,"grade_source":"ai",)"
                        R"("iso":"2026-09-18T15:00:00Z","mode":"voice","onset_ms":1200,"overrides_ts":12.5,)"
                        R"("question":"O\u00f9 ?","repeat_used":false,"timing_capped":true,"total_ms":null,)"
                        R"("transcript":"Paris","ts":1789743600,"verdict":"correct","x":[{"a":null}]})");
    writeFileAtomically(out / "content_line" / "card",
                        R"({"card_id":42,"fields":{"Back":"","Front":"chat"},"iso":"2023-11-14T22:13:20Z",)"
                        R"("kind":"card","notetype_id":1,"ord":0,"ts":1700000000.0})");
    writeFileAtomically(out / "content_line" / "deck",
                        R"({"deck":"A::B","iso":"x","kind":"deck","new_per_day":5,"op":"limits",)"
                        R"("reviews_per_day":null,"ts":1,"walk_new":true})");
    writeFileAtomically(
        out / "bundle" / "small",
        R"({"deck":"collection","scheduler":{"parameters":[0.212,1.2931,2.3065,8.2956,6.4133,0.8334,)"
        R"(3.0194,0.001,1.8722,0.1666,0.796,1.4835,0.0614,0.2629,1.6483,0.6014,1.8729,0.5425,0.0912,)"
        R"(0.0658,0.1542],"desired_retention":0.9,"learning_steps":[60.0,600.0],"relearning_steps":[600.0],)"
        R"("maximum_interval":36500},"notetypes":{"1":{"name":"Basic","css":"","fields":["Front","Back"],)"
        R"("templates":[{"ord":0,"name":"Card 1","qfmt":"{{Front}}","afmt":"{{Back}}"}]}},)"
        R"("cards":[{"cid":1,"nid":2,"home_deck":"Lang::French","notetype":"Basic","notetype_id":1,)"
        R"("spoken_question":"chat","expected_answer":"cat","voice_eligible":true,"suspended":false,)"
        R"("reviews":0,"state":{"state":1,"due":"2026-09-18T15:00:00.000Z"}}]})");

    writeFileAtomically(out / "csv" / "header",
                        "#separator:tab\n#html:true\n#deck column:1\n#notetype column:2\n"
                        "#columns:Deck\tType\tFront\tBack\nFrench\tBasic\t\"le \"\"chat\"\"\"\tthe cat\n"
                        "French\tCloze\t{{c1::Paris}} is a city\t\"two\nlines\"\n");
    writeFileAtomically(out / "csv" / "comma", "front,back\nchat,cat\n\"a, b\",c\n\n,only back\n");
    writeFileAtomically(out / "csv" / "utf16", std::string("\xff\xfe" "a\0;\0b\0\n\0", 10));

    writeFileAtomically(out / "settings" / "typical",
                        R"({"teacherLanguage":"fr","answerNoSpeechSeconds":"12","walkReminderHour":9.0,)"
                        R"("syncDir":"/tmp/shared","a":[1,{"b":null}]})");
    writeFileAtomically(out / "settings" / "broken", R"({"teacherLanguage":"en",)");

    writeFileAtomically(out / "device" / "record",
                        R"({"deviceID":"atelier-imac-2-1f3a9c0e","name":"Atelier","platform":"linux",)"
                        R"("lastPush":1789743600.5,"entryCount":120,"available":118,"unreadable":null})");
    writeFileAtomically(out / "device" / "identity", R"({"deviceID":"atelier-1f3a9c0e","name":"Atelier"})");

    writeFileAtomically(out / "batch" / "cards",
                        R"([{"deck":"French","front":"le chat","back":"the cat"},)"
                        R"({"deck":"French","type":"Cloze","fields":{"Text":"{{c1::Paris}}"},"images":{"Back":"a.jpg"}}])");
    writeFileAtomically(out / "batch" / "object", R"({"cards":[{"front":"a","back":"b","tags":[["x"]]}]})");

    writeFileAtomically(out / "sound" / "mono", wave(16000, 1, 400));
    writeFileAtomically(out / "sound" / "stereo", wave(44100, 2, 300));

    writeFileAtomically(out / "client_reply" / "voice",
                        reply(0, false, R"({"voiceFingerprint":"v1","language":"en"})"));
    writeFileAtomically(out / "client_reply" / "grade",
                        reply(1, false, R"({"contentVerdict":"correct","spokenFeedback":"Yes.",)"
                                        R"("enrichment":null,"confidence":0.9})"));
    writeFileAtomically(out / "client_reply" / "variants", reply(2, false, R"({"variants":["a","b"]})"));
    writeFileAtomically(out / "client_reply" / "mnemonic", reply(3, false, R"({"mnemonic":"Think of it."})"));
    writeFileAtomically(out / "client_reply" / "image",
                        reply(4, false, R"({"image":{"pageId":7,"title":"File:a.jpg","description":"A bird",)"
                                        R"("imageURL":"https://upload.wikimedia.org/wikipedia/commons/a/ab/a.jpg",)"
                                        R"("sourceURL":"https://commons.wikimedia.org/wiki/File:a.jpg",)"
                                        R"("artist":"Someone","license":"CC BY-SA 4.0",)"
                                        R"("licenseURL":"https://creativecommons.org/licenses/by-sa/4.0"}})"));
    writeFileAtomically(out / "client_reply" / "cards",
                        reply(5, false, R"({"deck":"Birds","cards":[{"front":"a","back":"b"}]})"));
    writeFileAtomically(out / "client_reply" / "refusal",
                        reply(6, true, R"({"error":{"code":"rate_limited","message":"Slow down."}})"));
    writeFileAtomically(out / "client_reply" / "close",
                        reply(7, false, R"({"sessionRef":"walk:1","startedAtMs":1,"cards":2,"queuedCards":3,)"
                                        R"("ttsSeconds":4,"ttsCachedSeconds":1,"upstreamErrors":0,"micDrops":0,)"
                                        R"("endReason":"finished"})"));

    writeFileAtomically(out / "dive_event" / "ready", R"({"type":"dive.ready"})");
    writeFileAtomically(out / "dive_event" / "text", R"({"type":"teacher.text","delta":"Bon"})");
    writeFileAtomically(out / "dive_event" / "ended", R"({"type":"dive.ended","reason":"limit","seconds":1800})");
    writeFileAtomically(out / "dive_event" / "error",
                        R"({"type":"dive.error","message":"Try\n\u202eagain","code":"busy"})");
    const std::string record =
        R"({"card_id":7,"ended_by":"learner","iso":"2026-01-01T00:00:00","seconds":12,"ts":1767225600.5,)"
        R"("turns":[{"role":"teacher","text":"Bonjour"},{"role":"learner","text":"Salut"}]})";
    // Split at the first byte: this device's file holds nothing, the others the record twice.
    writeFileAtomically(out / "dives" / "copies", std::string(1, '\0') + record + "\n" + record + "\nnot json\n");
    writeFileAtomically(out / "kept_files" / "first-screen", std::string(1, '\0') + FirstScreen{}.encoded());
    writeFileAtomically(out / "kept_files" / "push-memory", std::string(1, '\1') + PushMemory{}.encoded("DEVICE-A"));
    MediaPackManifest manifest;
    manifest.entries.push_back({"hello.jpg", "hello.jpg", 10, 20, 1700000000.0});
    writeFileAtomically(out / "kept_files" / "manifest", std::string(1, '\2') + manifest.encode());
    writeFileAtomically(out / "notes" / "pasted", std::string(1, '\0') + "Q: Capital of France\nA: Paris\n\nchat: cat\n- dog \u2014 chien\n");
    writeFileAtomically(out / "notes" / "pdf", std::string(1, '\1') + TextPDF::document({"Q: What makes sugar?\nA: Photosynthesis", ""}, {}, "Bio"));
    int request = 0;
    for (const char* path : {"/page.html", "/media/a.png", "/media/b%20c.png", "/media/..%2Foutside.png",
                             "/media/link.png", "/media/vd-1.png", "/media/mapped.png", "/media/sub%2Fx.png"})
        writeFileAtomically(out / "card_scheme" / std::to_string(++request), path);
    const std::string page = "<p style=\"color:red\"><b>Bold</b> <a href=\"https://x\">link</a><img "
                             "src=\"https://x/p.png\">\x01tail</p>";
    writeFileAtomically(out / "editor_paste" / "html", std::string(1, '\1') + page + std::string(1, '\0') + "Bold link\ttail");
    writeFileAtomically(out / "editor_paste" / "source", std::string(1, '\x09') + page + std::string(1, '\0') + page);
    writeFileAtomically(out / "editor_paste" / "file", std::string(1, '\3') + page + std::string(1, '\0') + "/tmp/a.png");
    return 0;
}
