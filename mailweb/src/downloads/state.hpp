#pragma once

// The downloads module's managed state: where each running download goes, which files the
// application saved itself during this run, and the folder of the last save dialog. Each field
// has its own mutex, held for one lookup or update at a time and never across a shell call, a
// dialog or file work (except that `remember` resolves its path under the lock, so that a path
// is never found in the set half-inserted).

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace downloads {

// The destination decided for one download when it was requested.
struct Direct {
    // Where the file is written, in the chosen download folder.
    std::filesystem::path target;
};
struct Ask {
    // Where the file waits in the staging folder for the save dialog.
    std::filesystem::path staged;
    // The name the save dialog proposes.
    std::string name;
};
using Plan = std::variant<Direct, Ask>;

class Downloads {
public:
    // Stores the plan of a download by its URL's text; a plan stored under the same text before
    // is dropped.
    void store_plan(const std::string& url, Plan plan);
    // Takes the plan out; none when there is none.
    std::optional<Plan> take_plan(const std::string& url);

    // Registers a file that the application saved, by its canonical path. A path that cannot be
    // made canonical (the file is gone) is skipped.
    void remember(const std::filesystem::path& path);
    // Whether this canonical path was registered.
    bool saved(const std::filesystem::path& canonical) const;

    std::optional<std::filesystem::path> last_dir() const;
    void set_last_dir(std::filesystem::path folder);

private:
    mutable std::mutex m_plans_mutex;
    std::map<std::string, Plan> m_plans;

    mutable std::mutex m_saved_mutex;
    std::set<std::filesystem::path> m_saved;

    mutable std::mutex m_last_dir_mutex;
    std::optional<std::filesystem::path> m_last_dir;
};

} // namespace downloads
