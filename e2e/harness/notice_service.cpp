/*
 * Starts a private dbus-daemon through Driver and takes the bus address it prints, then runs a
 * scripted notification service and file manager on that bus. NoticeService gives a GLib main loop
 * its own context and thread; on that thread it connects, registers one vtable for both interfaces
 * and requests both names, while the constructor blocks until that finishes. Calls are recorded
 * into Lines that tests read from their own thread. Notify replies with a fresh id and, after
 * ANSWER_AFTER_MS, may emit ActionInvoked and NotificationClosed, or sends those first and the
 * reply later. The destructor quits the loop through its context, joins the thread, and only then
 * closes the connection.
 */
#include "notice_service.hpp"

#include <gio/gio.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

namespace e2e {

// Without dbus-daemon on PATH no daemon starts and the address stays empty, so ok() reports false.
SessionBus::SessionBus()
{
    gchar* program = g_find_program_in_path("dbus-daemon");
    if (!program)
        return;
    m_daemon
        = std::make_unique<Driver>(std::vector<std::string> { program, "--session", "--nofork", "--print-address=1" },
            std::vector<std::string> { "PATH=/usr/bin:/bin" });
    // The path was copied into the argument vector, so it can be freed here.
    g_free(program);
    // The daemon prints its address on standard output; if no matching line comes within 10 s the
    // address stays empty.
    if (auto line = m_daemon->output().wait("unix:", 10s))
        m_address = *line;
}

// Only replaces an entry already present: an environment without DBUS_SESSION_BUS_ADDRESS comes
// back with none added. The copy taken by value leaves the caller's vector unchanged.
std::vector<std::string> SessionBus::environment(std::vector<std::string> env) const
{
    for (auto& entry : env) {
        if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0)
            entry = "DBUS_SESSION_BUS_ADDRESS=" + m_address;
    }
    return env;
}

namespace {

    // start() registers interfaces[0] on the notifications path and interfaces[1] on the file
    // manager path, so the order of the two interfaces here matters.
    const char* const INTROSPECTION = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/><arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg direction="in" type="as"/><arg direction="in" type="s"/></method>
  </interface>
</node>)";

    constexpr guint ANSWER_AFTER_MS = 300;

} // namespace

// Shared between the test thread and the service thread: the Lines fields are filled on the
// service thread and read by tests, the flags are set before the thread starts, and next_id is
// atomic.
struct NoticeService::State {
    bool click = false;
    bool markup = false;
    bool answer = true;
    bool answer_before_reply = false;
    Lines notices;
    Lines closed;
    std::map<guint, std::string> titles; // the service's thread only
    Lines shown;
    std::atomic<guint> next_id = 1;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    std::thread thread;
    std::atomic<bool> ready = false;

    // sound-name takes precedence: hints with both a sound name and suppress-sound give
    // "sound=NAME"; suppress-sound set to false gives "none".
    static std::string sound_of(GVariant* hints)
    {
        const gchar* name = nullptr;
        gboolean suppress = FALSE;
        if (g_variant_lookup(hints, "sound-name", "&s", &name))
            return std::string("sound=") + name;
        if (g_variant_lookup(hints, "suppress-sound", "b", &suppress) && suppress)
            return "suppress-sound";
        return "none";
    }

    // Heap-allocated for a delayed answer, where the timeout source's destroy notify deletes it,
    // or on the stack when answered at once.
    struct Answer {
        State* state;
        GDBusConnection* connection;
        guint id;
    };

    // With click it emits ActionInvoked for "default" and then NotificationClosed with reason 2;
    // without, only NotificationClosed with reason 1. Returning G_SOURCE_REMOVE makes a timer run
    // it once; the return is ignored on a direct call.
    static gboolean answer_cb(gpointer data)
    {
        const auto* answer = static_cast<Answer*>(data);
        if (answer->state->click)
            g_dbus_connection_emit_signal(answer->connection, nullptr, "/org/freedesktop/Notifications",
                "org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", answer->id, "default"),
                nullptr);
        // Reason 2: dismissed by the user; 1 would be expired.
        g_dbus_connection_emit_signal(answer->connection, nullptr, "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "NotificationClosed",
            g_variant_new("(uu)", answer->id, answer->state->click ? 2 : 1), nullptr);
        return G_SOURCE_REMOVE;
    }

    struct Reply {
        GDBusMethodInvocation* invocation;
        guint id;
    };

    // Sends the Notify return held back by the answer-before-reply path; the Reply is deleted by
    // the source's destroy notify.
    static gboolean reply_cb(gpointer data)
    {
        const auto* reply = static_cast<Reply*>(data);
        g_dbus_method_invocation_return_value(reply->invocation, g_variant_new("(u)", reply->id));
        return G_SOURCE_REMOVE;
    }

    // Both registered objects share this handler, so dispatch is by method name alone.
    static void call_cb(GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* state = static_cast<State*>(data);
        const std::string name = method;
        if (name == "GetCapabilities") {
            const gchar* plain[] = { "actions", "body", "sound", nullptr };
            const gchar* markup[] = { "actions", "body", "body-markup", "sound", nullptr };
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", state->markup ? markup : plain));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "e2e", "velnor", "1", "1.2"));
        } else if (name == "CloseNotification") {
            guint id = 0;
            g_variant_get(parameters, "(u)", &id);
            // An id never issued, or given twice, records nothing here, but the call is still
            // answered.
            if (auto found = state->titles.find(id); found != state->titles.end())
                state->closed.add(found->second);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (name == "Notify") {
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            guint replaces = 0;
            gint timeout = 0;
            GVariant* actions = nullptr;
            GVariant* hints = nullptr;
            // The &s strings borrow from parameters and stay valid for this call only; the @
            // values are new references, released just below.
            g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                &hints, &timeout);
            // Ids start at 1 and grow by one per Notify.
            const guint id = state->next_id++;
            // Kept so that a later CloseNotification can record the title rather than the id.
            state->titles[id] = summary;
            state->notices.add(std::string(app) + "|" + summary + "|" + body + "|" + sound_of(hints));
            g_variant_unref(actions);
            g_variant_unref(hints);
            // The signals leave before the method return, and the id reply follows ANSWER_AFTER_MS
            // later on the service's context.
            if (state->answer_before_reply) {
                Answer now { state, connection, id };
                answer_cb(&now);
                auto* reply = new Reply { invocation, id };
                GSource* later = g_timeout_source_new(ANSWER_AFTER_MS);
                g_source_set_callback(later, reply_cb, reply, [](gpointer data) { delete static_cast<Reply*>(data); });
                g_source_attach(later, state->context);
                g_source_unref(later);
                return;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
            // Without answer the notice gets no signal at all and stays open.
            if (!state->answer)
                return;
            // Answered a moment later, as a person would: a click only after the notice is on
            // the screen. (The shell's own end-to-end tests cover a click that overtakes the reply.)
            auto* answer = new Answer { state, connection, id };
            GSource* later = g_timeout_source_new(ANSWER_AFTER_MS);
            g_source_set_callback(later, answer_cb, answer, [](gpointer data) { delete static_cast<Answer*>(data); });
            g_source_attach(later, state->context);
            g_source_unref(later);
        } else if (name == "ShowItems") {
            GVariantIter* uris = nullptr;
            const gchar* startup = nullptr;
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            const gchar* uri = nullptr;
            // Each URI in the array becomes one line in shown, in order.
            while (g_variant_iter_loop(uris, "&s", &uri))
                state->shown.add(uri);
            g_variant_iter_free(uris);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            // Any other method name gets an UnknownMethod D-Bus error carrying the name.
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        }
    }

    // Runs on the service thread after its context is pushed, so the connection's handlers and
    // signals are dispatched there. Returns false when the bus cannot be reached or a name is not
    // obtained; a connection already made is closed by the destructor.
    bool start(const std::string& address)
    {
        GError* error = nullptr;
        connection = g_dbus_connection_new_for_address_sync(address.c_str(),
            static_cast<GDBusConnectionFlags>(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection) {
            g_clear_error(&error);
            return false;
        }
        node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
        // Static because the registrations keep a pointer to it for the connection's life.
        static const GDBusInterfaceVTable vtable = { call_cb, nullptr, nullptr, {} };
        g_dbus_connection_register_object(
            connection, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_connection_register_object(
            connection, "/org/freedesktop/FileManager1", node->interfaces[1], &vtable, this, nullptr, nullptr);
        for (const char* name : { "org.freedesktop.Notifications", "org.freedesktop.FileManager1" }) {
            if (!own(name))
                return false;
        }
        return true;
    }

    // Takes `name`, waiting while a service that a test replaces still holds it: the bus
    // learns of the other connection's end in its own time.
    bool own(const char* name)
    {
        // RequestName is sent with flag 4 (do not queue); any reply other than 1 means another
        // owner still holds the name, so it retries every 50 ms for up to 10 s. A failed call ends
        // the wait at once.
        constexpr guint32 PRIMARY_OWNER = 1;
        for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
            GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (!reply)
                return false;
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
            if (result == PRIMARY_OWNER)
                return true;
        }
        return false;
    }
};

// The options are copied into State before the thread starts, so the handlers only read them.
NoticeService::NoticeService(const std::string& address, bool click, Options options)
    : m_state(std::make_unique<State>())
{
    State* state = m_state.get();
    state->click = click;
    state->markup = options.markup;
    state->answer = options.answer;
    state->answer_before_reply = options.answer_before_reply;
    state->context = g_main_context_new();
    state->loop = g_main_loop_new(state->context, FALSE);
    std::promise<bool> started;
    auto ready = started.get_future();
    // Capturing started by reference holds because ready.get() below blocks until the thread has
    // set it. The loop runs even when start failed, so the destructor's quit still finds it
    // running.
    state->thread = std::thread([state, address, &started] {
        g_main_context_push_thread_default(state->context);
        started.set_value(state->start(address));
        g_main_loop_run(state->loop);
        g_main_context_pop_thread_default(state->context);
    });
    state->ready = ready.get();
}

NoticeService::~NoticeService()
{
    State* state = m_state.get();
    // Through the loop's own context, so that a loop that has not started yet still ends.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        state->loop, nullptr);
    g_source_attach(quit, state->context);
    g_source_unref(quit);
    // Joining before closing the connection means no handler runs on State while it is torn down;
    // timers still pending are destroyed with the context, their destroy notifies freeing the
    // Answer or Reply.
    if (state->thread.joinable())
        state->thread.join();
    if (state->connection) {
        g_dbus_connection_close_sync(state->connection, nullptr, nullptr);
        g_object_unref(state->connection);
    }
    if (state->node)
        g_dbus_node_info_unref(state->node);
    g_main_loop_unref(state->loop);
    g_main_context_unref(state->context);
}

// True only when the connection was made and both names were owned.
bool NoticeService::ok() const { return m_state->ready; }
Lines& NoticeService::notices() { return m_state->notices; }
Lines& NoticeService::closed() { return m_state->closed; }
Lines& NoticeService::shown() { return m_state->shown; }

} // namespace e2e
