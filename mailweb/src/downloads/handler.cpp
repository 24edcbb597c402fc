#include "downloads/handler.hpp"

#include "core/pagelog.hpp"
#include "core/windows.hpp"
#include "downloads/announce.hpp"
#include "downloads/files.hpp"
#include "downloads/folders.hpp"
#include "downloads/saving.hpp"
#include "downloads/state.hpp"
#include "velnor/file.hpp"
#include "velnor/text.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace downloads {

namespace {

    void remove_quietly(const std::filesystem::path& path)
    {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }

    // The name of the staged file inside its download's own folder: short, so that the
    // webview's temporary names made from it stay within the file system's limit.
    constexpr const char* STAGED_NAME = "download";

    // A folder of the download's own in the staging folder, made exclusively, and the path of
    // the file the webview is to write there.
    velnor::Result<std::filesystem::path> stage(shell::App app)
    {
        const auto folder = staging(app);
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        std::string own = (folder / "XXXXXX").string();
        if (!::mkdtemp(own.data()))
            return velnor::Error { "no staging folder in " + velnor::path_text(folder) + ": "
                + velnor::os_error_text(errno) };
        return std::filesystem::path(own) / STAGED_NAME;
    }

    // Deletes a staged file with its download's folder and whatever the webview left there.
    void discard(shell::App app, const std::filesystem::path& staged)
    {
        const auto own = staged.parent_path();
        std::error_code ignored;
        if (own.parent_path() == staging(app))
            std::filesystem::remove_all(own, ignored);
        else
            remove_quietly(staged);
    }

    // Tells the front mailbox page that the file of `name` was not saved.
    void tell_failed(shell::App app, const SafeName& name)
    {
        if (auto window = core::front_mailbox(app))
            (void)window->emit("velnor://download-failed", shell::Json(name.text()));
    }

    void ask_thread(
        shell::App app, std::string label, SafeName name, std::filesystem::path staged, Downloads::DialogPlace place)
    {
        auto chosen = ask_where(app, name, std::nullopt);
        // Answered: the window's next waiting download may ask now, while this one is moved.
        place = {};
        app.state<Downloads>().end_ask(label);
        if (!chosen) {
            discard(app, staged);
            return;
        }
        const bool moved = move_file(staged, *chosen);
        discard(app, staged);
        if (moved) {
            announce(app, *chosen);
            return;
        }
        tell_failed(app, name);
    }

    // Puts a complete download under its free name in the chosen folder, never replacing a file
    // that took a name meanwhile. Off the main thread: across volumes the move is a copy.
    void place_thread(shell::App app, Direct plan)
    {
        auto placed = create_free(
            plan.folder, plan.name, [&](const std::filesystem::path& target) { return move_new(plan.staged, target); });
        discard(app, plan.staged);
        if (placed) {
            announce(app, *placed);
            return;
        }
        pagelog::write("A download was not saved in " + velnor::path_text(plan.folder) + ": " + placed.error().message);
        tell_failed(app, plan.name);
    }

} // namespace

bool is_error_page(const std::filesystem::path& path)
{
    auto file = velnor::RegularFile::open(path);
    std::string start;
    if (!file || !file->read(ERROR_PAGE_PREFIX, start))
        return false;
    return start.find(ERROR_MARKER) != std::string::npos;
}

void finished(shell::App app, const std::string& label, const SafeName& name, const std::filesystem::path& staged)
{
    // Held weakly while it waits, so that a download still waiting when the application ends
    // does not keep the shell alive.
    std::weak_ptr<shell::Backend> weak = app.shared();
    app.state<Downloads>().when_save_dialog_free(label, [weak, label, name, staged](Downloads::DialogPlace place) {
        auto backend = weak.lock();
        if (!backend)
            return;
        shell::App owner(backend);
        try {
            std::thread(ask_thread, owner, label, name, staged, std::move(place)).detach();
        } catch (const std::system_error&) {
            // No thread to ask on: the download ends as a cancelled one would.
            owner.state<Downloads>().end_ask(label);
            discard(owner, staged);
        }
    });
}

void finished(shell::App app, const SafeName& name, const std::filesystem::path& staged)
{
    finished(app, "", name, staged);
}

bool on_download_requested(shell::App app, shell::Window window, shell::DownloadRequested& request)
{
    // Cleaned once, here: what follows takes this name as it is.
    const SafeName name = safe_name(request.destination.native());
    auto refuse = [&](const std::string& why) {
        pagelog::write("A download was refused: " + why);
        tell_failed(app, name);
        return false;
    };
    // Before anything is staged: a download past the budget writes nothing.
    if (!app.state<Downloads>().budget().take(window.label(), request.input, app->clock_now()))
        return refuse("the window " + window.label() + " started more than "
            + std::to_string(DownloadBudget::UNASKED_PER_MINUTE)
            + " downloads in a minute without a person's click or key press");
    const auto chosen = chosen_folder(app);
    // With every name taken there is nowhere to put the file without replacing one.
    if (chosen) {
        if (auto free = free_name(*chosen, name); !free)
            return refuse(free.error().message);
    }
    // Each download that will ask waits its turn for the window's one save dialog.
    const std::string label = window.label();
    if (!chosen && !app.state<Downloads>().begin_ask(label))
        return refuse(std::to_string(ASKS_PER_WINDOW) + " downloads of this window already wait for a save dialog");
    auto staged = stage(app);
    if (!staged) {
        if (!chosen)
            app.state<Downloads>().end_ask(label);
        return refuse(staged.error().message);
    }
    Plan plan = chosen ? Plan(Direct { *chosen, name, *staged }) : Plan(Ask { *staged, name, label });
    request.destination = *staged;
    app.state<Downloads>().store_plan(request.id, std::move(plan));
    return true;
}

void on_download_finished(shell::App app, shell::Window, const shell::DownloadFinished& finish)
{
    auto plan = app.state<Downloads>().take_plan(finish.id);
    if (!plan)
        return;
    // The staged path is the one the handler named; a path the finish reports elsewhere is
    // never touched.
    const auto& staged = std::visit([](const auto& p) -> const std::filesystem::path& { return p.staged; }, *plan);
    if (!finish.success || is_error_page(staged)) {
        if (const auto* ask = std::get_if<Ask>(&*plan))
            app.state<Downloads>().end_ask(ask->label);
        discard(app, staged);
        return;
    }
    if (auto* direct = std::get_if<Direct>(&*plan)) {
        std::thread(place_thread, app, std::move(*direct)).detach();
        return;
    }
    const auto& ask = std::get<Ask>(*plan);
    finished(app, ask.label, ask.name, ask.staged);
}

} // namespace downloads
