// User media: how pictures are normalised (sizes, orientation, transparency,
// when the original is kept), name minting, the local and shared copies, and
// the field tags of a file. Test pictures are made here with libvips.
#include "core/media/UserMedia.hpp"

#include "core/base/Files.hpp"
#include "core/media/ImageCodec.hpp"
#include "tests/core/media/TestPictures.hpp"

#include "core/base/Text.hpp"

#include <gtest/gtest.h>
#include <random>
#include <chrono>
#include <vips/vips8>

#include <fstream>

// The HEVC encoder behind libheif keeps one allocation for the process when a
// test picture is saved as HEIC; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its C name and reads one pattern from each line of the
    // text.
    return "leak:libx265.so\n";
}

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using vips::VImage;

// A failed ASSERT leaves just the function it stands in, so a test that calls this goes on after a
// failed start, though it is marked as failed.
void startVips() {
    ASSERT_TRUE(testing::startVips());
}

using testing::noise;
using testing::save;

// Returns an empty size when the bytes are no picture, so the caller's own comparisons fail with
// numbers to show instead of an empty optional being read.
ImageCodec::Size sizeOf(const std::string& bytes) {
    const auto size = ImageCodec::probe(bytes);
    EXPECT_TRUE(size.has_value());
    return size.value_or(ImageCodec::Size{});
}

// Searching backwards from position 0 can match only at the start, so this asks whether the bytes
// begin with the JPEG marker without looking through the rest.
bool isJpeg(const std::string& bytes) {
    return bytes.rfind("\xFF\xD8\xFF", 0) == 0;
}
bool isPng(const std::string& bytes) {
    return bytes.rfind("\x89PNG", 0) == 0;
}

TEST(UserMediaNormalise, LargeOpaquePictureBecomesJpegOf1600) {
    startVips();
    const std::string png = save(noise(3000, 2000), ".png[compression=1]");
    const auto stored = UserMedia::normalise(png, "png");
    EXPECT_EQ(stored.ext, "jpg");
    ASSERT_TRUE(isJpeg(stored.data));
    const auto size = sizeOf(stored.data);
    EXPECT_EQ(size.widthPixels, 1600);
    // 2000 times 1600 / 3000 is 1066.67, so a pixel either way is allowed for rounding.
    EXPECT_NEAR(size.heightPixels, 1067, 1);
}

TEST(UserMediaNormalise, OrientationIsAppliedToThePixelsAndMetadataDropped) {
    startVips();
    // Metadata is set on a copy because libvips may share one image between several users.
    VImage picture = noise(300, 200).copy();
    // Orientation 6 asks the viewer for a quarter turn, so 300 by 200 stored pixels are seen as
    // 200 by 300.
    picture.set(VIPS_META_ORIENTATION, 6);
    const std::string jpeg = save(picture, ".jpg[Q=95]");
    ASSERT_EQ(sizeOf(jpeg).widthPixels, 200); // the reader sees it upright

    const auto stored = UserMedia::normalise(jpeg, "jpg");
    ASSERT_EQ(stored.ext, "jpg");
    // The same bytes would mean the original was kept, with its orientation tag still in it.
    ASSERT_NE(stored.data, jpeg);
    const VImage decoded = VImage::new_from_buffer(stored.data, "");
    EXPECT_EQ(decoded.width(), 200);
    EXPECT_EQ(decoded.height(), 300);
    // A type of 0 means the field is not there. If the tag stayed after the pixels were turned,
    // viewers would turn the picture a second time.
    EXPECT_EQ(vips_image_get_typeof(decoded.get_image(), VIPS_META_ORIENTATION), 0u);
    EXPECT_EQ(vips_image_get_typeof(decoded.get_image(), VIPS_META_EXIF_NAME), 0u);
}

TEST(UserMediaNormalise, AnyTransparencyKeepsAnAlphaChannelInPng) {
    startVips();
    // The alpha band is 255 all over: the channel exists but hides nothing, so the picture counts
    // as opaque and becomes a JPEG.
    const VImage rgba = noise(200, 100).bandjoin(255).cast(VIPS_FORMAT_UCHAR);
    const std::string opaqueTiff = save(rgba, ".tif");
    const auto opaque = UserMedia::normalise(opaqueTiff, "tif");
    EXPECT_EQ(opaque.ext, "jpg");
    EXPECT_TRUE(isJpeg(opaque.data));

    // Drawing changes pixels in place, so it needs a copy in memory of its own; rgba is left as it
    // was.
    VImage oneClearPixel = rgba.copy_memory();
    // One pixel gets alpha 254, the slightest transparency 8 bits can hold, and that alone must
    // keep the PNG and its alpha channel.
    oneClearPixel.draw_rect({10, 20, 30, 254}, 5, 5, 1, 1);
    const auto clear = UserMedia::normalise(save(oneClearPixel, ".tif"), "tif");
    EXPECT_EQ(clear.ext, "png");
    ASSERT_TRUE(isPng(clear.data));
    EXPECT_TRUE(sizeOf(clear.data).hasAlpha);
}

TEST(UserMediaNormalise, KeepsTheOriginalUnlessSmallerExceptHeic) {
    startVips();
    // A flat PNG takes fewer bytes than any JPEG of it.
    const std::string flatPng =
        save(VImage::black(8, 8, VImage::option()->set("bands", 3))
                 .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
             ".png");
    EXPECT_EQ(UserMedia::normalise(flatPng, "png"), (UserMedia::Normalised{flatPng, "png"}));

    // The same bytes under the name heic are converted although the JPEG comes out larger: for
    // this extension the size rule does not apply.
    const auto relabelled = UserMedia::normalise(flatPng, "heic");
    EXPECT_EQ(relabelled.ext, "jpg");
    EXPECT_TRUE(isJpeg(relabelled.data));
    EXPECT_GT(relabelled.data.size(), flatPng.size());

    const auto heic = UserMedia::normalise(save(noise(64, 48), ".heic"), "heif");
    EXPECT_EQ(heic.ext, "jpg");
    EXPECT_EQ(sizeOf(heic.data).widthPixels, 64);
}

TEST(UserMediaNormalise, OtherDataIsStoredAsItCame) {
    startVips();
    // This GIF is a real picture that could be decoded, so its unchanged bytes show that the
    // extension decides here, not the content.
    const std::string gif = save(noise(300, 300), ".gif");
    struct Case {
        const char* name;
        std::string data;
        const char* extension;
        const char* storedExtension;
    };
    // Two things are checked: the bytes come back untouched, and the extension is kept only if it
    // is usable. Ten letters pass and eleven become "bin", as do an empty extension and one with a
    // path in it. The "PNG" row shows that capitals are not matched with the picture extensions,
    // so even picture data under them is left alone.
    const Case cases[] = {
        {"gif", gif, "gif", "gif"},
        {"webp", "RIFFxxxxWEBP", "webp", "webp"},
        {"sound", "ID3 sound", "mp3", "mp3"},
        {"upperCaseIsNotAPicture", gif, "PNG", "PNG"},
        {"undecodablePicture", "not a picture", "png", "png"},
        {"pdfCalledPng", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", "png", "png"},
        {"empty", "x", "", "bin"},
        {"pathInExtension", "x", "../../evil", "bin"},
        {"tooLong", "x", "abcdefghijk", "bin"},
        {"tenCharacters", "x", "abcdefghij", "abcdefghij"},
    };
    for (const Case& c : cases) {
        const auto stored = UserMedia::normalise(c.data, c.extension);
        EXPECT_EQ(stored.data, c.data) << c.name;
        EXPECT_EQ(stored.ext, c.storedExtension) << c.name;
    }
}

TEST(UserMediaAttach, MintsTheNextFreeMillisecond) {
    TemporaryFolder folder;
    // The time is in seconds and the name in milliseconds, so 0.5 gives 500.
    EXPECT_EQ(UserMedia::detail::mintName("jpg", folder.path(), 0.5), "vd-500.jpg");
    writeFileAtomically(folder.path() / "vd-500.jpg", "a");
    EXPECT_EQ(UserMedia::detail::mintName("jpg", folder.path(), 0.5), "vd-501.jpg");
    // A folder takes a name just as a file does, so the next number is tried: 500 is a file, 501 a
    // folder, 502 is free.
    fs::create_directory(folder.path() / "vd-501.jpg");
    EXPECT_EQ(UserMedia::detail::mintName("jpg", folder.path(), 0.5), "vd-502.jpg");
    // The fraction is cut and not rounded: 1700000000123.9 milliseconds become 1700000000123.
    EXPECT_EQ(UserMedia::detail::mintName("png", folder.path(), 1700000000.1239), "vd-1700000000123.png");
}

TEST(UserMediaAttach, WritesTheLocalAndTheSharedCopy) {
    TemporaryFolder sandbox;
    const fs::path local = sandbox.path() / "data" / "media-user";
    const fs::path shared = sandbox.path() / "shared";
    // Neither folder exists yet, so attach has to create both. The shared folder comes from a
    // function, and the copy goes into media-user below it.
    const auto name = UserMedia::attach("sound", "JPG", local, 2.0, [&] { return std::optional(shared); });
    EXPECT_EQ(name, "vd-2000.JPG"); // the extension as passed, so no re-encoding
    EXPECT_EQ(readFile(local / name), "sound");
    EXPECT_EQ(readFile(shared / "media-user" / name), "sound");
}

// A package's file is brought in under its own name unless another file holds that name here or in the
// shared folder, where another device may have put it first: that file is never written over.
TEST(UserMediaAdopt, AClashOnEitherSideTakesAFreshNameAndOverwritesNothing) {
    struct Case {
        const char* name;
        const char* local;  // what the local folder holds as vd-5.gif, or null
        const char* shared; // what the shared folder holds as vd-5.gif, or null
        bool keepsName;
    };
    for (const Case& c : {Case{"neither holds it", nullptr, nullptr, true},
                          Case{"both hold these bytes", "package", "package", true},
                          Case{"another file here", "mine", nullptr, false},
                          Case{"another device's file shared", nullptr, "theirs", false},
                          Case{"the same here, another shared", "package", "theirs", false}}) {
        SCOPED_TRACE(c.name);
        TemporaryFolder sandbox;
        const fs::path local = sandbox.path() / "local", shared = sandbox.path() / "shared";
        const fs::path sharedMedia = shared / "media-user";
        fs::create_directories(local);
        fs::create_directories(sharedMedia);
        if (c.local) writeFileAtomically(local / "vd-5.gif", c.local);
        if (c.shared) writeFileAtomically(sharedMedia / "vd-5.gif", c.shared);
        writeFileAtomically(sandbox.path() / "vd-5.gif", "package");
        // The clock stands still at 7 seconds, so a fresh name is minted from a time that clashes
        // with none of the files set up here.
        const std::string kept = UserMedia::adopt(sandbox.path() / "vd-5.gif", "vd-5.gif", local, [] { return 7.0; },
                                                  [&] { return std::optional(shared); });
        EXPECT_EQ(kept == "vd-5.gif", c.keepsName) << kept;
        // Whichever name was kept, both sides must hold the package's bytes under it. In the last
        // case the local file already matched, but the shared one did not, so a fresh name is
        // needed on both sides.
        EXPECT_EQ(readFile(local / kept), "package");
        EXPECT_EQ(readFile(sharedMedia / kept), "package");
        // A file that was there before must still hold its own bytes, also when the package went
        // under another name.
        if (c.local) EXPECT_EQ(readFile(local / "vd-5.gif"), c.local);
        if (c.shared) EXPECT_EQ(readFile(sharedMedia / "vd-5.gif"), c.shared);
    }
}

TEST(UserMediaAttach, SharedCopyFailureIsIgnored) {
    TemporaryFolder sandbox;
    // A plain file stands where the shared folder should be, so no folder can be made below it and
    // the shared copy has to fail.
    writeFileAtomically(sandbox.path() / "shared", "a file where the folder should be");
    const auto name = UserMedia::attach("x", "mp3", sandbox.path() / "local", 3.0,
                                        [&] { return std::optional(sandbox.path() / "shared"); });
    EXPECT_EQ(readFile(sandbox.path() / "local" / name), "x");
}

TEST(UserMediaAttach, LocalWriteFailureIsNoRoom) {
    TemporaryFolder sandbox;
    // media-user would have to be created below a plain file, which makes the local write fail
    // without the need for a full disk.
    writeFileAtomically(sandbox.path() / "blocked", "a file");
    bool askedForShared = false;
    try {
        UserMedia::attach("x", "mp3", sandbox.path() / "blocked" / "media-user", 3.0, [&] {
            askedForShared = true;
            return std::optional<fs::path>();
        });
        FAIL() << "attach succeeded";
    } catch (const UserMedia::AttachError& error) {
        EXPECT_EQ(error.kind, UserMedia::AttachError::Kind::noRoom);
        EXPECT_EQ(std::string(error.what()), "Couldn't save the attachment: " + error.text);
        EXPECT_FALSE(error.text.empty());
    }
    // The local copy comes first: when it fails, the shared folder is not even asked for, so no
    // copy can exist there alone.
    EXPECT_FALSE(askedForShared);
}

TEST(UserMediaAttach, ChosenFileIsReadWithItsExtensionLowerCased) {
    startVips();
    TemporaryFolder sandbox;
    const fs::path photo = sandbox.path() / "photo.JPG";
    // Saved at quality 98, so that encoding it again gives a smaller file. The size check below
    // thus shows that "JPG" was lower-cased and treated as a picture; with capitals the bytes
    // would have been kept.
    writeFileAtomically(photo, save(noise(400, 300), ".jpg[Q=98]"));
    const auto noShared = [] { return std::optional<fs::path>(); };
    const auto name = UserMedia::attach(
        photo, sandbox.path() / "media-user", [] { return 4.25; }, noShared);
    EXPECT_EQ(name, "vd-4250.jpg");
    EXPECT_LT(fs::file_size(sandbox.path() / "media-user" / name), fs::file_size(photo));

    try {
        // This overload takes a path and reads the file itself, so a file that is not there is
        // reported as unreadable, not as lack of room.
        UserMedia::attach(
            sandbox.path() / "missing.png", sandbox.path() / "media-user", [] { return 5.0; }, noShared);
        FAIL() << "attach succeeded";
    } catch (const UserMedia::AttachError& error) {
        EXPECT_EQ(error.kind, UserMedia::AttachError::Kind::unreadable);
        EXPECT_STREQ(error.what(), "That file could not be read.");
    }
    // 5.0 seconds would have given vd-5000, so this checks that the failed read left no file
    // behind.
    EXPECT_FALSE(fs::exists(sandbox.path() / "media-user" / "vd-5000.png"));
}

TEST(UserMediaTags, TagByExtension) {
    // The extension is compared without regard to case, but the name goes into the tag as it was
    // written.
    EXPECT_EQ(UserMedia::tag("vd-500.JPG"), "<img src=\"vd-500.JPG\">");
    EXPECT_EQ(UserMedia::tag("a.webp"), "<img src=\"a.webp\">");
    EXPECT_EQ(UserMedia::tag("vd-500.mp3"), "[sound:vd-500.mp3]");
    // heif is not among the picture extensions here, and like a name without an extension it falls
    // to the sound form.
    EXPECT_EQ(UserMedia::tag("a.heif"), "[sound:a.heif]");
    EXPECT_EQ(UserMedia::tag("noextension"), "[sound:noextension]");
}

TEST(UserMediaTags, AppendingSeparatesAllButPicturesInARow) {
    const std::string picture = "<img src=\"b.jpg\">";
    EXPECT_EQ(UserMedia::appending(picture, ""), picture);
    // A field with nothing but white space counts as empty, the no-break space included, so no
    // line break is put before the tag.
    EXPECT_EQ(UserMedia::appending(picture, " \n\u00A0"), picture);
    // White space at the end of the field goes before the break is added: "Paris " becomes
    // "Paris", then the break, then the picture.
    EXPECT_EQ(UserMedia::appending(picture, "Paris "), "Paris<br>" + picture);
    // Two pictures in a row need no break between them, and the picture already there is
    // recognised in capitals too.
    EXPECT_EQ(UserMedia::appending(picture, "<IMG src=\"a.jpg\">\n"), "<IMG src=\"a.jpg\">" + picture);
    EXPECT_EQ(UserMedia::appending("[sound:s.mp3]", "<img src=\"a.jpg\">"),
              "<img src=\"a.jpg\"><br>[sound:s.mp3]");
}

TEST(UserMediaTags, RemovingTidiesTheLineBreaks) {
    const std::string x = "<img src=\"x.jpg\">";
    // Taking the tag out leaves two breaks side by side, which become one; a break left at either
    // end of the field goes altogether.
    EXPECT_EQ(UserMedia::removing("x.jpg", "a<br>" + x + "<br>b"), "a<br>b");
    EXPECT_EQ(UserMedia::removing("x.jpg", x + "<br>b"), "b");
    // Both forms of the tag go, which leaves "a", two breaks written differently and some spaces;
    // as all of that stands at the end, only "a" remains.
    EXPECT_EQ(UserMedia::removing("x.jpg", "a <br/> " + x + "[sound:x.jpg]<br >"), "a");
    EXPECT_EQ(UserMedia::removing("x.jpg", "a<img class=\"c\" src=\"x.jpg\" alt=\"\">b"), "ab");
    // Names are matched literally.
    EXPECT_EQ(UserMedia::removing("a(1).jpg", "<img src=\"a(1).jpg\">k<img src=\"aa1xjpg\">"),
              "k<img src=\"aa1xjpg\">");
    // Capitals matter in a name: X.jpg is another file, so its tag stays.
    EXPECT_EQ(UserMedia::removing("x.jpg", "<img src=\"X.jpg\">"), "<img src=\"X.jpg\">");
}

TEST(UserMediaTags, TagsComeInFieldOrder) {
    const std::string field = "[sound:n.mp3] <img src=\"n.mp3\"> <img src=\"other\"> [sound:n.mp3]";
    // Both forms are found whatever the extension, so the img tag with a sound's name is listed
    // too, between the two sound tags and not after them.
    EXPECT_EQ(UserMedia::tags("n.mp3", field),
              (std::vector<std::string>{"[sound:n.mp3]", "<img src=\"n.mp3\">", "[sound:n.mp3]"}));
    EXPECT_TRUE(UserMedia::tags("n.mp3", "nothing").empty());
}

} // namespace
} // namespace vellorin

namespace vellorin {
namespace {

// Line breaks at both ends of a field are taken by one scan: the same result
// as the expressions it replaces, on generated fields, and a long run of white
// space or breaks in a moment.
TEST(UserMediaRemoving, EndBreaksMatchTheExpressionAndTakeLinearTime) {
    // The slow but plain form that serves as the measure. Runs of two or more breaks become one
    // first, then the breaks at both ends go with the white space around them, and last the rest
    // is trimmed: "a<br><br/>b<br>" becomes "a<br>b".
    const auto byExpression = [](const std::string& html) {
        static const text::Regex breakRuns(R"((<br\s*/?>\s*){2,})");
        static const text::Regex endBreaks(R"(^\s*(<br\s*/?>\s*)+|(\s*<br\s*/?>)+\s*$)");
        return text::trimmed(endBreaks.replaceAll(breakRuns.replaceAll(html, "<br>"), ""));
    };
    // Whole tags are mixed with parts of tags, near misses such as "<brr>" and Unicode white
    // space, so that chance also builds tags out of pieces and breaks others apart.
    const char* pieces[] = {"<br>", "<br/>", "<br />", "<br", ">", "/", " ", "\n", "\t", "\r\n",
                            "\xC2\xA0", "\xE2\x80\xA8", "a", "<b>", "<brr>", "< br>", "\xC3\xA9"};
    // The fixed seed repeats the same fields on each run with the same library, and the message
    // shows the field that failed.
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(0, 16);
    for (int round = 0; round < 20'000; ++round) {
        std::string html;
        for (int n = length(random); n > 0; --n) html += pieces[pick(random)];
        // No piece can form a tag for zz.jpg, so nothing is removed and the tidying of breaks is
        // tested alone.
        ASSERT_EQ(UserMedia::removing("zz.jpg", html), byExpression(html)) << html;
    }
    // The first run of spaces stands between letters and has to stay whole; the second follows the
    // last break and has to go with it.
    const std::string spaces = "a" + std::string(400'000, ' ') + "b<br>" + std::string(400'000, ' ');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UserMedia::removing("zz.jpg", spaces), "a" + std::string(400'000, ' ') + "b");
    // Quadratic work on 800,000 characters would take many minutes; linear work
    // takes milliseconds, so the bound holds on a loaded machine too.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

} // namespace
} // namespace vellorin

