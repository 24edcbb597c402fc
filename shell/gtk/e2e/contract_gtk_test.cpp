// The shell's contract on the GTK backend, in this process, on a private Xvfb display with a
// window manager. Pages act through the page API in real web views; the other origin and the
// download are served by a loopback HTTPS service that only the end-to-end build trusts.

#include "contract.hpp"
#include "harness.hpp"
#include "shell/gtk/gtk_backend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>

namespace shell::contract {

namespace {

    // A bound, not a goal: pages load in seconds, but a busy machine can hold WebKit back.
    constexpr auto WAIT_LIMIT = std::chrono::seconds(60);
    // Label of the hidden window that start opens and the destructor leaves open.
    constexpr const char* KEEPER = "contract-keeper";

    // What every backend of the process shares: the display, the private home and XDG folders
    // (set in this process's environment before GTK starts) and the test service.
    struct Desk {
        e2e::Sandbox sandbox;
        std::unique_ptr<e2e::Display> display;
        std::unique_ptr<e2e::Service> service;

        Desk()
        {
            // The display comes first because the environment below is built from its name.
            display = std::make_unique<e2e::Display>(true);
            // Each entry is NAME=value, split at the first '='. setenv overwrites, so these values
            // win over the runner's own environment.
            for (const auto& entry : sandbox.environment(display->name())) {
                const auto cut = entry.find('=');
                ::setenv(entry.substr(0, cut).c_str(), entry.substr(cut + 1).c_str(), 1);
            }
            // The service starts after the environment is set, with the certificate and key the
            // build provides.
            service = std::make_unique<e2e::Service>(VELNOR_E2E_CERT, VELNOR_E2E_KEY);
            // Serves this page under "contract", which other_page_url reaches as /page/contract.
            service->page("contract", "<!doctype html><title>other</title><p>other</p>");
            // Wakes the loop now and then, so that a wait looks at its condition again.
            g_timeout_add(
                20, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
        }
    };

    Desk& desk()
    {
        // Lives as long as the process: GTK holds the display, and the backends hold the rest.
        static Desk* shared = new Desk();
        return *shared;
    }

    // GLib keeps callbacks into every backend it has seen until the process ends.
    std::vector<std::shared_ptr<Backend>>& backends()
    {
        // Kept the same way: no backend pushed here is ever released, so GLib's callbacks into it
        // stay valid.
        static auto* all = new std::vector<std::shared_ptr<Backend>>();
        return *all;
    }

    WebKitWebView* find_view(GtkWidget* widget)
    {
        // Depth-first search of the widget tree that returns the first web view found; each child
        // list is freed whether or not a view was found in it.
        if (WEBKIT_IS_WEB_VIEW(widget))
            return WEBKIT_WEB_VIEW(widget);
        if (!GTK_IS_CONTAINER(widget))
            return nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        WebKitWebView* found = nullptr;
        for (GList* child = children; child && !found; child = child->next)
            found = find_view(GTK_WIDGET(child->data));
        g_list_free(children);
        return found;
    }

    class GtkRig final : public Rig {
    public:
        // Only records whether the shared display and service came up; start asserts on this
        // instead of the constructor failing.
        GtkRig() { m_ok = desk().display->ok() && desk().service->port() > 0; }

        ~GtkRig() override
        {
            if (!m_backend)
                return;
            // The rows' handlers hold what the rows kept on their stacks: none may hear the close.
            for (auto& window : m_backend->windows()) {
                if (window.label() == KEEPER)
                    continue;
                window.on_event({});
                (void)window.close();
            }
        }

        std::string other_page_url() const override { return desk().service->origin() + "/page/contract"; }
        std::string download_url() const override { return desk().service->origin() + "/download?name=contract.bin"; }

        void start(Builder builder, std::shared_ptr<const Context> context) override
        {
            ASSERT_TRUE(m_ok) << "no display or test service";
            // A one-entry, null-terminated argument list named "contract", in writable storage.
            int argc = 1;
            char name[] = "contract";
            char* args[] = { name, nullptr };
            char** argv = args;
            auto created = gtk::GtkBackend::create(argc, argv);
            ASSERT_TRUE(created.ok()) << created.error().message;
            m_backend = *created;
            // Adding it to the process-wide list keeps the backend alive after the rig is gone.
            backends().push_back(m_backend);
            auto app = builder.build(m_backend, std::move(context));
            ASSERT_TRUE(app.ok()) << app.error().message;
            // The shell ends with its last window; this one outlives every row's windows.
            WindowConfig keeper;
            keeper.label = KEEPER;
            keeper.url = "about:blank";
            keeper.visible = false;
            // Built directly on the backend, hidden and on about:blank.
            ASSERT_TRUE(m_backend->build_window(std::move(keeper)).ok());
        }

        Backend& backend() override { return *m_backend; }

        bool wait_until(const std::function<bool()>& done) override
        {
            const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
            // Each pass checks the condition, then blocks in one GLib iteration. The 20ms timeout
            // set up in Desk ends that iteration even when nothing else happens, so the deadline
            // is still checked.
            while (!done()) {
                if (std::chrono::steady_clock::now() > deadline)
                    return false;
                g_main_context_iteration(nullptr, TRUE);
            }
            return true;
        }

        Result<Window> build(WindowConfig config) override { return m_backend->build_window(std::move(config)); }

        void navigate(const std::string& label, const std::string& url) override
        {
            EXPECT_TRUE(m_backend->window_navigate(label, url).ok()) << label;
        }

        CallAnswer call(const std::string& label, const std::string& command, const Json& args) override
        {
            // The page script awaits the page API and wraps the result as {resolved: true, value}.
            // A rejection becomes {resolved: false, value} through run's catch, and settle reads
            // either shape.
            return settle(run(label, R"(
                return JSON.stringify({ resolved: true, value: await window.velnor.invoke(command, JSON.parse(args)) });
            )",
                { { "command", command }, { "args", args.dump() } }));
        }

        CallAnswer call_without_origin(const std::string& label, const std::string& command) override
        {
            // Shared so that the responder, moved into the page call and perhaps answering after
            // this method has returned, writes into storage that stays valid.
            auto answer = std::make_shared<std::optional<CallAnswer>>();
            Responder responder([answer](Responder::Answer given) { *answer = answer_of(given); });
            // The call goes straight to the backend with an empty origin and no page at all; the
            // responder answers through the callback.
            m_backend->handle_page_call(Backend::PageCall { label, "", command, Json::object(), std::move(responder) });
            wait_until([&] { return answer->has_value(); });
            // If the wait runs out first, the call reports as rejected with "<no answer>".
            return answer->value_or(CallAnswer { false, Json("<no answer>") });
        }

        CallAnswer listen(const std::string& label, const std::string& event) override
        {
            // The listener pushes each event as "name payload-JSON" onto window.contractHeard,
            // which heard reads back.
            return settle(run(label, R"(
                const keep = e => (window.contractHeard = window.contractHeard || [])
                    .push(e.event + ' ' + JSON.stringify(e.payload));
                return JSON.stringify({ resolved: true, value: await window.velnor.listen(event, keep) });
            )",
                { { "event", event } }));
        }

        std::vector<std::string> heard(const std::string& label) override
        {
            const auto text = run(label, "return JSON.stringify(window.contractHeard || []);", {});
            // Parsing without exceptions turns bad text into a discarded value, which is not an
            // array, so heard returns empty. A page that is gone gives "[]".
            const Json list = Json::parse(text.value_or("[]"), nullptr, false);
            std::vector<std::string> heard;
            if (list.is_array()) {
                // Entries that are not strings are kept as their JSON text.
                for (const auto& entry : list)
                    heard.push_back(entry.is_string() ? entry.get<std::string>() : entry.dump());
            }
            return heard;
        }

        void page_navigates(const std::string& label, const std::string& url) override
        {
            // Json(url).dump() yields a quoted, escaped string literal, so the page itself starts
            // the navigation, as a script in it would.
            EXPECT_TRUE(m_backend->window_eval(label, "location.href = " + Json(url).dump() + ";").ok());
        }

        void load_becomes_download(const std::string& label) override
        {
            // Navigates the window to the service's download URL and leaves it to the web engine
            // to hand the load over as a download.
            EXPECT_TRUE(m_backend->window_navigate(label, download_url()).ok());
        }

        bool state_saved(const std::string& label) override
        {
            auto folder = m_backend->config_dir();
            // With no config folder or no window-state registration, nothing can have been saved.
            const auto& settings = m_backend->registrations().window_state;
            if (!folder.ok() || !settings)
                return false;
            std::ifstream in(*folder / settings->file_name);
            // A missing or unreadable file parses to a discarded value, which is not an object, so
            // the answer is false.
            const Json states = Json::parse(in, nullptr, false);
            return states.is_object() && states.contains(label);
        }

    private:
        WebKitWebView* view_of(const std::string& label)
        {
            GList* toplevels = gtk_window_list_toplevels();
            WebKitWebView* view = nullptr;
            // Windows are matched by a title equal to the label, and the first match is searched
            // for its web view.
            for (GList* entry = toplevels; entry && !view; entry = entry->next) {
                const gchar* title = gtk_window_get_title(GTK_WINDOW(entry->data));
                if (title && label == title)
                    view = find_view(GTK_WIDGET(entry->data));
            }
            g_list_free(toplevels);
            return view;
        }

        // Runs an async function body in the page with string arguments; its return value, or
        // none when the page is gone or the script failed.
        std::optional<std::string> run(
            const std::string& label, const char* body, const std::vector<std::pair<std::string, std::string>>& args)
        {
            WebKitWebView* view = view_of(label);
            if (!view)
                return std::nullopt;
            GVariantBuilder arguments;
            g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
            for (const auto& [name, value] : args)
                g_variant_builder_add(&arguments, "{sv}", name.c_str(), g_variant_new_string(value.c_str()));
            struct Outcome {
                bool done = false;
                std::optional<std::string> text;
            };
            // The heap-held shared_ptr is the callback's user data: the callback takes it over and
            // deletes it, while kept holds the Outcome for this frame to read.
            auto* result = new std::shared_ptr<Outcome>(std::make_shared<Outcome>());
            auto kept = *result;
            // The body runs inside a try, so a thrown Error becomes its string and any other
            // thrown value is kept as it is, both wrapped as {resolved: false, value}.
            const std::string guarded = std::string("try {") + body
                + "} catch (error) { return JSON.stringify({ resolved: false, value: error instanceof Error ? "
                  "String(error) : error }); }";
            // The arguments go in as a dictionary of strings, so each name is a variable holding
            // its string inside the function body.
            webkit_web_view_call_async_javascript_function(
                view, guarded.c_str(), -1, g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                [](GObject* source, GAsyncResult* async, gpointer data) {
                    std::unique_ptr<std::shared_ptr<Outcome>> owned(static_cast<std::shared_ptr<Outcome>*>(data));
                    GError* error = nullptr;
                    JSCValue* value
                        = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, &error);
                    if (value) {
                        // A null conversion is kept as empty text. When the call fails, value is
                        // null and text stays unset, so run returns nullopt.
                        gchar* text = jsc_value_to_string(value);
                        (*owned)->text = text ? text : "";
                        g_free(text);
                        g_object_unref(value);
                    }
                    g_clear_error(&error);
                    (*owned)->done = true;
                },
                result);
            // Waits by running the GLib loop. If the limit passes first, text is still unset; a
            // late callback then writes into the Outcome that its own pointer keeps alive.
            wait_until([&] { return kept->done; });
            return kept->text;
        }

        static CallAnswer settle(const std::optional<std::string>& text)
        {
            // Anything that is not an object with "resolved" reports as rejected and carries the
            // raw text, so a failing row shows what the page returned.
            const Json answer = Json::parse(text.value_or(""), nullptr, false);
            if (!answer.is_object() || !answer.contains("resolved"))
                return { false, Json("<the page did not answer: " + text.value_or("nothing") + ">") };
            // A missing "value" becomes null.
            return { answer["resolved"].get<bool>(), answer.value("value", Json()) };
        }

        bool m_ok = false;
        std::shared_ptr<Backend> m_backend;
    };

} // namespace

// The same suite is registered for GTK, with a fresh GtkRig for each test; every rig shares the
// one process-wide desk.
INSTANTIATE_TEST_SUITE_P(Backends, Contract,
    ::testing::Values(BackendUnderTest { "Gtk", [] { return std::make_unique<GtkRig>(); } }), contract_name);

} // namespace shell::contract
