#pragma once

// A private folder for one test, under the temporary folder (velnor::xdg::temporary), removed with
// everything in it when the object goes. Tests that take permissions away from it still get it
// removed: the owner's rights on the folder itself come back first.

#include "velnor/xdg.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <stdlib.h>

namespace velnor::testing {

class ScratchFolder {
public:
    explicit ScratchFolder(const char* prefix = "velnor-test")
        : ScratchFolder(velnor::xdg::temporary(), prefix)
    {
    }
    ScratchFolder(const std::filesystem::path& parent, const char* prefix)
    {
        std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
        // A test that went on without its folder would write beside other tests' files.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("no scratch folder under " + parent.string());
        m_path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::permissions(
            m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return m_path / name; }

    // `name` in the folder holding `content`, its parent folders made; the file's path.
    std::filesystem::path file(const std::filesystem::path& name, const std::string& content = "x") const
    {
        const auto path = m_path / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        return path;
    }

private:
    std::filesystem::path m_path;
};

} // namespace velnor::testing
