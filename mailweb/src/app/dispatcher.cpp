/*
 * Routes the pages' IPC commands to their bodies. dispatch finds a command by its exact name in a
 * fixed table, then runs its body inline or, for the four marked asynchronous, on a spawned task
 * that takes over the whole call. Each body decodes its arguments through Args, which reads the
 * call's JSON object and turns a byte payload, a missing key or a wrong type into a rejection text
 * naming the key and command. The first argument that fails rejects the call and ends the body. On
 * every path the responder is answered once, either here or by the callee it is handed to.
 */
#include "app/dispatcher.hpp"

#include "attach/attach.hpp"
#include "core/pagelog.hpp"
#include "downloads/folders.hpp"
#include "downloads/saving.hpp"
#include "memory/memory.hpp"
#include "notify/notify.hpp"
#include "signin/signin.hpp"
#include "velnor/text.hpp"
#include "viewer/save.hpp"
#include "viewer/viewer.hpp"

#include <array>
#include <climits>
#include <functional>
#include <limits>

namespace dispatcher {

using shell::Json;
using velnor::Error;
using velnor::Result;

// ---- argument decoding ----------------------------------------------------------------------

Args::Args(std::string command, const shell::Body& body)
    : m_command(std::move(command))
    , m_body(body)
{
}

// Every rejection from Args has this shape, for example "invalid args `count` for command
// `mail_unread`: invalid type: string "3", expected u32".
Error Args::invalid(const char* key, const std::string& reason) const
{
    return Error { "invalid args `" + std::string(key) + "` for command `" + m_command + "`: " + reason };
}

// There are three outcomes: an error only for a byte payload, a null pointer for a missing key or
// a non-object body, or a pointer into the body that stays valid only while the body behind m_body
// lives.
Result<const Json*> Args::lookup(const char* key) const
{
    const Json* json = std::get_if<Json>(&m_body);
    if (!json) {
        return invalid(key,
            "command " + m_command + " expected a value for key " + key + " but the IPC call used a bytes payload");
    }
    // A body that is JSON but no object counts as an object without keys.
    if (!json->is_object())
        return static_cast<const Json*>(nullptr);
    // Only top-level keys are searched; nested objects are never looked into.
    auto found = json->find(key);
    return found == json->end() ? nullptr : &*found;
}

namespace {

    // Scalars carry their JSON text, so 7 becomes "integer `7`" and "ab" becomes string "ab" with
    // the quotes from dump. Arrays and objects give only "sequence" and "map", which keeps large
    // values out of the message.
    std::string type_name(const Json& value)
    {
        switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "boolean `" + value.dump() + "`";
        case Json::value_t::string:
            return "string " + value.dump();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
        }
    }

    // For example, mismatch(true, "a string") gives "invalid type: boolean `true`, expected a
    // string".
    std::string mismatch(const Json& value, const char* expected)
    {
        return "invalid type: " + type_name(value) + ", expected " + expected;
    }

} // namespace

namespace {

    // The readers of one value's type: the value, or why it is not one (the reason alone).
    Result<std::string> as_string(const Json& json)
    {
        if (!json.is_string())
            return Error { mismatch(json, "a string") };
        return json.get<std::string>();
    }

    Result<bool> as_bool(const Json& json)
    {
        if (!json.is_boolean())
            return Error { mismatch(json, "a boolean") };
        return json.get<bool>();
    }

    // A non-negative signed integer is accepted as well as an unsigned one. A negative integer
    // gets the wording "invalid value: integer `-1`, expected u64". A float, string or anything
    // else is an invalid type, so 2.0 is refused even though it is whole.
    Result<std::uint64_t> as_u64(const Json& json)
    {
        if (json.is_number_unsigned())
            return json.get<std::uint64_t>();
        if (json.is_number_integer() && json.get<std::int64_t>() >= 0)
            return static_cast<std::uint64_t>(json.get<std::int64_t>());
        if (json.is_number_integer())
            return Error { "invalid value: " + type_name(json) + ", expected u64" };
        return Error { mismatch(json, "u64") };
    }

    Result<std::uint32_t> as_u32(const Json& json)
    {
        // Either integer kind is accepted from 0 to 4294967295. An integer outside that range,
        // such as 4294967296 or -1, gets the "invalid value" wording, and any non-integer gets
        // "invalid type".
        if (json.is_number_unsigned() && json.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
            return static_cast<std::uint32_t>(json.get<std::uint64_t>());
        // Unsigned values above the range are kept out of this test, so get<std::int64_t> is never
        // asked for a value beyond the signed range.
        if (json.is_number_integer() && !json.is_number_unsigned() && json.get<std::int64_t>() >= 0
            && json.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max())
            return static_cast<std::uint32_t>(json.get<std::int64_t>());
        if (json.is_number_integer())
            return Error { "invalid value: " + type_name(json) + ", expected u32" };
        return Error { mismatch(json, "u32") };
    }

} // namespace

// An error from lookup passes through unchanged because it already names the key and command; only
// a read failure is wrapped by invalid. A key that is present but null is not missing here: it
// reaches read and is refused as the wrong type, for example "invalid type: null, expected a
// string".
template <typename T> Result<T> Args::required(const char* key, Result<T> (*read)(const Json&)) const
{
    auto value = lookup(key);
    if (!value)
        return value.error();
    if (!*value)
        return invalid(key, "command " + m_command + " missing required key " + key);
    auto read_value = read(**value);
    if (!read_value)
        return invalid(key, read_value.error().message);
    return read_value;
}

// Unlike required, an explicit null counts as absent, so {"sound": null} and {} both give an empty
// optional. Any other value must pass read.
template <typename T> Result<std::optional<T>> Args::optional(const char* key, Result<T> (*read)(const Json&)) const
{
    auto value = lookup(key);
    if (!value)
        return value.error();
    if (!*value || (*value)->is_null())
        return std::optional<T>();
    auto read_value = read(**value);
    if (!read_value)
        return invalid(key, read_value.error().message);
    return std::optional<T>(std::move(read_value).value());
}

Result<std::string> Args::string(const char* key) const { return required(key, as_string); }

Result<std::filesystem::path> Args::path(const char* key) const
{
    auto text = string(key);
    if (!text)
        return text.error();
    // The longest path the kernel takes, its terminating NUL not counted. A longer one names
    // nothing, and resolving it component by component would take time that grows with it.
    constexpr std::size_t longest = PATH_MAX - 1;
    if (text->size() > longest)
        return invalid(key, "a path is at most " + std::to_string(longest) + " bytes long");
    if (text->find('\0') != std::string::npos)
        return invalid(key, "a path cannot hold a NUL character");
    return std::filesystem::path(std::move(text).value());
}

Result<std::optional<std::string>> Args::optional_string(const char* key) const { return optional(key, as_string); }

Result<std::optional<bool>> Args::optional_bool(const char* key) const { return optional(key, as_bool); }

Result<std::uint64_t> Args::u64(const char* key) const { return required(key, as_u64); }

Result<std::uint32_t> Args::u32(const char* key) const { return required(key, as_u32); }

// 0 gives none, 42 gives 42, and 12000 gives 9999.
std::optional<std::int64_t> badge_for(std::uint32_t count)
{
    if (count == 0)
        return std::nullopt;
    return std::min<std::int64_t>(count, 9999);
}

// ---- the commands -----------------------------------------------------------------------------

namespace {

// Unwraps a decoded argument, or answers the page with its rejection and leaves the body.
#define VELNOR_ARG(name, expression)                                                                                   \
    auto name##_result = (expression);                                                                                 \
    if (!name##_result) {                                                                                              \
        invoke.responder.reject(Json(name##_result.error().message));                                                  \
        return;                                                                                                        \
    }                                                                                                                  \
    auto name = std::move(name##_result).value();

    using Body = void (*)(shell::App, shell::Invoke&, const Args&);

    // Answers null, or rejects the call with the body's error text (a bound it passed).
    void answer_null(shell::Invoke& invoke, const Result<void>& result)
    {
        if (result)
            invoke.responder.resolve(nullptr);
        else
            invoke.responder.reject(Json(result.error().message));
    }

    void page_log(shell::App, shell::Invoke& invoke, const Args& args)
    {
        // The line is cut by velnor::clip with 4000 before it is written, so one call cannot push
        // an unbounded line into the log.
        VELNOR_ARG(line, args.string("line"))
        pagelog::write(velnor::clip(line, 4000));
        invoke.responder.resolve(nullptr);
    }

    void email_view(shell::App app, shell::Invoke& invoke, const Args&)
    {
        invoke.responder.resolve(viewer::email_view(app, invoke.window.label()));
    }

    void mail_unread(shell::App, shell::Invoke& invoke, const Args& args)
    {
        // The result of set_badge_count is dropped, so the page gets null whether or not the badge
        // changed.
        VELNOR_ARG(count, args.u32("count"))
        (void)invoke.window.set_badge_count(badge_for(count));
        invoke.responder.resolve(nullptr);
    }

    void mail_notify(shell::App app, shell::Invoke& invoke, const Args& args)
    {
        // The arguments decode in this order and the first failure rejects the call, so a bad
        // title is the one reported even when body is bad too. threadId and sound may be absent or
        // null.
        VELNOR_ARG(title, args.string("title"))
        VELNOR_ARG(body, args.string("body"))
        VELNOR_ARG(thread_id, args.optional_string("threadId"))
        VELNOR_ARG(sound, args.optional_bool("sound"))
        answer_null(invoke, notify::mail_notify(app, invoke.window.label(), title, body, std::move(thread_id), sound));
    }

    void mail_memory(shell::App, shell::Invoke& invoke, const Args&)
    {
        invoke.responder.resolve(Json(memory::mail_memory()));
    }

    void mail_reload(shell::App, shell::Invoke& invoke, const Args&)
    {
        (void)invoke.window.reload();
        // The page is answered without the reload's outcome, which was discarded above.
        invoke.responder.resolve(nullptr);
    }

    void mail_reveal(shell::App app, shell::Invoke& invoke, const Args& args)
    {
        VELNOR_ARG(path, args.path("path"))
        downloads::mail_reveal(app, std::move(path), std::move(invoke.responder));
    }

    void sign_in_here(shell::App app, shell::Invoke& invoke, const Args&)
    {
        signin::sign_in_here(app);
        invoke.responder.resolve(nullptr);
    }

    void passkeys_here(shell::App, shell::Invoke& invoke, const Args&)
    {
        invoke.responder.resolve(Json(signin::passkeys_here()));
    }

    void sign_in_again(shell::App app, shell::Invoke& invoke, const Args&)
    {
        answer_null(invoke, signin::sign_in_again(app));
    }

    void mail_read_file(shell::App app, shell::Invoke& invoke, const Args& args)
    {
        VELNOR_ARG(token, args.string("token"))
        auto bytes = attach::read_file(app, token);
        // The file's bytes go back as a byte reply rather than as JSON.
        if (!bytes)
            invoke.responder.reject(Json(bytes.error().message));
        else
            invoke.responder.resolve_bytes(std::move(bytes).value());
    }

    void mail_take_files(shell::App app, shell::Invoke& invoke, const Args&)
    {
        invoke.responder.resolve(attach::take_files(app));
    }

    void sign_in_in_browser(shell::App app, shell::Invoke& invoke, const Args& args)
    {
        VELNOR_ARG(method, args.optional_string("method"))
        answer_null(invoke, signin::sign_in_in_browser(app, method));
    }

    // Answers a command body's value, or rejects the call with its error text.
    void answer(shell::Invoke& invoke, const Result<Json>& result)
    {
        if (result)
            invoke.responder.resolve(*result);
        else
            invoke.responder.reject(Json(result.error().message));
    }

    void mail_download_folder(shell::App app, shell::Invoke& invoke, const Args&)
    {
        invoke.responder.resolve(downloads::download_folder_answer(app));
    }

    void email_save_attachment(shell::App app, shell::Invoke& invoke, const Args& args)
    {
        VELNOR_ARG(index, args.u64("index"))
        answer(invoke, viewer::email_save_attachment(app, invoke.window, index));
    }

    void mail_ask_each_download(shell::App app, shell::Invoke& invoke, const Args&)
    {
        answer(invoke, downloads::ask_each_download(app));
    }

    void mail_choose_download_folder(shell::App app, shell::Invoke& invoke, const Args&)
    {
        answer(invoke, downloads::choose_download_folder(app, invoke.window.label()));
    }

#undef VELNOR_ARG

    // A synchronous body runs inside the page's call on the main thread, so it does only short
    // work of a bounded size. Bodies that wait for the user or another program, or read a held
    // file of up to 25 MB, run on the runtime; mail_reveal answers from the downloads lane,
    // where pages' paths are looked at (downloads::mail_reveal).
    struct Command {
        // Matched in full against the call's command name.
        std::string_view name;
        // When true, dispatch moves the call onto a spawned task instead of running the body
        // inline.
        bool asynchronous;
        Body body;
    };

    // Four entries run asynchronously: mail_memory, mail_read_file, email_save_attachment and
    // mail_choose_download_folder. dispatch takes the first matching name, so names must stay
    // unique. The count in the array type has to change together with the list.
    constexpr std::array<Command, 17> COMMANDS = { {
        { "page_log", false, page_log },
        { "email_view", false, email_view },
        { "mail_unread", false, mail_unread },
        { "mail_notify", false, mail_notify },
        { "mail_memory", true, mail_memory },
        { "mail_reload", false, mail_reload },
        { "mail_reveal", false, mail_reveal },
        { "sign_in_here", false, sign_in_here },
        { "passkeys_here", false, passkeys_here },
        { "sign_in_again", false, sign_in_again },
        { "mail_read_file", true, mail_read_file },
        { "mail_take_files", false, mail_take_files },
        { "sign_in_in_browser", false, sign_in_in_browser },
        { "mail_download_folder", false, mail_download_folder },
        { "email_save_attachment", true, email_save_attachment },
        { "mail_ask_each_download", false, mail_ask_each_download },
        { "mail_choose_download_folder", true, mail_choose_download_folder },
    } };

    void run(const Command& command, shell::App app, shell::Invoke& invoke)
    {
        // Args keeps a reference to invoke.body rather than a copy, so it is used only within this
        // call. For an asynchronous command, invoke is the task's own moved copy, which lives as
        // long as the task.
        const Args args(invoke.command, invoke.body);
        command.body(app, invoke, args);
    }

} // namespace

bool dispatch(shell::App app, shell::Invoke& invoke)
{
    const Command* found = nullptr;
    for (const auto& command : COMMANDS) {
        // The size test only skips names of a different length early; the full comparison decides.
        if (command.name.size() == invoke.command.size() && command.name == invoke.command) {
            found = &command;
            break;
        }
    }
    if (!found)
        return false;
    if (!found->asynchronous) {
        // A synchronous body answers before dispatch returns, inside the shell's call on the main
        // thread.
        run(*found, app, invoke);
        return true;
    }
    // The task owns the whole call, answers it, and is neither awaited nor tracked.
    auto call = std::make_shared<shell::Invoke>(std::move(invoke));
    app->spawn([found, app, call] { run(*found, app, *call); });
    return true;
}

} // namespace dispatcher
