// Writes seed inputs for the fuzz targets into a folder per target: media
// maps and option messages, one small package per layout (with media, with a
// legacy stub, without media), review and content log lines, and a bundle.
#include "tests/core/anki/PackageBuilder.hpp"

#include "core/base/Files.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace vellorin;
using namespace vellorin::test;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out / "proto");
    fs::create_directories(out / "package");
    for (const char* target : {"review_line", "content_line", "bundle"}) fs::create_directories(out / target);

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
    return 0;
}
