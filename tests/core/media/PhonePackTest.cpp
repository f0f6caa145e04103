// The phone media pack: what gets packed and how, reuse and staleness, the
// cleanup, and packed names that never collide.
#include "core/media/PhonePack.hpp"

#include "core/base/Files.hpp"
#include "core/media/ImageCodec.hpp"
#include "tests/core/media/TestPictures.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using vips::VImage;

// Gives each test its own temporary folder, with the sources in media() and the pack below root(),
// which plays the folder that devices share. Nothing is created up front: put() makes the media
// folder and a build makes the pack.
struct PackFixture : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(testing::startVips()); }

    TemporaryFolder folder{"pack-test-"};
    fs::path media() const { return folder.path() / "media"; }
    fs::path root() const { return folder.path() / "shared"; }
    fs::path pack() const { return root() / "media-phone"; }

    // Writing a name again replaces its content, which is how the tests make a source change. The
    // stream is a temporary, so the file is closed, and its bytes are on disk, when the statement
    // ends.
    void put(const std::string& name, const std::string& bytes) {
        fs::create_directories(media());
        std::ofstream(media() / name, std::ios::binary) << bytes;
    }

    static BundleCard card(std::string html) {
        BundleCard card;
        card.fields = {{"Front", std::move(html)}};
        return card;
    }

    // Progress steps are appended to the given vector, so a test that builds twice with the same
    // one has to clear it in between. With null the steps are dropped.
    MediaPackManifest build(const std::vector<BundleCard>& cards, std::vector<MediaPack::Progress>* seen = nullptr) {
        return MediaPack::build(cards, media(), root(), [seen](const MediaPack::Progress& progress) {
            if (seen) seen->push_back(progress);
        });
    }

    // Lists hidden files and the manifest too, so a comparison with the result also catches
    // leftovers. It throws when the pack folder does not exist, so a build has to come first.
    std::set<std::string> packFiles() const {
        std::set<std::string> files;
        for (const auto& item : fs::directory_iterator(pack())) files.insert(item.path().filename().string());
        return files;
    }
};

TEST_F(PackFixture, PicturesShrinkOthersAreCopiedAndUserMediaStaysOut) {
    const std::string photo = testing::save(testing::noise(4000, 3000), ".png");
    // The joined band of 128 is an alpha channel, half transparent all over, which is what keeps
    // this picture a PNG. The cast brings the joined bands back to 8 bits.
    const std::string icon = testing::save(testing::noise(1600, 800).bandjoin(128).cast(VIPS_FORMAT_UCHAR), ".png");
    // At quality 5 and without metadata the file is already so small that packing it again gains
    // nothing, so it is expected to be copied as it is.
    const std::string tiny = testing::save(testing::noise(8, 8), ".jpg[Q=5,strip]");
    put("photo.png", photo);
    put("icon.png", icon);
    put("tiny.jpg", tiny);
    put("anim.gif", "GIF89a not really");
    put("c.mp3", "ID3 sound");
    put("vd-mine.jpg", tiny);
    const std::vector<BundleCard> cards = {
        card(R"(<img src="photo.png"><img src="icon.png">[sound:c.mp3])"),
        card(R"(<img src="tiny.jpg"><img src="anim.gif"><img src="vd-mine.jpg"><img src="missing.png">)")};

    const MediaPackManifest manifest = build(cards);
    const auto byName = manifest.byName();
    // Seven names are referenced and five are packed: vd-mine.jpg is user media, and missing.png
    // has no source file.
    ASSERT_EQ(manifest.entries.size(), 5u);
    EXPECT_FALSE(byName.contains("vd-mine.jpg"));
    EXPECT_FALSE(byName.contains("missing.png"));

    const auto& packedPhoto = byName.at("photo.png");
    // The new extension is added to the whole old name rather than put in its place, so the packed
    // name still shows the source's.
    EXPECT_EQ(packedPhoto.file, "photo.png.jpg");
    EXPECT_EQ(packedPhoto.srcBytes, static_cast<int64_t>(photo.size()));
    const auto size = ImageCodec::probe(readFile(pack() / "photo.png.jpg"));
    ASSERT_TRUE(size);
    // 4000 by 3000 is scaled by 0.3, which gives 1200 by 900 and keeps the proportions.
    EXPECT_EQ(size->widthPixels, 1200);
    EXPECT_EQ(size->heightPixels, 900);

    const auto& packedIcon = byName.at("icon.png");
    EXPECT_EQ(packedIcon.file, "icon.png");
    EXPECT_LT(packedIcon.bytes, packedIcon.srcBytes);
    EXPECT_TRUE(ImageCodec::probe(readFile(pack() / "icon.png"))->hasAlpha);

    for (const char* copied : {"tiny.jpg", "anim.gif", "c.mp3"}) {
        EXPECT_EQ(byName.at(copied).file, copied);
        EXPECT_EQ(byName.at(copied).bytes, byName.at(copied).srcBytes) << copied;
        EXPECT_EQ(readFile(pack() / copied), readFile(media() / copied)) << copied;
    }
    EXPECT_EQ(packFiles(), (std::set<std::string>{"manifest.json", "photo.png.jpg", "icon.png", "tiny.jpg",
                                                  "anim.gif", "c.mp3"}));
    // Sorted by name, and what was written reads back the same.
    EXPECT_EQ(manifest.entries.front().name, "anim.gif");
    const auto reread = MediaPackManifest::decode(readFile(pack() / "manifest.json"));
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->entries, manifest.entries);
    EXPECT_EQ(reread->built, manifest.built);

    const MediaPack::Status status = MediaPack::status(cards, media(), root());
    EXPECT_TRUE(status.exists);
    EXPECT_EQ(status.packed, 5);
    EXPECT_EQ(status.referenced, 6); // missing.png is referenced; vd- is not packable
    EXPECT_EQ(status.stale, 0);      // a missing source is not stale
    EXPECT_EQ(status.bytes, manifest.totalBytes());
}

TEST_F(PackFixture, RebuildReusesChangesAndCleansUp) {
    put("a.mp3", "aaaa");
    put("b.mp3", "bbbb");
    std::vector<BundleCard> cards = {card("[sound:a.mp3][sound:b.mp3]")};
    build(cards);
    // Of these three strays the next build removes stray.bin and the leftover .packing- file, but
    // leaves .hidden alone.
    std::ofstream(pack() / "stray.bin") << "x";
    std::ofstream(pack() / ".hidden") << "x";
    std::ofstream(pack() / ".packing-1-0") << "killed build";

    std::vector<MediaPack::Progress> seen;
    build(cards, &seen);
    EXPECT_EQ(seen.front(), (MediaPack::Progress{"Listing media…", 0, 0, 0}));
    // Nothing has changed since the first build, so there is nothing to convert, and the 8 is the
    // four bytes of a.mp3 plus the four of b.mp3.
    EXPECT_EQ(seen.at(1), (MediaPack::Progress{"Converting…", 0, 0, 8}));
    EXPECT_EQ(seen.back(), (MediaPack::Progress{"Done", 0, 0, 8}));
    EXPECT_EQ(packFiles(), (std::set<std::string>{"manifest.json", "a.mp3", "b.mp3", ".hidden"}));

    // A changed size, a deleted packed file and a dropped reference.
    put("a.mp3", "aaaaaa");
    fs::remove(pack() / "b.mp3");
    cards.push_back(card("[sound:c.mp3]"));
    put("c.mp3", "c");
    // The three are a.mp3, whose source grew from four bytes to six, b.mp3, whose packed file is
    // gone, and c.mp3, which was never packed.
    EXPECT_EQ(MediaPack::status(cards, media(), root()).stale, 3);
    seen.clear();
    build(cards, &seen);
    EXPECT_EQ(seen.at(1).total, 3);
    EXPECT_EQ(MediaPack::status(cards, media(), root()).stale, 0);
    EXPECT_EQ(readFile(pack() / "a.mp3"), "aaaaaa");

    // a.mp3 and b.mp3 are still in the media folder, but no card names them any more, so their
    // packed copies go.
    cards = {card("[sound:c.mp3]")};
    build(cards);
    EXPECT_EQ(packFiles(), (std::set<std::string>{"manifest.json", "c.mp3", ".hidden"}));
}

// A device whose media folder lacks what another device packed (one that joined the collection) never
// removes it; the pack's copies brought into its media folder are not packed again.
TEST_F(PackFixture, ADeviceWithoutTheSourcesKeepsWhatAnotherPacked) {
    put("photo.png", testing::save(testing::noise(2400, 1800), ".png"));
    put("a.mp3", "aaaa");
    const std::vector<BundleCard> cards = {card(R"(<img src="photo.png">[sound:a.mp3])")};
    const MediaPackManifest made = build(cards);
    ASSERT_EQ(made.entries.size(), 2u);
    const std::set<std::string> files = packFiles();

    // Plays a second device: an empty media folder of its own, with the same shared root.
    const fs::path joined = folder.path() / "joined-media";
    fs::create_directories(joined);
    const auto rebuild = [&] { return MediaPack::build(cards, joined, root(), nullptr).entries; };
    // With no source at hand the build has to carry the old entries over unchanged; dropping them
    // would delete what the first device packed.
    EXPECT_EQ(rebuild(), made.entries);
    EXPECT_EQ(packFiles(), files);

    EXPECT_EQ(MediaPack::unpack(root(), joined), 2);
    EXPECT_EQ(readFile(joined / "a.mp3"), "aaaa");
    // The packed file can have another name than its source, so it is looked up in the manifest.
    // The unpacked copy takes the source's name but holds the packed bytes.
    EXPECT_EQ(readFile(joined / "photo.png"), readFile(pack() / made.byName().at("photo.png").file));
    // The unpacked photo differs from the source the manifest was made from, yet it must not be
    // taken for a changed source and packed a second time.
    EXPECT_EQ(rebuild(), made.entries);
    EXPECT_EQ(MediaPack::status(cards, joined, root()).stale, 0);
    // A file the device has already is its own.
    writeFileAtomically(joined / "a.mp3", "mine");
    // Both names are now present in the device's folder, so nothing is copied, even though the
    // content of a.mp3 differs from the pack's.
    EXPECT_EQ(MediaPack::unpack(root(), joined), 0);
    EXPECT_EQ(readFile(joined / "a.mp3"), "mine");
}

TEST_F(PackFixture, AManifestMissingAKeyIsNoPack) {
    put("a.mp3", "aaaa");
    const std::vector<BundleCard> cards = {card("[sound:a.mp3]")};
    build(cards);
    std::string text = readFile(pack() / "manifest.json");
    // Nine characters replace nine, so the text stays valid JSON and lacks just this key. Were the
    // key not there to begin with, replace would throw and the test would fail instead of passing
    // on an undamaged manifest.
    text.replace(text.find("\"quality\""), 9, "\"qualitx\"");
    writeFileAtomically(pack() / "manifest.json", text);
    const MediaPack::Status status = MediaPack::status(cards, media(), root());
    EXPECT_FALSE(status.exists);
    EXPECT_EQ(status.stale, status.referenced);
    std::vector<MediaPack::Progress> seen;
    build(cards, &seen);
    // The packed a.mp3 still lies in the folder, but without a readable manifest it is not reused,
    // so the one name counts as work again.
    EXPECT_EQ(seen.at(1).total, 1);
}

TEST_F(PackFixture, TwoNamesNeverShareAPackedFile) {
    // Both are transparent and shrink to "a.png"; "manifest.json" is a name no
    // media file may take in the pack.
    const VImage clear = testing::noise(2000, 1000).bandjoin(128).cast(VIPS_FORMAT_UCHAR);
    put("a.png", testing::save(clear, ".png"));
    put("a.tif", testing::save(clear, ".tif"));
    put("manifest.json", "{}");
    const std::vector<BundleCard> cards = {card(R"(<img src="a.png"><img src="a.tif">[sound:manifest.json])")};
    const MediaPackManifest manifest = build(cards);
    std::set<std::string> files;
    for (const auto& entry : manifest.entries) {
        // The media file called manifest.json is packed under another name, since the pack's own
        // manifest is written there.
        EXPECT_NE(entry.file, "manifest.json");
        files.insert(entry.file);
    }
    // The set drops equal names, so three different packed files can only come from three entries
    // that share none.
    EXPECT_EQ(files.size(), 3u);
    // The media file's content was "{}", which lacks the keys a manifest needs, so a manifest that
    // decodes shows the media file did not replace it.
    EXPECT_TRUE(MediaPackManifest::decode(readFile(pack() / "manifest.json")));
    EXPECT_EQ(MediaPack::status(cards, media(), root()).stale, 0);
}

TEST(PackWidth, FollowsTheProcessors) {
    // The pairs fit one less than the number of processors, held between 2 and 8: 1 gives 2, 4
    // gives 3, 9 gives 8, and 16 still gives 8.
    for (auto [processors, width] : std::vector<std::pair<int, int>>{{1, 2}, {2, 2}, {4, 3}, {9, 8}, {16, 8}})
        EXPECT_EQ(MediaPack::conversionWidth(processors), width) << processors;
}

} // namespace
} // namespace vellorin
