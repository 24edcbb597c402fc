#pragma once

// The downloads module's managed state: where each running download goes, which files the
// application saved itself during this run, the folder of the last save dialog, which windows
// have a dialog open, the downloads that wait for their save dialog, and the lane where pages'
// paths are looked at.
// Each field has its own mutex, held for one lookup or update at a time and never across a
// shell call, a dialog or file work (except that `remember` resolves its path under the lock,
// so that a path is never found in the set half-inserted).

#include "downloads/budget.hpp"
#include "downloads/names.hpp"
#include "velnor/lane.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace downloads {

// The destination decided for one download when it was requested. Either way the webview writes
// into `staged`, a file in a folder of the download's own inside the staging folder, so that
// nothing it writes or renames lies beside the user's files.
struct Direct {
    // The chosen download folder, where the complete file takes the free name of `name`.
    std::filesystem::path folder;
    SafeName name;
    std::filesystem::path staged;
};
struct Ask {
    // Where the file waits for the save dialog.
    std::filesystem::path staged;
    // The name the save dialog proposes.
    SafeName name;
    // The window whose download it is: its save dialogs come one at a time.
    std::string label;
};
using Plan = std::variant<Direct, Ask>;

// The dialogs a window has open: the folder picker of mail_choose_download_folder, and the save
// dialog of email_save_attachment or of a download in ask-each-time mode.
enum class PageDialog { Folder, Save };

// Pages' paths are looked at one at a time; a page that asks faster than the file system answers
// is told "not revealed" past this many waiting, rather than holding memory for each.
inline constexpr std::size_t PATH_LOOKS_WAITING = 64;

// Downloads of one window in ask-each-time mode that may be between their request and the
// answer of their save dialog, the one on screen included. A "save all" of a message's
// attachments asks once for each, and messages seldom carry more; each one waiting holds its
// staged file on disk, so a page's flood past this is refused before anything is written.
inline constexpr std::size_t ASKS_PER_WINDOW = 20;

class Downloads {
public:
    // A window's one open dialog of a kind, given back when this ends.
    class DialogPlace {
    public:
        DialogPlace() = default;
        DialogPlace(DialogPlace&& other) noexcept;
        DialogPlace& operator=(DialogPlace&& other) noexcept;
        ~DialogPlace();
        // False when the window had a dialog of that kind open already.
        explicit operator bool() const { return m_owner != nullptr; }

    private:
        friend class Downloads;
        DialogPlace(Downloads* owner, PageDialog kind, std::string label);
        Downloads* m_owner = nullptr;
        PageDialog m_kind = PageDialog::Folder;
        std::string m_label;
    };

    // Takes the window's place for a dialog of `kind`; an empty place while it has one open.
    // One of each kind per window: a page that asks again while its dialog is open gets a
    // cancel, so that a flood of calls can neither stack dialogs on the user nor hold threads
    // that wait for them.
    DialogPlace open_dialog(PageDialog kind, const std::string& label);

    // Counts a download of window `label` that will ask where it goes; false, counting nothing,
    // when the window has ASKS_PER_WINDOW already. `end_ask` counts one off again.
    bool begin_ask(const std::string& label);
    void end_ask(const std::string& label);

    // Has `show` run with the window's save dialog place as soon as it is free: at once when
    // it is, else once every save dialog of the window asked before it has been answered.
    // What waits is the function alone, no thread.
    void when_save_dialog_free(const std::string& label, std::function<void(DialogPlace)> show);

    // Queues `look` on the lane where pages' paths are looked at, off the main thread and out of
    // the shared runtime, so that a path on a file system that does not answer holds up only
    // other looks. False, with `look` dropped, when PATH_LOOKS_WAITING wait already.
    bool look_at_path(std::function<void()> look);

    // Stores the plan of a download by the id the shell gave it. Two downloads of one URL each
    // keep their own plan.
    void store_plan(std::uint64_t download, Plan plan);
    // Takes the plan out; none when there is none.
    std::optional<Plan> take_plan(std::uint64_t download);

    // Registers a file that the application saved, by its canonical path. A path that cannot be
    // made canonical (the file is gone) is skipped.
    void remember(const std::filesystem::path& path);
    // Whether this canonical path was registered.
    bool saved(const std::filesystem::path& canonical) const;

    std::optional<std::filesystem::path> last_dir() const;
    void set_last_dir(std::filesystem::path folder);

    // The windows' budgets of downloads (thread-safe on its own).
    DownloadBudget& budget() { return m_budget; }

private:
    mutable std::mutex m_plans_mutex;
    std::map<std::uint64_t, Plan> m_plans;

    mutable std::mutex m_saved_mutex;
    std::set<std::filesystem::path> m_saved;

    mutable std::mutex m_last_dir_mutex;
    std::optional<std::filesystem::path> m_last_dir;

    // Gives the place back, and hands a free save dialog place to the oldest download waiting.
    void release(PageDialog kind, const std::string& label);
    void show_next_save(const std::string& label);

    std::mutex m_dialogs_mutex;
    std::set<std::pair<PageDialog, std::string>> m_dialogs;

    std::mutex m_asks_mutex;
    std::map<std::string, std::size_t> m_asks;
    std::map<std::string, std::deque<std::function<void(DialogPlace)>>> m_waiting_saves;

    velnor::Lane m_path_looks { PATH_LOOKS_WAITING };
    DownloadBudget m_budget;
};

} // namespace downloads
