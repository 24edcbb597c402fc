// Replays saved inputs through a fuzz entry point, so that CI exercises every target
// without libFuzzer. Arguments are files or folders (folders are walked recursively).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Supplied by whichever fuzz target this file is linked with; each replayed input goes through it
// once.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool replay_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    // Reads the whole file as raw bytes; the extra parentheses stop the line from being parsed as
    // a function declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The target's answer is ignored; a bad input shows itself by trapping or aborting inside this
    // call.
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    size_t count = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path root(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(root, error)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
                if (entry.is_regular_file()) {
                    // The replay runs before `&& ok`, so one unreadable file does not stop the
                    // remaining files from being replayed.
                    ok = replay_file(entry.path()) && ok;
                    ++count;
                }
            }
        } else if (std::filesystem::is_regular_file(root, error)) {
            ok = replay_file(root) && ok;
            ++count;
        } else {
            std::fprintf(stderr, "no such input: %s\n", argv[i]);
            ok = false;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    // An empty folder gives count 0 and so exit status 1, the same as any unreadable or missing
    // input.
    return ok && count > 0 ? 0 : 1;
}
