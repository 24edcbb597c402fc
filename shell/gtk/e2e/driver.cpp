// A small program on the GTK backend alone, for the end-to-end tests and for trying the shell
// by hand. It reports what happens as lines on standard output:
//   BUILT <label> visible=<0|1>, LOADED <label> <url>, SHOWN <label>, RAN <command> <json>,
//   HANDED <url>, SECOND <cwd> <json args>, DOWNLOAD-REQUESTED <url>,
//   DOWNLOAD-FINISHED <0|1> <path>, DESTROYED <label>
//
// Options:
//   --identifier ID        application identifier (folders, single-instance socket)
//   --service ORIGIN       the remote origin the permission table grants
//   --allow ORIGIN         a further origin windows may show (granted nothing)
//   --url URL              page of the first window (default: the built-in local page)
//   --assets DIR           serve local pages from DIR instead of the built-in page
//   --label LABEL          label of the first window (default "main")
//   --title TEXT           title of the windows
//   --hidden               build hidden; show after the first finished page load
//   --second LABEL=URL     build a further window
//   --single-instance      hand over to a running instance
//   --keep-state LABEL     keep the geometry of LABEL only (flags 55)
//   --download-dir DIR     where downloads go

#include "shell/gtk/gtk_backend.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace shell;

namespace {

// Defaults for every option; parse overwrites only the fields whose flags appear, so an empty
// service, assets, keep_state or download_dir string means that feature is off.
struct Options {
    std::string identifier = "io.velnor.shell-demo";
    std::string service;
    std::vector<std::string> allowed;
    std::string url = local_url("index.html");
    std::string assets;
    std::string label = "main";
    std::string title = "Velnor shell demo";
    bool hidden = false;
    std::vector<std::pair<std::string, std::string>> second;
    bool single_instance = false;
    std::string keep_state;
    std::string download_dir;
};

// Lines come from the main thread, the detached notification threads and the runtime's spawned
// tasks; the mutex keeps each line whole, and endl flushes it so a reader of standard output sees
// it at once.
std::mutex output_mutex;
// Written in the setup callback before any window is built; the navigation handler reads it to
// reach open_url and skips the hand-over while it is still empty.
std::optional<App> the_app; // set before the first window exists

void say(const std::string& line)
{
    std::lock_guard lock(output_mutex);
    std::cout << line << std::endl;
}

const char* DEMO_PAGE = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Velnor shell</title>
<style>body{font:15px sans-serif;margin:40px;color:#222}code{background:#eee;padding:2px 4px}</style></head>
<body><h1>Velnor shell</h1><p>This local page is served under <code>velnor://localhost/</code>.</p>
<p id="answer">Calling the bridge…</p>
<script>
velnor.invoke('probe', { from: 'demo page' })
  .then(a => { document.getElementById('answer').textContent = 'The bridge answered: ' + JSON.stringify(a); })
  .catch(e => { document.getElementById('answer').textContent = 'The bridge refused: ' + e; });
</script></body></html>
)";

// Resolves a request path to bytes and a MIME type; nullopt means there is no such asset.
std::optional<Asset> asset_for(const Options& options, std::string_view path)
{
    std::string name(path);
    // Every leading slash is stripped, so "/", "//" and "" all end up as "index.html" on the next
    // lines.
    while (!name.empty() && name.front() == '/')
        name.erase(0, 1);
    if (name.empty())
        name = "index.html";
    // With no assets folder, only index.html exists and its body is the built-in page.
    if (options.assets.empty()) {
        if (name != "index.html")
            return std::nullopt;
        return Asset { Bytes(DEMO_PAGE, DEMO_PAGE + std::char_traits<char>::length(DEMO_PAGE)), "text/html" };
    }
    // Any name containing "..", even "a..b.txt", is refused, so reads stay inside the assets
    // folder.
    if (name.find("..") != std::string::npos)
        return std::nullopt;
    std::ifstream in(options.assets + "/" + name, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only names longer than five characters that end in ".html" are typed text/html: "a.html" is
    // HTML, while ".html" itself and "a.htm" are sent as application/octet-stream.
    const bool html = name.size() > 5 && name.substr(name.size() - 5) == ".html";
    return Asset { Bytes(text.begin(), text.end()), html ? "text/html" : "application/octet-stream" };
}

// Each of the eight commands below gets the same entries: the one named local, and, when a service
// origin is given, one for that origin. Both name the windows "main" and "other-*".
PermissionTable permissions(const Options& options)
{
    PermissionEntry local { true, std::nullopt, { "main", "other-*" } };
    std::vector<PermissionEntry> entries { local };
    if (!options.service.empty())
        entries.push_back(PermissionEntry { false, options.service, { "main", "other-*" } });
    PermissionTable table;
    for (const char* command :
        { "probe", "bytes", "emit", "notify", "save", CMD_EVENT_LISTEN, CMD_EVENT_UNLISTEN, CMD_DIALOG_MESSAGE })
        table.commands.push_back({ command, entries });
    return table;
}

bool allowed_address(const Options& options, const std::string& url)
{
    auto starts = [&](const std::string& prefix) { return url.rfind(prefix, 0) == 0; };
    for (const auto& origin : options.allowed) {
        if (url == origin || starts(origin + "/"))
            return true;
    }
    // The local page scheme and about:, data: and blob: addresses always pass; the service origin
    // uses the same exact-or-slash rule as the --allow origins.
    return starts("velnor://localhost/") || starts("about:") || starts("data:") || starts("blob:")
        || (!options.service.empty() && (url == options.service || starts(options.service + "/")));
}

// The byte at index i is (i*31+7) mod 256, so a reader can check any offset without the whole
// buffer: i=0 gives 7, i=1 gives 38, and i=9 gives 286, which wraps to 30.
Bytes pattern(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 31 + 7) & 0xff);
    return bytes;
}

// Handles the demo commands by name and returns true once it has answered or arranged an answer,
// or false for any name it does not know. Every handled command first prints a RAN line with its
// body.
bool commands(const Options&, App app, Invoke& invoke)
{
    const Json* args = std::get_if<Json>(&invoke.body);
    // A JSON body is printed as compact JSON, while a raw body is printed only by its length, such
    // as "<12 bytes>".
    const std::string shown
        = args ? args->dump() : "<" + std::to_string(std::get<Bytes>(invoke.body).size()) + " bytes>";
    if (invoke.command == "probe") {
        say("RAN probe " + shown);
        invoke.responder.resolve(Json { { "ok", true }, { "label", invoke.window.label() } });
        return true;
    }
    if (invoke.command == "bytes") {
        say("RAN bytes " + shown);
        // A missing size, or one that is not an unsigned number, leaves size at 0 and the answer
        // is an empty buffer. Larger sizes are capped at 64u<<20, which is 67,108,864 bytes.
        std::size_t size = 0;
        if (args && args->contains("size") && (*args)["size"].is_number_unsigned())
            size = std::min<std::size_t>((*args)["size"].get<std::size_t>(), 64u << 20);
        invoke.responder.resolve_bytes(pattern(size));
        return true;
    }
    if (invoke.command == "notify") {
        say("RAN notify " + shown);
        // The page is answered before the notification is posted, so its promise does not wait for
        // the click; the NOTIFIED line reports the outcome later.
        invoke.responder.resolve(Json(nullptr));
        // Notifications block until answered, so each waits on a thread of its own.
        std::thread([app] {
            const bool clicked = app->notify(Notification { "io.velnor.shell-demo", "Demo", "A notification", false });
            say(std::string("NOTIFIED ") + (clicked ? "1" : "0"));
        }).detach();
        return true;
    }
    if (invoke.command == "save") {
        say("RAN save " + shown);
        // The blocking dialog runs on the asynchronous runtime, never on the main thread.
        auto responder = std::make_shared<Responder>(std::move(invoke.responder));
        // An absent folder gives an empty path, which is passed to the dialog as its starting
        // folder.
        const std::string folder = args && args->contains("folder") ? (*args)["folder"].get<std::string>() : "";
        app->spawn([app, responder, folder] {
            auto chosen = app->save_dialog(SaveDialog { "Save demo", "picked.txt", std::filesystem::path(folder), {} });
            say("SAVED " + (chosen ? chosen->string() : std::string("none")));
            responder->resolve(chosen ? Json(chosen->string()) : Json(nullptr));
        });
        return true;
    }
    if (invoke.command == "emit") {
        say("RAN emit " + shown);
        const std::string event = args && args->contains("event") ? (*args)["event"].get<std::string>() : "demo";
        const Json payload = args && args->contains("payload") ? (*args)["payload"] : Json(nullptr);
        // Answer first, then send the event once the page has its answer.
        invoke.responder.resolve(Json(nullptr));
        (void)app->run_on_main([app, event, payload] { (void)app->emit_all(event, payload); });
        return true;
    }
    return false;
}

// Builds one window's settings with a fixed size and handlers that print the events described at
// the top of the file.
WindowConfig window_config(const Options& options, const std::string& label, const std::string& url, bool hidden)
{
    WindowConfig config;
    config.label = label;
    config.url = url;
    config.title = options.title + " " + label;
    config.width = 900;
    config.height = 640;
    config.min_width = 400;
    config.min_height = 300;
    config.visible = !hidden;
    config.background = Rgba { 255, 255, 255, 255 };
    config.file_drop = false;
    // Each window gets its own flag, shared by copies of the load handler, so a hidden window is
    // shown only on its first finished load and later loads print LOADED alone.
    auto revealed = std::make_shared<bool>(false);
    config.on_page_load = [label, hidden, revealed](Window window, const PageLoad& load) {
        if (load.stage != PageLoad::Stage::Finished)
            return;
        say("LOADED " + label + " " + load.url);
        if (hidden && !*revealed) {
            *revealed = true;
            if (window.show().ok())
                say("SHOWN " + label);
        }
    };
    // Returning false refuses the navigation inside the window, and the URL goes to the system
    // opener instead.
    config.on_navigation = [options](const NavigationAction& action) {
        if (allowed_address(options, action.url))
            return true;
        say("HANDED " + action.url);
        if (the_app)
            (*the_app)->open_url(action.url);
        return false;
    };
    // Every request for a new window is printed and refused.
    config.on_new_window = [](const NavigationAction& action) {
        say("NEW-WINDOW " + action.url);
        return false;
    };
    config.on_download_requested = [options](Window, DownloadRequested& request) {
        say("DOWNLOAD-REQUESTED " + request.url);
        // Only the file name of the proposed destination is kept. A proposal of ".../report.txt"
        // with --download-dir D becomes D/report.txt. Returning true lets the download go ahead.
        if (!options.download_dir.empty())
            request.destination = std::filesystem::path(options.download_dir) / request.destination.filename();
        return true;
    };
    config.on_download_finished = [](Window, const DownloadFinished& finished) {
        say("DOWNLOAD-FINISHED " + std::string(finished.success ? "1" : "0") + " "
            + (finished.path ? finished.path->string() : std::string("-")));
    };
    return config;
}

// Unknown arguments are skipped. A flag that expects a value but comes last gets an empty string
// from next().
Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--identifier")
            options.identifier = next();
        else if (arg == "--service")
            options.service = next();
        else if (arg == "--allow")
            options.allowed.push_back(next());
        else if (arg == "--url")
            options.url = next();
        else if (arg == "--assets")
            options.assets = next();
        else if (arg == "--label")
            options.label = next();
        else if (arg == "--title")
            options.title = next();
        else if (arg == "--hidden")
            options.hidden = true;
        else if (arg == "--second") {
            const std::string value = next();
            const auto cut = value.find('=');
            // "other-1=URL" splits at the first '=' into label and URL. A value with no '='
            // becomes the label, with an empty URL.
            options.second.emplace_back(value.substr(0, cut), cut == std::string::npos ? "" : value.substr(cut + 1));
        } else if (arg == "--single-instance")
            options.single_instance = true;
        else if (arg == "--keep-state")
            options.keep_state = next();
        else if (arg == "--download-dir")
            options.download_dir = next();
    }
    return options;
}

} // namespace

// The order matters: options are parsed, the backend is created, then the context and builder are
// filled before build, and run takes over the main loop.
int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    auto backend = gtk::GtkBackend::create(argc, argv);
    if (!backend.ok()) {
        std::cerr << "velnor-shell-demo: " << backend.error().message << "\n";
        return 1;
    }

    auto context = std::make_shared<Context>();
    context->product_name = "Velnor shell demo";
    context->version = "0.1.0";
    context->identifier = options.identifier;
    context->permissions = permissions(options);
    // The lambda holds its own copy of options, so the asset lookup does not depend on main's
    // local variable still being alive.
    context->assets = [options](std::string_view path) { return asset_for(options, path); };

    Builder builder;
    if (options.single_instance) {
        builder.single_instance([](App, std::vector<std::string> args, std::string cwd) {
            Json list = Json::array();
            for (auto& arg : args)
                list.push_back(arg);
            // dump(-1, ' ', false, replace) prints compact JSON without escaping non-ASCII
            // characters. Arguments that are not valid UTF-8 are printed with replacement
            // characters rather than making dump throw.
            say("SECOND " + cwd + " " + list.dump(-1, ' ', false, Json::error_handler_t::replace));
        });
    }
    if (!options.keep_state.empty()) {
        WindowStateSettings settings;
        settings.flags = STATE_SIZE | STATE_POSITION | STATE_MAXIMIZED | STATE_DECORATIONS | STATE_FULLSCREEN;
        // Only the window whose label equals the --keep-state value is saved and restored; every
        // other label is filtered out.
        settings.filter = [label = options.keep_state](std::string_view candidate) { return candidate == label; };
        builder.window_state(std::move(settings));
    }
    builder.invoke_handler([options](App app, Invoke& invoke) { return commands(options, app, invoke); });
    builder.menu([](App app) -> Result<MenuBar> {
        MenuBar bar = app->default_menu();
        (void)bar.insert(1, MenuItem::submenu("Demo", { MenuItem::item("hello", "Say hello", "CmdOrCtrl+Shift+H") }));
        return bar;
    });
    builder.on_menu_event([](App, const std::string& id) { say("MENU " + id); });
    builder.setup([options](App app) {
        // Set before the first build_window, so navigations from the very first page can already
        // be handed to the opener.
        the_app = app;
        auto built = app->build_window(window_config(options, options.label, options.url, options.hidden));
        say(built.ok() ? "BUILT " + options.label + " visible=" + (options.hidden ? "0" : "1")
                       : "BUILD-FAILED " + built.error().message);
        if (built.ok())
            built->on_event([label = options.label](const WindowEvent& event) {
                if (event.kind == WindowEvent::Kind::Destroyed)
                    say("DESTROYED " + label);
            });
        // Further windows are always built visible, and a failed build is printed without stopping
        // the rest.
        for (const auto& [label, url] : options.second) {
            auto other = app->build_window(window_config(options, label, url, false));
            say(other.ok() ? "BUILT " + label + " visible=1" : "BUILD-FAILED " + other.error().message);
        }
    });

    auto app = builder.build(*backend, context);
    if (!app.ok()) {
        std::cerr << "velnor-shell-demo could not start: " << app.error().message << "\n";
        return 0;
    }
    say("READY");
    (*app)->run([](App, const RunEvent&) {});
    return 0;
}
