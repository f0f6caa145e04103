// Fuzzes the card scheme's reading of a request path: whatever a page asks
// for, it gets its own page file, a regular file lying directly in one of its
// media folders, or nothing; never a link, a folder or a file elsewhere.
#include "core/base/Files.hpp"
#include "fuzz/FuzzInput.hpp"
#include "ui/card/CardScheme.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace vellorin;
using fuzzing::check;

namespace {

struct Folders {
    TemporaryFolder root{"vellorin-fuzz-scheme-"};
    CardScheme::Page page;
    Folders() {
        const fs::path media = root.path() / "media", user = root.path() / "user";
        fs::create_directories(media / "sub");
        fs::create_directories(user);
        for (const fs::path& file : {media / "a.png", media / "b c.png", media / "sub" / "x.png", user / "vd-1.png",
                                     root.path() / "outside.png", root.path() / "page.html"})
            writeFileAtomically(file, "x");
        fs::create_symlink(root.path() / "outside.png", media / "link.png");
        page.file = root.path() / "page.html";
        page.media = Renderer::MediaMap{media, {{"mapped.png", "a.png"}, {"away.png", "../outside.png"}}, user};
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Folders folders;
    const std::string path(reinterpret_cast<const char*>(data), size);
    const std::optional<fs::path> file = CardScheme::resolve(folders.page, path);
    if (!file || *file == folders.page.file) return 0;
    const fs::path parent = file->parent_path();
    check(parent == folders.page.media.dir || parent == *folders.page.media.userDir);
    check(fs::is_regular_file(fs::symlink_status(*file)));
    return 0;
}
