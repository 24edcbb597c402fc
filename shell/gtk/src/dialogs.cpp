// Message dialogs, the blocking save and folder dialogs, and notifications.

#include "internal.hpp"

#include "velnor/text.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace shell::gtk {

namespace {

    // How long a notification thread waits for a click before it counts the notice as
    // ignored; notification servers may keep a notice for ever without closing it.
    constexpr auto NOTIFICATION_WAIT = std::chrono::hours(1);

    // A value a worker waits for while the main thread produces it. A producer that goes away
    // without a value (the dialog was destroyed, the task never ran) answers none.
    template <typename T> struct Waiter {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        std::optional<T> value;

        void finish(std::optional<T> answer)
        {
            std::lock_guard lock(mutex);
            if (done)
                return;
            done = true;
            value = std::move(answer);
            ready.notify_all();
        }

        std::optional<T> wait()
        {
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return done; });
            return value;
        }

        template <typename Duration> std::optional<T> wait_for(Duration limit)
        {
            std::unique_lock lock(mutex);
            ready.wait_for(lock, limit, [&] { return done; });
            return value;
        }
    };

    template <typename T> struct WaiterGuard {
        explicit WaiterGuard(std::shared_ptr<Waiter<T>> w)
            : waiter(std::move(w))
        {
        }
        WaiterGuard(const WaiterGuard&) = delete;
        WaiterGuard& operator=(const WaiterGuard&) = delete;
        ~WaiterGuard() { waiter->finish(std::nullopt); }
        std::shared_ptr<Waiter<T>> waiter;
    };

    using PathGuard = WaiterGuard<std::filesystem::path>;

    GtkWindow* parent_window(GtkBackend::Impl* impl, const std::optional<std::string>& label)
    {
        if (!label)
            return nullptr;
        NativeWindow* native = impl->find(*label);
        return native ? native->window : nullptr;
    }

    // GTK reads "_" in button labels as a mnemonic marker.
    std::string button_label(const std::string& text)
    {
        std::string out;
        for (char c : velnor::utf8_lossy(text)) {
            out.push_back(c);
            if (c == '_')
                out.push_back('_');
        }
        return out;
    }

    struct MessageAnswer {
        GtkBackend::Impl* impl;
        std::function<void(bool)> answer;
        bool answered = false;

        void give(bool confirmed)
        {
            if (answered)
                return;
            answered = true;
            // Answers arrive on a thread of the dialog facility, never on the main thread.
            impl->self.spawn([answer = std::move(answer), confirmed] { answer(confirmed); });
        }
    };

    void message_response_cb(GtkDialog* dialog, gint response, gpointer data)
    {
        auto* pending = static_cast<MessageAnswer*>(data);
        guarded("message dialog", [&] { pending->give(response == GTK_RESPONSE_OK); });
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }

    void chooser_response_cb(GtkNativeDialog* dialog, gint response, gpointer)
    {
        auto* guard = static_cast<std::shared_ptr<PathGuard>*>(g_object_get_data(G_OBJECT(dialog), "velnor-waiter"));
        if (guard) {
            std::optional<std::filesystem::path> chosen;
            if (response == GTK_RESPONSE_ACCEPT) {
                gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                if (file)
                    chosen = std::filesystem::path(file);
                g_free(file);
            }
            (*guard)->waiter->finish(std::move(chosen));
        }
        // The reference taken when the dialog was made; the guard goes with the dialog.
        g_object_unref(dialog);
    }

    struct ChooserRequest {
        GtkFileChooserAction action;
        std::string title;
        std::optional<std::string> file_name;
        std::optional<std::filesystem::path> directory;
        std::optional<std::string> parent;
    };

    void open_chooser(GtkBackend::Impl* impl, const ChooserRequest& request, std::shared_ptr<PathGuard> guard)
    {
        const bool save = request.action == GTK_FILE_CHOOSER_ACTION_SAVE;
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(velnor::utf8_lossy(request.title).c_str(),
            parent_window(impl, request.parent), request.action, save ? "_Save" : "_Select", "_Cancel");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        if (save)
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (request.directory)
            gtk_file_chooser_set_current_folder(chooser, request.directory->c_str());
        if (request.file_name)
            gtk_file_chooser_set_current_name(chooser, velnor::utf8_lossy(*request.file_name).c_str());
        g_object_set_data_full(G_OBJECT(dialog), "velnor-waiter", new std::shared_ptr<PathGuard>(std::move(guard)),
            [](gpointer p) { delete static_cast<std::shared_ptr<PathGuard>*>(p); });
        g_signal_connect(dialog, "response", G_CALLBACK(chooser_response_cb), nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    std::optional<std::filesystem::path> ask_path(GtkBackend::Impl* impl, ChooserRequest request)
    {
        auto waiter = std::make_shared<Waiter<std::filesystem::path>>();
        {
            auto guard = std::make_shared<PathGuard>(waiter);
            auto posted = impl->self.run_on_main([impl, request = std::move(request), guard]() mutable {
                open_chooser(impl, request, std::move(guard));
            });
            if (!posted.ok())
                return std::nullopt;
        }
        const RuntimeLoan loan(impl);
        return waiter->wait();
    }

} // namespace

void GtkBackend::message_dialog_impl(MessageDialog dialog, std::function<void(bool)> answer)
{
    const GtkMessageType type = dialog.kind == MessageDialog::Kind::Warning ? GTK_MESSAGE_WARNING
        : dialog.kind == MessageDialog::Kind::Error                         ? GTK_MESSAGE_ERROR
                                                                            : GTK_MESSAGE_INFO;
    const bool two_buttons = dialog.ok_label && dialog.cancel_label;
    GtkWidget* widget
        = gtk_message_dialog_new(parent_window(m_impl.get(), dialog.parent), GTK_DIALOG_DESTROY_WITH_PARENT, type,
            two_buttons ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", velnor::utf8_lossy(dialog.message).c_str());
    gtk_window_set_title(GTK_WINDOW(widget), velnor::utf8_lossy(dialog.title).c_str());
    if (two_buttons) {
        gtk_dialog_add_button(GTK_DIALOG(widget), button_label(*dialog.cancel_label).c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(widget), button_label(*dialog.ok_label).c_str(), GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
    }
    auto* pending = new MessageAnswer { m_impl.get(), std::move(answer) };
    // A dialog destroyed without a response (its parent closed) answers "not confirmed".
    g_signal_connect_data(
        widget, "response", G_CALLBACK(message_response_cb), pending,
        [](gpointer p, GClosure*) {
            auto* owned = static_cast<MessageAnswer*>(p);
            guarded("message dialog", [&] { owned->give(false); });
            delete owned;
        },
        GConnectFlags {});
    gtk_widget_show(widget);
}

std::optional<std::filesystem::path> GtkBackend::save_dialog_impl(SaveDialog dialog)
{
    return ask_path(m_impl.get(),
        ChooserRequest { GTK_FILE_CHOOSER_ACTION_SAVE, std::move(dialog.title), std::move(dialog.file_name),
            std::move(dialog.directory), std::move(dialog.parent) });
}

std::optional<std::filesystem::path> GtkBackend::folder_dialog_impl(FolderDialog dialog)
{
    return ask_path(m_impl.get(),
        ChooserRequest { GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, dialog.title.value_or("Choose a folder"), std::nullopt,
            std::move(dialog.directory), std::move(dialog.parent) });
}

// ---- notifications ------------------------------------------------------------------------------

namespace {

    using ClickWaiter = Waiter<bool>;

    void clicked_cb(NotifyNotification*, char*, gpointer data)
    {
        (*static_cast<std::shared_ptr<ClickWaiter>*>(data))->finish(true);
    }

    void closed_cb(NotifyNotification*, gpointer data)
    {
        (*static_cast<std::shared_ptr<ClickWaiter>*>(data))->finish(false);
    }

    void free_waiter(gpointer data) { delete static_cast<std::shared_ptr<ClickWaiter>*>(data); }

    // libnotify is not thread-safe, and it matches the server's answers (a click, a close) to a
    // notice by the id in the reply to the notice's post, delivering them in the main context of
    // the thread that first reached the server. Delivered on another thread while the posting one
    // still waits for that reply, a click that comes first (a quick one, or one on a machine busy
    // enough to hold the reply back) would be dropped as another application's, and its notice
    // would wait for good. So every call into libnotify runs on this one thread, whose own loop
    // delivers the answers between calls: one that arrives while a notice is being posted waits
    // until the post has returned with the id.
    class NoticeLoop {
    public:
        // Never destroyed: its thread runs until the process ends.
        static NoticeLoop& instance()
        {
            static auto* const loop = new NoticeLoop;
            return *loop;
        }

        // False when no thread could be made for it: notices are then not posted.
        bool ok() const { return m_ok; }

        // Runs `task` on the loop's thread later.
        void post(std::function<void()> task)
        {
            g_main_context_invoke_full(
                m_context, G_PRIORITY_DEFAULT,
                [](gpointer data) {
                    (*static_cast<std::function<void()>*>(data))();
                    return gboolean(G_SOURCE_REMOVE);
                },
                new std::function<void()>(std::move(task)),
                [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        }

        // Runs `task` on the loop's thread and waits for its answer.
        template <typename T> T call(std::function<T()> task, T otherwise)
        {
            auto waiter = std::make_shared<Waiter<T>>();
            auto guard = std::make_shared<WaiterGuard<T>>(waiter);
            post([guard, task = std::move(task)] { guard->waiter->finish(task()); });
            guard.reset();
            return waiter->wait().value_or(otherwise);
        }

    private:
        NoticeLoop()
            : m_context(g_main_context_new())
        {
            try {
                std::thread([context = m_context] {
                    g_main_context_push_thread_default(context);
                    g_main_loop_run(g_main_loop_new(context, FALSE));
                }).detach();
                m_ok = true;
            } catch (const std::system_error&) {
                m_ok = false;
            }
        }

        GMainContext* m_context;
        bool m_ok = false;
    };

    // Whether the server reads bodies as markup. Asked for each notice, as the server on the
    // bus may be replaced while the application runs. On the notice loop.
    bool server_reads_markup()
    {
        GList* capabilities = notify_get_server_caps();
        bool markup = false;
        for (GList* at = capabilities; at != nullptr; at = at->next)
            markup = markup || g_strcmp0(static_cast<const char*>(at->data), "body-markup") == 0;
        g_list_free_full(capabilities, g_free);
        return markup;
    }

} // namespace

bool GtkBackend::notify_impl(Notification notification)
{
    auto& loop = NoticeLoop::instance();
    if (!loop.ok())
        return false;
    auto waiter = std::make_shared<ClickWaiter>();
    const auto& withdrawal = notification.withdrawal;
    // The notice as posted on the loop, or none.
    NotifyNotification* notice = loop.call<NotifyNotification*>(
        [&]() -> NotifyNotification* {
            // Withdrawn while another notice was being posted: it is never shown.
            if (withdrawal && withdrawal->withdrawn())
                return nullptr;
            // Titles and bodies come from pages and file names. A body left as it is would show
            // as links, or load pictures from anywhere the server can read, where bodies are
            // markup.
            const std::string title = support::notice_text(notification.title, false);
            const std::string body = support::notice_text(notification.body, server_reads_markup());
            NotifyNotification* made = notify_notification_new(title.c_str(), body.c_str(), nullptr);
            if (!notification.app_identifier.empty())
                notify_notification_set_hint(made, "desktop-entry",
                    g_variant_new_string(velnor::utf8_lossy(notification.app_identifier).c_str()));
            if (notification.sound)
                notify_notification_set_hint(made, "sound-name", g_variant_new_string("message-new-instant"));
            else
                notify_notification_set_hint(made, "suppress-sound", g_variant_new_boolean(TRUE));
            // The "default" action is what a click on the notice itself invokes.
            notify_notification_add_action(
                made, "default", "Open", clicked_cb, new std::shared_ptr<ClickWaiter>(waiter), free_waiter);
            g_signal_connect_data(
                made, "closed", G_CALLBACK(closed_cb), new std::shared_ptr<ClickWaiter>(waiter),
                [](gpointer p, GClosure*) { free_waiter(p); }, GConnectFlags {});
            GError* error = nullptr;
            if (!notify_notification_show(made, &error)) {
                // No notification service: the notice counts as not clicked.
                g_clear_error(&error);
                g_object_unref(made);
                return nullptr;
            }
            return made;
        },
        nullptr);
    if (notification.posted)
        notification.posted();
    if (!notice)
        return false;
    if (withdrawal)
        withdrawal->on_withdraw([waiter] { waiter->finish(false); });
    const bool clicked = waiter->wait_for(NOTIFICATION_WAIT).value_or(false);
    bool take_away = false;
    if (withdrawal) {
        withdrawal->on_withdraw(nullptr);
        // A notice nobody waits for any more would do nothing when clicked: take it away.
        take_away = withdrawal->withdrawn();
    }
    // Let go on the loop, where an answer to it may still be on its way.
    loop.post([notice, take_away] {
        if (take_away)
            (void)notify_notification_close(notice, nullptr);
        g_object_unref(notice);
    });
    return clicked;
}

} // namespace shell::gtk
