#pragma once

// Small file helpers for the downloads tests: a private folder per test, files with content.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "velnor/testing/scratch_folder.hpp"

namespace downloads::testing {

// A fresh folder under the temporary folder, or under `parent`, removed with the object.
struct Folder : velnor::testing::ScratchFolder {
    Folder()
        : ScratchFolder("velnor-downloads")
    {
    }
    explicit Folder(const std::filesystem::path& parent)
        : ScratchFolder(parent, "velnor-downloads")
    {
    }
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// `text` `times` over: names of many characters that take more than one byte each.
inline std::string repeat(std::string_view text, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

inline bool exists_or_link(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error;
}

} // namespace downloads::testing
