/*
 * Runs one set of shell behaviour tests against each backend under test, through a rig that builds
 * windows, calls commands and listens from pages. start installs an invoke handler that echoes
 * contract| commands, and a context whose permission table grants each command to one kind of
 * caller. The context also serves only one.html and two.html. open and go return only after a
 * finished page load, recorded by an on_page_load hook in the shared m_loads, so tests can call
 * into the page right after. Tests then compare answers, heard events, handler calls and saved
 * window state with what the table and the configuration allow.
 */
#include "contract.hpp"

#include <algorithm>
#include <atomic>

namespace shell::contract {

namespace {

    // Each granted to one kind of caller only; the last two are grants no table should hold, and
    // the shell refuses such callers whatever the table says.
    constexpr const char* ECHO = "contract|echo"; // local pages
    constexpr const char* REMOTE = "contract|remote"; // the other origin
    constexpr const char* OPAQUE = "contract|opaque"; // the opaque origin of data: documents
    constexpr const char* NO_ORIGIN = "contract|no-origin"; // a call without an origin
    constexpr const char* WINDOWED = "contract|windowed"; // local pages of the mail windows
    constexpr const char* UNHANDLED = "contract-unhandled"; // granted, but no handler takes it

    constexpr const char* PING = "contract:ping";
    constexpr const char* PONG = "contract:pong";

    // The two local pages the context's assets serve; any other local path finds nothing.
    const std::string ONE = local_url("one.html");
    const std::string TWO = local_url("two.html");
    // A data: document, so its origin is opaque.
    const std::string OPAQUE_PAGE = "data:text/html,<title>opaque</title><p>opaque</p>";

    // The exact rejection text expected for a command the table does not grant to the caller.
    std::string refusal(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

    std::shared_ptr<const Context> contract_context(const std::string& other_origin)
    {
        auto context = std::make_shared<Context>();
        context->product_name = "Velnor contract";
        context->version = "1.0.0";
        context->identifier = "io.velnor.contract";
        // A window pattern of * matches every label.
        const std::vector<std::string> any { "*" };
        auto& commands = context->permissions.commands;
        // Going by the tests, a true first field grants local pages, while false with an origin
        // grants only pages of that origin.
        commands.push_back({ ECHO, { PermissionEntry { true, std::nullopt, any } } });
        commands.push_back({ REMOTE, { PermissionEntry { false, other_origin, any } } });
        // null is the serialized form of an opaque origin, and also what origin_of gives for a
        // data: address.
        commands.push_back({ OPAQUE, { PermissionEntry { false, std::string("null"), any } } });
        commands.push_back({ NO_ORIGIN, { PermissionEntry { false, std::string(), any } } });
        // The label must match mail or mail-* as a whole, so email-1 fails even though it contains
        // mail-1.
        commands.push_back({ WINDOWED, { PermissionEntry { true, std::nullopt, { "mail", "mail-*" } } } });
        // Granted, but its name lacks the contract| prefix, so echo declines it and the call ends
        // as not found.
        commands.push_back({ UNHANDLED, { PermissionEntry { true, std::nullopt, any } } });
        // Listening and unlistening are commands too, granted everywhere so that any page can
        // subscribe.
        for (const char* command : { CMD_EVENT_LISTEN, CMD_EVENT_UNLISTEN })
            commands.push_back({ command, { PermissionEntry { true, std::nullopt, any } } });
        context->assets = [](std::string_view path) -> std::optional<Asset> {
            // Paths other than /one.html and /two.html map to an empty name, which gives no asset.
            const std::string name = path == "/one.html" ? "one" : path == "/two.html" ? "two" : "";
            if (name.empty())
                return std::nullopt;
            const std::string html = "<!doctype html><title>" + name + "</title><p>" + name + "</p>";
            return Asset { Bytes(html.begin(), html.end()), "text/html" };
        };
        return context;
    }

    // Every contract command answers with its name and arguments.
    bool echo(App, Invoke& invoke)
    {
        // rfind from position 0 only tests the prefix. Returning false leaves the call to other
        // handlers, and with none the shell answers not found.
        if (invoke.command.rfind("contract|", 0) != 0)
            return false;
        // The body may hold something other than JSON; in that case args is a default-constructed
        // Json.
        const Json* args = std::get_if<Json>(&invoke.body);
        invoke.responder.resolve(Json { { "command", invoke.command }, { "args", args ? *args : Json() } });
        return true;
    }

    std::string kind_name(WindowEvent::Kind kind)
    {
        switch (kind) {
        case WindowEvent::Kind::Destroyed:
            return "destroyed";
        case WindowEvent::Kind::Focused:
            return "focused";
        case WindowEvent::Kind::Unfocused:
            return "unfocused";
        }
        // Reached only for a kind value outside the three listed enumerators.
        return "?";
    }

} // namespace

CallAnswer answer_of(const Responder::Answer& answer)
{
    if (auto* value = std::get_if<Responder::Value>(&answer))
        return { true, value->json };
    if (auto* failure = std::get_if<Responder::Failure>(&answer))
        return { false, failure->error };
    // An answer that is neither a value nor a failure counts as resolved, with the text <bytes>
    // standing in for its content.
    return { true, Json("<bytes>") };
}

std::string origin_of(const std::string& url)
{
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos)
        return "null";
    const auto path = url.find('/', scheme_end + 3);
    return url.substr(0, path);
}

// Names each instantiation after its backend, so failures say which backend they came from.
std::string contract_name(const ::testing::TestParamInfo<BackendUnderTest>& info) { return info.param.name; }

void Contract::start(std::optional<WindowStateSettings> window_state)
{
    Builder builder;
    builder.invoke_handler(echo);
    if (window_state)
        builder.window_state(std::move(*window_state));
    // The REMOTE grant names the other page's origin, derived from the rig's URL.
    m_rig->start(std::move(builder), contract_context(origin_of(m_rig->other_page_url())));
}

Result<Window> Contract::open(
    const std::string& label, const std::string& url, const std::function<void(WindowConfig&)>& adjust)
{
    WindowConfig config;
    config.label = label;
    config.url = url;
    config.title = label;
    config.width = 400;
    config.height = 300;
    // Windows are hidden by default, and adjust can change any of these fields.
    config.visible = false;
    if (adjust)
        adjust(config);
    // Set after adjust runs, so any on_page_load that adjust sets is replaced by this one.
    config.on_page_load = [loads = m_loads, label](Window, const PageLoad& load) {
        if (load.stage == PageLoad::Stage::Finished)
            loads->emplace_back(label, load.url);
    };
    // The count is taken before the build, so any newer finished load ends the wait; a failed
    // build is returned without waiting.
    const auto before = m_loads->size();
    auto built = m_rig->build(std::move(config));
    if (built.ok()) {
        EXPECT_TRUE(m_rig->wait_until([&] { return m_loads->size() > before; })) << label << " never loaded";
    }
    return built;
}

void Contract::go(const std::string& label, const std::string& url)
{
    // The same wait as open: the navigation counts as done once a further load finishes.
    const auto before = m_loads->size();
    m_rig->navigate(label, url);
    EXPECT_TRUE(m_rig->wait_until([&] { return m_loads->size() > before; })) << label << " never loaded " << url;
}

std::vector<std::string> Contract::hear(const std::string& label, std::size_t count)
{
    std::vector<std::string> heard;
    // The wait's own result is ignored, so after a timeout the shorter list is returned and the
    // caller's comparison reports the shortfall.
    m_rig->wait_until([&] {
        heard = m_rig->heard(label);
        return heard.size() >= count;
    });
    return heard;
}

// ---- origins ----------------------------------------------------------------------------------

TEST_P(Contract, EachCallIsJudgedByTheOriginOfItsPage)
{
    start();
    ASSERT_TRUE(open("local", ONE).ok());
    ASSERT_TRUE(open("other", rig().other_page_url()).ok());
    ASSERT_TRUE(open("opaque", OPAQUE_PAGE).ok());

    struct Row {
        const char* label;
        const char* command;
        bool resolved;
    };
    const Row rows[] = {
        { "local", ECHO, true },
        { "local", REMOTE, false },
        { "other", REMOTE, true },
        { "other", ECHO, false },
        // The opaque origin of a data: document, even where a table grants it by name.
        { "opaque", OPAQUE, false },
        { "opaque", ECHO, false },
    };
    const Json args { { "n", 1 } };
    for (const auto& row : rows) {
        // A resolved call echoes the command and the args, and a refused one carries the refusal
        // text. The remote grant works only from the other origin, and the local one only from
        // local pages.
        const CallAnswer answer = rig().call(row.label, row.command, args);
        EXPECT_EQ(answer.resolved, row.resolved) << row.label << " " << row.command << ": " << answer.value;
        const Json expected
            = row.resolved ? Json { { "command", row.command }, { "args", args } } : Json(refusal(row.command));
        EXPECT_EQ(answer.value, expected) << row.label << " " << row.command;
    }

    // A call without an origin, even where a table grants the empty origin.
    const CallAnswer bare = rig().call_without_origin("local", NO_ORIGIN);
    EXPECT_FALSE(bare.resolved);
    EXPECT_EQ(bare.value, Json(refusal(NO_ORIGIN)));
}

TEST_P(Contract, EachCallIsJudgedByTheWindowAndTheCommandTheTableNames)
{
    start();
    ASSERT_TRUE(open("mail-2", ONE).ok());
    ASSERT_TRUE(open("email-1", ONE).ok());

    struct Row {
        const char* label;
        const char* command;
        std::string rejection; // empty: the handler answers
    };
    // An unlisted command is refused by the table, while a granted one that no handler takes is
    // not found, which gives a different message.
    const Row rows[] = {
        { "mail-2", WINDOWED, "" },
        // The window's label must match a pattern of the grant as a whole.
        { "email-1", WINDOWED, refusal(WINDOWED) },
        { "mail-2", "contract|unlisted", refusal("contract|unlisted") },
        { "mail-2", UNHANDLED, std::string("Command ") + UNHANDLED + " not found" },
    };
    const Json args { { "n", 2 } };
    for (const auto& row : rows) {
        const CallAnswer answer = rig().call(row.label, row.command, args);
        EXPECT_EQ(answer.resolved, row.rejection.empty()) << row.label << " " << row.command << ": " << answer.value;
        const Json expected
            = row.rejection.empty() ? Json { { "command", row.command }, { "args", args } } : Json(row.rejection);
        EXPECT_EQ(answer.value, expected) << row.label << " " << row.command;
    }
}

// ---- addresses --------------------------------------------------------------------------------

TEST_P(Contract, AnEmptyAddressShowsTheBlankPage)
{
    start();
    // An empty address gives a window on about:blank, both when the window is built and when it is
    // navigated.
    auto blank = open("blank", "");
    ASSERT_TRUE(blank.ok());
    EXPECT_EQ(blank->url().value_or("<error>"), "about:blank");

    ASSERT_TRUE(open("page", ONE).ok());
    go("page", "");
    EXPECT_EQ(backend().window_url("page").value_or("<error>"), "about:blank");
}

// ---- events -----------------------------------------------------------------------------------

TEST_P(Contract, ListenersLastAsLongAsTheDocumentThatMadeThem)
{
    start();
    // Counts finished downloads, so the test can wait for the one it starts.
    std::atomic<int> downloads_ended = 0;
    ASSERT_TRUE(open("mail", ONE, [&](WindowConfig& config) {
        config.on_download_requested = [&](Window, DownloadRequested& request) {
            // The application's own load, which no person's press came before.
            EXPECT_FALSE(request.input);
            return false;
        };
        config.on_download_finished = [&](Window, const DownloadFinished&) { ++downloads_ended; };
    }).ok());
    ASSERT_TRUE(rig().listen("mail", PING).resolved);
    ASSERT_TRUE(backend().emit_to("mail", PING, Json { { "n", 1 } }).ok());
    EXPECT_EQ(hear("mail", 1), (std::vector<std::string> { "contract:ping {\"n\":1}" }));

    // A load that turns into a download never replaces the page: it keeps hearing.
    rig().load_becomes_download("mail");
    // Waiting for the download to end means the page has settled before the next emit.
    ASSERT_TRUE(rig().wait_until([&] { return downloads_ended == 1; }));
    ASSERT_TRUE(backend().emit_to("mail", PING, Json { { "n", 2 } }).ok());
    EXPECT_EQ(hear("mail", 2), (std::vector<std::string> { "contract:ping {\"n\":1}", "contract:ping {\"n\":2}" }));

    // A new document starts with no listeners: it hears only what it listens for itself.
    go("mail", TWO);
    // The new document listens only for PONG, so PING n 3 is not heard and the list holds PONG n 4
    // alone.
    ASSERT_TRUE(rig().listen("mail", PONG).resolved);
    ASSERT_TRUE(backend().emit_to("mail", PING, Json { { "n", 3 } }).ok());
    ASSERT_TRUE(backend().emit_to("mail", PONG, Json { { "n", 4 } }).ok());
    EXPECT_EQ(hear("mail", 1), (std::vector<std::string> { "contract:pong {\"n\":4}" }));
}

TEST_P(Contract, EventsReachOnlyThePagesThatListenForThem)
{
    start();
    ASSERT_TRUE(open("a", ONE).ok());
    ASSERT_TRUE(open("b", ONE).ok());
    ASSERT_TRUE(rig().listen("a", PING).resolved);
    ASSERT_TRUE(rig().listen("b", PONG).resolved);

    // a hears this as the only PING listener; b listens only for PONG and ignores both this and
    // the PING sent to it next.
    ASSERT_TRUE(backend().emit_all(PING, Json(1)).ok());
    ASSERT_TRUE(backend().emit_to("b", PING, Json(2)).ok());
    // Events to one page arrive in order: once b heard this, it would have heard the two above.
    ASSERT_TRUE(backend().emit_to("b", PONG, Json(3)).ok());
    EXPECT_EQ(hear("b", 1), (std::vector<std::string> { "contract:pong 3" }));
    EXPECT_EQ(hear("a", 1), (std::vector<std::string> { "contract:ping 1" }));

    // An emit to a label with no window is an error, not a silent no-op.
    const auto missing = backend().emit_to("nobody", PING, Json(4));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "window not found");
}

// ---- handlers ---------------------------------------------------------------------------------

TEST_P(Contract, TheNavigationPolicyIsAskedWithTheAddressAndWhoStartedIt)
{
    start();
    std::vector<NavigationAction> asked;
    ASSERT_TRUE(open("a", ONE, [&](WindowConfig& config) {
        config.on_navigation = [&](const NavigationAction& action) {
            asked.push_back(action);
            // The policy allows only ONE, so the page's move to TWO is refused.
            return action.url == ONE;
        };
    }).ok());
    rig().page_navigates("a", TWO);
    EXPECT_TRUE(rig().wait_until([&] { return !asked.empty() && asked.back().url == TWO; }));
    // No person pressed anything: a script, even one the application ran in the page, is none.
    for (const auto& action : asked)
        EXPECT_FALSE(action.user_initiated) << action.url;

    // A refused navigation leaves the page where it was.
    EXPECT_EQ(backend().window_url("a").value_or("<error>"), ONE);
}

TEST_P(Contract, WindowEventsReachTheHandlerSetLast)
{
    start();
    std::vector<std::string> events;
    std::vector<std::string> replaced;
    for (const char* label : { "a", "b" }) {
        auto window = open(label, ONE, [](WindowConfig& config) { config.visible = true; });
        ASSERT_TRUE(window.ok());
        // Set first and then replaced by the next on_event, so it never runs; its empty list is
        // checked at the end.
        window->on_event([&, label](const WindowEvent& event) { replaced.push_back(label + kind_name(event.kind)); });
        window->on_event([&, label](const WindowEvent& event) {
            events.push_back(std::string(label) + " " + kind_name(event.kind));
        });
    }
    const auto seen_since = [&](std::size_t from, const std::string& event) {
        return std::find(events.begin() + static_cast<std::ptrdiff_t>(from), events.end(), event) != events.end();
    };

    // From a known focus (the window manager focuses windows as they map), a move of the focus
    // tells both windows.
    ASSERT_TRUE(backend().window_set_focus("a").ok());
    ASSERT_TRUE(rig().wait_until([&] { return backend().window_is_focused("a").value_or(false); }));
    const std::size_t mark = events.size();
    ASSERT_TRUE(backend().window_set_focus("b").ok());
    EXPECT_TRUE(rig().wait_until([&] { return seen_since(mark, "b focused") && seen_since(mark, "a unfocused"); }));

    // Closing b has to bring its destroyed event to the last handler set.
    ASSERT_TRUE(backend().window_close("b").ok());
    EXPECT_TRUE(rig().wait_until([&] { return seen_since(mark, "b destroyed"); }));
    EXPECT_TRUE(replaced.empty());
}

// ---- window state -----------------------------------------------------------------------------

TEST_P(Contract, WindowStateKeepsTheWindowsItsFilterNames)
{
    // Gives a saved file name, size and position flags, and a filter that keeps only the label
    // kept.
    start(WindowStateSettings {
        ".contract-state.json", STATE_SIZE | STATE_POSITION, [](std::string_view label) { return label == "kept"; } });
    for (const char* label : { "kept", "other" }) {
        ASSERT_TRUE(open(label, ONE).ok());
        ASSERT_TRUE(backend().window_close(label).ok());
    }
    EXPECT_TRUE(rig().state_saved("kept"));
    EXPECT_FALSE(rig().state_saved("other"));
}

TEST_P(Contract, WindowStateWithoutFlagsKeepsNothing)
{
    // With no flags and no filter, even a closed window leaves no saved state.
    start(WindowStateSettings { ".contract-unkept.json", 0, {} });
    ASSERT_TRUE(open("kept", ONE).ok());
    ASSERT_TRUE(backend().window_close("kept").ok());
    EXPECT_FALSE(rig().state_saved("kept"));
}

// ---- labels -----------------------------------------------------------------------------------

TEST_P(Contract, LabelsAreUniqueAndNeverEmpty)
{
    start();
    struct Row {
        const char* label;
        const char* error; // none: the window is built
    };
    // Slashes, colons and underscores are accepted in labels, while empty and repeated labels are
    // errors with these messages.
    const Row rows[] = {
        { "mail", nullptr },
        { "email-1", nullptr },
        { "a/b:c_d", nullptr },
        { "", "a window label must not be empty" },
        { "mail", "a webview with label `mail` already exists" },
    };
    for (const auto& row : rows) {
        auto built = open(row.label, ONE);
        EXPECT_EQ(built.ok(), row.error == nullptr) << row.label;
        if (row.error)
            EXPECT_EQ(built.ok() ? std::string() : built.error().message, row.error) << row.label;
        else
            EXPECT_TRUE(backend().window(row.label).has_value()) << row.label;
    }

    // A closed window's label is free again.
    ASSERT_TRUE(backend().window_close("email-1").ok());
    EXPECT_TRUE(rig().wait_until([&] { return !backend().window("email-1"); }));
    EXPECT_TRUE(open("email-1", TWO).ok());
}

} // namespace shell::contract
