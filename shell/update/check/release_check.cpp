// The release step's check of what it is about to sign (tools/release-update runs it): the
// staged tree, or an archive unpacked as an installed copy would unpack it, must pass the
// layout rule an installed copy applies before every update, and its program must carry a
// version. Prints that version, so the signed comment names the program inside.
//
//   velnor-release-check --product velnor-mail --identifier io.velnor.mail
//       --program velnor-mailweb [--program OTHER]... (--tree STAGE | --archive FILE)
//
// The first --program is the one whose version is read; the others may sit beside it in bin/.

#include "shell/update.hpp"
#include "velnor/xdg.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace update = shell::update;

namespace {

int fail(const std::string& why)
{
    std::fprintf(stderr, "velnor-release-check: %s\n", why.c_str());
    return 1;
}

std::optional<std::vector<std::uint8_t>> read_bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The version of the program in `tree`, or why the tree may not be signed.
velnor::Result<std::string> judge(const fs::path& tree, const std::string& product, const update::Layout& layout)
{
    const auto program = "bin/" + layout.programs.front();
    if (auto holds = update::check_holds(tree, program); !holds)
        return holds.error();
    if (auto ours = update::own_entries(tree, layout); !ours)
        return velnor::Error { "the stage " + ours.error().message + ", so no later update could replace it" };
    auto bytes = read_bytes(tree / program);
    if (!bytes)
        return velnor::Error { "the stage's " + program + " cannot be read" };
    auto version = update::read_release_stamp(*bytes, product);
    if (!version)
        return velnor::Error { "the stage's " + program + " names no version: " + version.error().message };
    return *version;
}

} // namespace

int main(int argc, char** argv)
{
    std::string product, tree, archive;
    update::Layout layout;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return fail(option + " needs a value");
        const std::string value = argv[i + 1];
        if (option == "--product")
            product = value;
        else if (option == "--identifier")
            layout.identifier = value;
        else if (option == "--program")
            layout.programs.push_back(value);
        else if (option == "--tree")
            tree = value;
        else if (option == "--archive")
            archive = value;
        else
            return fail("unknown option " + option);
    }
    if (product.empty() || layout.identifier.empty() || layout.programs.empty() || tree.empty() == archive.empty())
        return fail("--product, --identifier, --program and one of --tree or --archive are needed");

    if (!tree.empty()) {
        auto version = judge(tree, product, layout);
        if (!version)
            return fail(version.error().message);
        std::printf("%s\n", version->c_str());
        return 0;
    }

    // The archive is unpacked by the installer's own extraction, which refuses what an
    // installed copy would refuse.
    auto bytes = read_bytes(archive);
    if (!bytes)
        return fail("the archive " + archive + " cannot be read");
    auto pattern = (velnor::xdg::temporary() / "velnor-release-check-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return fail("a temporary folder cannot be made");
    const fs::path unpacked = pattern;
    velnor::Result<std::string> version = velnor::Error { "the archive was not looked at" };
    if (auto extracted = update::extract(*bytes, unpacked, update::DEFAULT_MAX_INSTALL_BYTES); !extracted)
        version = velnor::Error { "the archive cannot be installed: " + extracted.error().message };
    else
        version = judge(unpacked, product, layout);
    std::error_code ignored;
    fs::permissions(unpacked, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(unpacked, ignored);
    if (!version)
        return fail(version.error().message);
    std::printf("%s\n", version->c_str());
    return 0;
}
