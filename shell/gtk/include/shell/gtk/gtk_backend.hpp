#pragma once

// The real shell on Linux: GTK 3 windows with a WebKitGTK 4.1 webview each.
//
// One web context serves every window. Local pages come from the context's asset table under
// "velnor://localhost/"; pages reach native commands through the bridge scheme
// "velnor-ipc://localhost/<command>", which judges each call by the calling frame's Origin
// header. No GTK or WebKit type appears in this header.
//
// Environment:
//   VELNOR_NO_WEB_SANDBOX=1  runs the web processes without their bubblewrap sandbox, for hosts
//                            that cannot run it (containers without user namespaces). The
//                            sandbox is on otherwise.

#include "shell/shell.hpp"

#include <memory>

namespace shell::gtk {

class GtkBackend final : public Backend {
public:
    // Initialises GTK on the calling thread, which becomes the main thread. Fails when there is
    // no display to open. Like gtk_init, it takes the toolkit's own options (--display=…,
    // --class=…) out of `argc` and `argv`; what is left are the launch arguments.
    static Result<std::shared_ptr<GtkBackend>> create(int& argc, char**& argv);
    ~GtkBackend() override;

    GtkBackend(const GtkBackend&) = delete;
    GtkBackend& operator=(const GtkBackend&) = delete;

    struct Impl;

protected:
    Result<void> install_impl() override;
    void run_impl() override;
    Result<void> post_impl(std::function<void()> task) override;
    Result<void> post_after_impl(std::chrono::milliseconds delay, std::function<void()> task) override;
    void spawn_impl(std::function<void()> task) override;

    Result<void> build_window_impl(WindowConfig config) override;
    std::vector<std::string> labels_impl() override;
    Result<void> window_show_impl(const std::string& label) override;
    Result<void> window_hide_impl(const std::string& label) override;
    Result<void> window_unminimize_impl(const std::string& label) override;
    Result<void> window_set_focus_impl(const std::string& label) override;
    Result<bool> window_is_focused_impl(const std::string& label) override;
    Result<void> window_navigate_impl(const std::string& label, const std::string& url) override;
    Result<void> window_reload_impl(const std::string& label) override;
    Result<void> window_eval_impl(const std::string& label, const std::string& script) override;
    Result<void> window_download_impl(const std::string& label, const std::string& url) override;
    Result<std::string> window_url_impl(const std::string& label) override;
    Result<bool> window_is_loading_impl(const std::string& label) override;
    Result<void> window_close_impl(const std::string& label) override;
    void deliver_event_impl(const std::string& label, const std::string& event, const Json& payload) override;
    Result<void> set_badge_impl(const std::string& label, std::optional<std::int64_t> count) override;

    Result<void> set_menu_impl(const MenuBar& menu) override;

    void message_dialog_impl(MessageDialog dialog, std::function<void(bool)> answer) override;
    std::optional<std::filesystem::path> save_dialog_impl(SaveDialog dialog) override;
    std::optional<std::filesystem::path> folder_dialog_impl(FolderDialog dialog) override;
    bool notify_impl(Notification notification) override;

    Result<std::vector<std::string>> deep_link_current_impl() override;
    Result<std::filesystem::path> config_dir_impl() override;
    Result<std::filesystem::path> cache_dir_impl() override;
    bool open_url_impl(const std::string& url) override;
    Result<void> open_url_and_wait_impl(const std::string& url) override;
    void reveal_impl(const std::filesystem::path& path) override;
    void restart_impl() override;
    Result<std::shared_ptr<Updater>> updater_impl() override;

private:
    GtkBackend(std::vector<std::string> argv, std::vector<std::string> launch_args);
    friend struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace shell::gtk
