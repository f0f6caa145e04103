// The content self-test's own rows 19 to 26: a picture attached as the card
// editor attaches it, the occlusion picture memory hooks receive, the picture
// on the written card's answer and question sides, the phone pack, removal,
// and a picture attached on another device.
#include "cli/selftest/PictureChecks.hpp"

#include "cli/command/Command.hpp"
#include "cli/selftest/ContentRows.hpp"
#include "cli/selftest/TestPicture.hpp"
#include "core/base/Files.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/CardImage.hpp"
#include "core/content/CardText.hpp"
#include "core/content/Renderer.hpp"
#include "core/media/ImageCodec.hpp"
#include "core/media/MediaPack.hpp"
#include "core/media/PhonePack.hpp"
#include "core/media/UserMedia.hpp"
#include "core/sync/SyncManager.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <fstream>

namespace vellorin::CLI {

namespace {

namespace fs = std::filesystem;
using namespace ContentRows;

// Red pixels of the left and right halves of the picture drawn into 200 × 200.
std::optional<std::pair<int, int>> redHalves(const std::string& bytes) {
    // Samples the nearest source pixel for each point of the square, scaling the two axes
    // separately. A picture decoded at 200 × 133 is thus stretched to fill it: row 100 reads
    // source row 100 * 133 / 200 = 66, and columns below 100 still mean the left half.
    const std::optional<ImageCodec::Pixels> decoded = ImageCodec::pixels(bytes, 200);
    if (!decoded || decoded->width < 1 || decoded->height < 1) return std::nullopt;
    int left = 0, right = 0;
    for (int y = 0; y < 200; ++y) {
        const int sourceY = std::min(decoded->height - 1, y * decoded->height / 200);
        for (int x = 0; x < 200; ++x) {
            const int sourceX = std::min(decoded->width - 1, x * decoded->width / 200);
            // Rows are read as packed, three bytes to a pixel with no padding. The unsigned view
            // matters, because a value of 181 or more does not fit a signed byte and the red test
            // would miss it.
            const auto* pixel = reinterpret_cast<const unsigned char*>(decoded->rgb.data()) +
                                (static_cast<size_t>(sourceY) * decoded->width + sourceX) * 3;
            if (pixel[0] >= 181 && pixel[1] <= 69 && pixel[2] <= 69) ++(x < 100 ? left : right);
        }
    }
    return std::pair{left, right};
}

} // namespace

void pictureChecks(Store& store, const WrittenCard& written, const ContentWrite& write, const ContentReload& reload,
                   SyncManager& sync, const fs::path& media, const fs::path& cloud, std::ostream& out,
                   const ContentSubjects& subjects) {
    // Set before the first attachment, so that the steps below that look up user media find the
    // test's folder.
    UserMedia::setLocalDirectoryOverride(media);
    const std::optional<std::string> picture = drawTestImage(3000, 2000);
    require(picture.has_value(), "could not make a test picture");
    const std::string name = UserMedia::attach(*picture, "png", media, Authoring::nowSeconds());
    require(name.rfind("vd-", 0) == 0, "an attachment must be named so its folder can be found: " + name);
    const fs::path stored = media / name;
    std::optional<ImageCodec::Size> size;
    // The file is read back from disk, so the size checked is that of the stored picture and not
    // of the bytes handed in.
    if (auto bytes = readFileIfExists(stored)) size = ImageCodec::probe(*bytes);
    require(size.has_value(), "the stored attachment is not a readable image");
    // The longer side is what is held to 1600, so a 3000 × 2000 picture comes out about 1067 high.
    require(std::max(size->widthPixels, size->heightPixels) == 1600,
            fmt::format("a 3000 px picture should be stored at 1600, got {}x{}", size->widthPixels,
                        size->heightPixels));
    require(fs::exists(UserMedia::directory(cloud) / name), "the attachment did not reach the shared folder");
    proved(out, fmt::format("a picture is normalised once ({}×{}) and lands in both folders", size->widthPixels,
                           size->heightPixels));

    const BundleCard* card = cardOf(store, written.id);
    require(card, "card vanished");
    // A copy in memory is turned into an occlusion card for this one check; it is not written, so
    // the Basic card goes on unchanged.
    BundleCard probe = *card;
    probe.notetype = "Image Occlusion";
    // Ordinal 0 asks for c1, which has two regions here. On the 200-wide square they span columns
    // 20 to 60 and 140 to 180, one in each half, so the left and the right count each have a
    // target to find.
    probe.ord = 0;
    probe.fields = {{"Occlusion", "{{c1::image-occlusion:rect:left=.1:top=.1:width=.2:height=.2:oi=1}}\n"
                                  "{{c1::image-occlusion:rect:left=.7:top=.7:width=.2:height=.2:oi=1}}\n"
                                  "{{c2::image-occlusion:rect:left=.45:top=.45:width=.1:height=.1:oi=1}}"}};
    const std::optional<std::string> answer = CardImage::answerSide(probe, stored, 200);
    require(answer.has_value(), "could not inspect the teacher's occlusion image");
    const std::optional<std::pair<int, int>> red = redHalves(*answer);
    require(red.has_value(), "could not inspect the teacher's occlusion image");
    require(red->first >= 51 && red->second >= 51,
            fmt::format("the teacher did not see both target regions: {}, {}", red->first, red->second));
    proved(out, "memory hooks see every target region of a multi-label occlusion");
    // Replacing the store replaces the cards it holds, so a card pointer taken earlier must not be
    // used after this. That is why the card is looked up anew after each reload.
    store = reload();

    const std::string tag = UserMedia::tag(name);
    card = cardOf(store, written.id);
    require(card, "card vanished");
    // The tag is added to the existing answer and the question is passed on as it was, which the
    // later check on the answer's own words relies on.
    const FieldMap fields = {{"Front", fieldOf(*card, "Front")}, {"Back", UserMedia::appending(tag, fieldOf(*card, "Back"))}};
    write(Authoring::update(*card, {*card}, fields, written.deck, &written.basic.meta, cardIDs(store),
                            Authoring::nowSeconds()));
    store = reload();
    card = cardOf(store, written.id);
    require(card, "card vanished");
    // A copy, so the checks below do not depend on a pointer into the store.
    const BundleCard illustrated = *card;
    require(illustrated.voice_eligible, "a picture on the ANSWER side must not make the card unaskable");
    require(lists(MediaPack::references(illustrated), name), "the card does not reference its picture");
    const std::string back = Renderer::html(illustrated, Renderer::Side::back, store);
    const std::string front = Renderer::html(illustrated, Renderer::Side::front, store);
    // The two sides are tested differently: the back must hold the full URL of the stored file,
    // while the front must not contain even the bare name.
    require(contains(back, Renderer::fileURL(stored)) && !contains(front, name),
            "the answer side does not point at the stored picture");
    proved(out, "on the answer side it shows, and the card is still asked out loud");

    // With the tag as its whole answer the card is derived again, since the expected answer comes
    // from the fields and would otherwise still be the old one. The illustrated card, same picture
    // but with words, is the control that must stay askable.
    BundleCard pictureOnly = illustrated;
    if (!pictureOnly.fields.empty()) pictureOnly.fields["Back"] = tag;
    Authoring::rederive(pictureOnly, store.notetypes);
    require(pictureOnly.expected_answer.empty() && !store.isAskable(pictureOnly) && store.isAskable(illustrated),
            "a card whose answer is only a picture must not be asked out loud");
    BundleCard unspoken = pictureOnly;
    unspoken.spoken_question.clear();
    // An answer is put in so that the missing question, not an empty answer, is what this case
    // adds.
    unspoken.expected_answer = "something";
    require(!store.isAskable(unspoken), "a card with no spoken question must not be asked out loud");
    proved(out, "a picture-only answer keeps the card on screen, not on the walk");

    // Derived straight from a made-up pair of fields, so no card has to be written with a picture
    // on its front.
    const CardText::Derived questionSide =
        CardText::derive({{"Front", tag}, {"Back", "x"}}, {"Front", "Back"}, "Basic", 0, false);
    require(!questionSide.voiceEligible, "a picture on the QUESTION side must keep the card out of voice");
    proved(out, "on the question side it keeps the card out of voice sessions");

    require(!lists(subjects.packable({illustrated}), name), "the pack should leave attachments alone");
    proved(out, "the phone pack leaves it alone — it was sized when it was picked");

    // Works on the text of the field only; the card in the store keeps its tag. The word looked
    // for belongs to the answer written earlier and shows that the text around the tag survives.
    const std::string removed = UserMedia::removing(name, fieldOf(illustrated, "Back"));
    require(!contains(removed, name) && contains(removed, "Picasso") && fs::exists(stored),
            "removing a picture should take the tag and keep the file");
    proved(out, "removing it takes the tag off the card and keeps the file");

    // The name follows the pattern of an attachment made elsewhere: seconds times 1000, plus 99. A
    // time of 1700000000 gives vd-1700000000099.jpg.
    const std::string peerName = fmt::format("vd-{}.jpg", static_cast<int64_t>(written.now * 1000) + 99);
    // Nothing happens if the folder is already there; without it the stream below could not open
    // its file.
    fs::create_directories(UserMedia::directory(cloud));
    {
        std::ofstream file(UserMedia::directory(cloud) / peerName, std::ios::binary | std::ios::trunc);
        file << *picture;
        // A failed write may show only once the buffer is flushed. It is thrown as a runtime
        // error, not a TestFailure, because the setup broke and not the property under test. The
        // enclosing block closes the file before the sync looks at it.
        if (!file.flush()) throw std::runtime_error("could not write the other device's picture");
    }
    // The picture was put in the shared folder only, so finding it in the local one afterwards
    // shows that a push also brings files down.
    sync.push();
    require(fs::exists(media / peerName), "a picture attached on the other device never arrived");
    proved(out, "a picture attached on the other device is pulled back here");
    // The caller's store is passed by reference and is left matching what the rows above have
    // written.
    store = reload();
}

} // namespace vellorin::CLI
