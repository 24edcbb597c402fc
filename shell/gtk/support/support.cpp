/*
 * Helpers for the GTK shell that take plain input and return a value, an Error or nullopt, with no
 * shared state: reading and writing saved window geometry as JSON, a length-prefixed hand-over
 * message between instances, the socket and lock paths for single-instance use, translating
 * accelerator text into GTK's form, the application folder, the command name in a bridge URI, and
 * notification text. Every reader bounds its input size before parsing, and for the window-state
 * file it drops bad entries one by one rather than failing the whole read.
 */
#include "support.hpp"

#include "velnor/percent.hpp"
#include "velnor/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace shell::gtk::support {

using Json = nlohmann::ordered_json;

// ---- window state ------------------------------------------------------------------------

namespace {

    // Window sizes and positions beyond this are damage, not geometry.
    constexpr int MAX_COORDINATE = 1 << 16;

    // Returns nullopt when the key is missing, holds a non-integer (a float such as 800.0 or a
    // string fails too), or lies outside [low, high]; the range is checked on the 64-bit value
    // before narrowing, so a width of 70000 is rejected rather than truncated.
    std::optional<int> int_member(const Json& object, const char* key, int low, int high)
    {
        auto found = object.find(key);
        if (found == object.end() || !found->is_number_integer())
            return std::nullopt;
        const auto value = found->get<std::int64_t>();
        if (value < low || value > high)
            return std::nullopt;
        return static_cast<int>(value);
    }

    // Only a real JSON boolean counts: 0, 1 or "true" give nullopt.
    std::optional<bool> bool_member(const Json& object, const char* key)
    {
        auto found = object.find(key);
        if (found == object.end() || !found->is_boolean())
            return std::nullopt;
        return found->get<bool>();
    }

} // namespace

// Parsing with exceptions off yields a discarded value instead of throwing. Only an oversized file
// or a top level that is not an object fails the whole read; an entry that is not an object, or
// lacks any of the eight fields in range, is skipped and the rest are kept. For example {"main":
// {..., "maximized": 1}} leaves "main" out.
Result<WindowStates> parse_window_states(std::string_view text)
{
    if (text.size() > MAX_WINDOW_STATE_FILE)
        return Error { "the window-state file is too large" };
    Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return Error { "the window-state file is not a JSON object" };
    WindowStates states;
    for (const auto& [label, entry] : document.items()) {
        if (!entry.is_object())
            continue;
        auto width = int_member(entry, "width", 1, MAX_COORDINATE);
        auto height = int_member(entry, "height", 1, MAX_COORDINATE);
        auto x = int_member(entry, "x", -MAX_COORDINATE, MAX_COORDINATE);
        auto y = int_member(entry, "y", -MAX_COORDINATE, MAX_COORDINATE);
        auto maximized = bool_member(entry, "maximized");
        auto visible = bool_member(entry, "visible");
        auto decorated = bool_member(entry, "decorated");
        auto fullscreen = bool_member(entry, "fullscreen");
        if (!width || !height || !x || !y || !maximized || !visible || !decorated || !fullscreen)
            continue;
        states[label] = WindowGeometry { *width, *height, *x, *y, *maximized, *visible, *decorated, *fullscreen };
    }
    return states;
}

std::string write_window_states(const WindowStates& states)
{
    Json document = Json::object();
    for (const auto& [label, geometry] : states) {
        document[label] = Json { { "width", geometry.width }, { "height", geometry.height }, { "x", geometry.x },
            { "y", geometry.y }, { "maximized", geometry.maximized }, { "visible", geometry.visible },
            { "decorated", geometry.decorated }, { "fullscreen", geometry.fullscreen } };
    }
    // Indented by two spaces, non-ASCII kept as UTF-8, and invalid UTF-8 in a label replaced
    // rather than thrown on; the output ends with a newline.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// ---- single instance ------------------------------------------------------------------------

namespace {

    // The length is given explicitly so that the trailing newline is counted.
    constexpr std::string_view HANDOFF_MAGIC { "VELNOR-HANDOFF-1\n", 17 };

    // Appends the value as four big-endian bytes: 258 becomes 00 00 01 02.
    void put_u32(std::string& out, std::uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((value >> shift) & 0xff));
    }

    struct Reader {
        std::string_view bytes;
        std::size_t offset = 0;

        std::optional<std::uint32_t> u32()
        {
            // Comparing the bytes left, instead of offset + 4 against the size, cannot overflow,
            // because offset never passes the size.
            if (bytes.size() - offset < 4)
                return std::nullopt;
            std::uint32_t value = 0;
            for (int i = 0; i < 4; ++i)
                value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
            offset += 4;
            return value;
        }

        std::optional<std::string> text()
        {
            // A four-byte length, then that many bytes; a declared length longer than what remains
            // fails.
            auto length = u32();
            if (!length || bytes.size() - offset < *length)
                return std::nullopt;
            std::string value(bytes.substr(offset, *length));
            offset += *length;
            return value;
        }
    };

} // namespace

// Layout: magic, argument count, each argument as length and bytes, then the working directory as
// length and bytes; decode_handoff reads exactly this order.
std::string encode_handoff(const Handoff& handoff)
{
    std::string out(HANDOFF_MAGIC);
    put_u32(out, static_cast<std::uint32_t>(handoff.args.size()));
    for (const auto& arg : handoff.args) {
        put_u32(out, static_cast<std::uint32_t>(arg.size()));
        out += arg;
    }
    put_u32(out, static_cast<std::uint32_t>(handoff.working_directory.size()));
    out += handoff.working_directory;
    return out;
}

Result<Handoff> decode_handoff(std::string_view bytes)
{
    // The argument count is capped before the loop, so a forged count cannot drive unbounded
    // reading. The whole input must be consumed: magic, 00000001, 00000002 "-v", 00000000 decodes
    // to args {"-v"} with an empty directory, and one more byte after that is an error.
    if (bytes.size() > MAX_HANDOFF_BYTES)
        return Error { "the hand-over message is too large" };
    if (bytes.substr(0, HANDOFF_MAGIC.size()) != HANDOFF_MAGIC)
        return Error { "not a hand-over message" };
    Reader reader { bytes, HANDOFF_MAGIC.size() };
    auto count = reader.u32();
    if (!count || *count > MAX_HANDOFF_ARGS)
        return Error { "bad argument count in the hand-over message" };
    Handoff handoff;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto arg = reader.text();
        if (!arg)
            return Error { "truncated hand-over message" };
        handoff.args.push_back(std::move(*arg));
    }
    auto cwd = reader.text();
    if (!cwd)
        return Error { "truncated hand-over message" };
    if (reader.offset != bytes.size())
        return Error { "trailing bytes after the hand-over message" };
    handoff.working_directory = std::move(*cwd);
    return handoff;
}

namespace {

    // A name used as a single path component: not empty, not "." or "..", at most 200 bytes, and
    // without '/' or NUL, so it cannot leave its folder.
    bool plain_file_name(std::string_view name)
    {
        if (name.empty() || name == "." || name == ".." || name.size() > 200)
            return false;
        return std::none_of(name.begin(), name.end(), [](char c) { return c == '/' || c == '\0'; });
    }

} // namespace

// With no runtime folder the place falls back to a per-user folder under the temporary one and is
// marked private: uid 1000 with /tmp gives /tmp/velnor-1000/<identifier>.sock and .lock.
Result<SocketPlace> socket_place(std::string_view identifier, const std::optional<std::filesystem::path>& runtime_dir,
    const std::filesystem::path& temporary, unsigned uid)
{
    if (!plain_file_name(identifier))
        return Error { "the application identifier cannot name a socket" };
    SocketPlace place;
    if (runtime_dir) {
        place.folder = *runtime_dir;
    } else {
        place.folder = temporary / ("velnor-" + std::to_string(uid));
        place.private_folder = true;
    }
    place.socket = place.folder / (std::string(identifier) + ".sock");
    place.lock = place.folder / (std::string(identifier) + ".lock");
    // sockaddr_un holds 108 bytes with the terminator.
    if (place.socket.native().size() >= 108)
        return Error { "the single-instance socket path is too long" };
    return place;
}

// Only a peer running as the same user is accepted.
bool peer_allowed(unsigned peer_uid, unsigned own_uid) { return peer_uid == own_uid; }

// ---- accelerators ---------------------------------------------------------------------------

namespace {

    std::string lower(std::string_view text)
    {
        std::string out(text);
        // Each char goes through unsigned char, because std::tolower on a negative char is
        // undefined.
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
        return out;
    }

    // One character: a letter or digit is lowercased and punctuation maps to its GTK name. Longer
    // text is matched without regard to case: "f" with one or two digits gives F1 to F24 ("F25"
    // and "Fn" fail without trying the named keys), and anything else must be in the named table.
    std::optional<std::string> gtk_key_name(std::string_view key)
    {
        if (key.size() == 1) {
            const unsigned char c = static_cast<unsigned char>(key[0]);
            if (std::isalnum(c))
                return std::string(1, static_cast<char>(std::tolower(c)));
            static const std::pair<char, const char*> punctuation[] = { { ',', "comma" }, { '.', "period" },
                { '/', "slash" }, { ';', "semicolon" }, { '\'', "apostrophe" }, { '[', "bracketleft" },
                { ']', "bracketright" }, { '\\', "backslash" }, { '-', "minus" }, { '=', "equal" }, { '`', "grave" } };
            for (const auto& [character, name] : punctuation) {
                if (key[0] == character)
                    return std::string(name);
            }
            return std::nullopt;
        }
        const std::string name = lower(key);
        if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
            const std::string digits = name.substr(1);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                const int number = std::stoi(digits);
                if (number >= 1 && number <= 24)
                    return "F" + digits;
            }
            return std::nullopt;
        }
        static const std::pair<const char*, const char*> named[] = { { "plus", "plus" }, { "space", "space" },
            { "tab", "Tab" }, { "enter", "Return" }, { "return", "Return" }, { "escape", "Escape" },
            { "esc", "Escape" }, { "backspace", "BackSpace" }, { "delete", "Delete" }, { "home", "Home" },
            { "end", "End" }, { "pageup", "Page_Up" }, { "pagedown", "Page_Down" }, { "up", "Up" }, { "down", "Down" },
            { "left", "Left" }, { "right", "Right" } };
        for (const auto& [text, gtk] : named) {
            if (name == text)
                return std::string(gtk);
        }
        return std::nullopt;
    }

} // namespace

// The key follows the last '+' and modifiers come before it in any order and case, repeats
// allowed; the output always orders them Control, Shift, Alt, Super. "CmdOrCtrl+Shift+S" gives
// "<Control><Shift>s", "Ctrl++" gives "<Control>plus", and "+N" or an unknown modifier gives
// nullopt.
std::optional<Accelerator> parse_accelerator(std::string_view text)
{
    if (text.empty() || text.size() > 64)
        return std::nullopt;
    bool control = false, shift = false, alt = false, super = false;
    // The key comes last; "Ctrl++" names the plus key itself.
    std::string_view modifiers, key_text;
    if (text.size() >= 2 && text.substr(text.size() - 2) == "++") {
        modifiers = text.substr(0, text.size() - 2);
        key_text = "plus";
    } else if (auto cut = text.rfind('+'); cut != std::string_view::npos) {
        modifiers = text.substr(0, cut);
        key_text = text.substr(cut + 1);
        if (modifiers.empty())
            return std::nullopt;
    } else {
        key_text = text;
    }
    while (!modifiers.empty()) {
        const auto cut = modifiers.find('+');
        const std::string name = lower(modifiers.substr(0, cut));
        modifiers = cut == std::string_view::npos ? std::string_view {} : modifiers.substr(cut + 1);
        if (name == "cmdorctrl" || name == "commandorcontrol" || name == "ctrl" || name == "control" || name == "cmd"
            || name == "command")
            control = true;
        else if (name == "shift")
            shift = true;
        else if (name == "alt" || name == "option")
            alt = true;
        else if (name == "super" || name == "meta")
            super = true;
        else
            return std::nullopt;
        // Tracing "Ctrl++N": the key is "N" and the modifiers are "Ctrl+"; after "ctrl" a '+' was
        // found but nothing follows it, so the text is rejected.
        if (cut != std::string_view::npos && modifiers.empty())
            return std::nullopt; // "Ctrl++N" style damage
    }
    std::optional<std::string> key = gtk_key_name(key_text);
    if (!key)
        return std::nullopt;
    Accelerator accelerator;
    if (control)
        accelerator.gtk += "<Control>";
    if (shift)
        accelerator.gtk += "<Shift>";
    if (alt)
        accelerator.gtk += "<Alt>";
    if (super)
        accelerator.gtk += "<Super>";
    accelerator.gtk += *key;
    // The webview's own editing shortcuts; an accelerator would reach the window first and
    // take them from text fields.
    static const char* const editing_keys[] = { "c", "v", "x", "a", "z", "y" };
    // Shift does not exclude a shortcut, so Ctrl+Shift+Z is flagged as editing too, while
    // Ctrl+Alt+C is not.
    if (control && !alt && !super) {
        for (const char* editing : editing_keys) {
            if (*key == editing)
                accelerator.editing = true;
        }
    }
    return accelerator;
}

// ---- folders ----------------------------------------------------------------------------------

Result<std::filesystem::path> app_folder(const std::optional<std::filesystem::path>& base, std::string_view identifier)
{
    // Fails when there is no base folder, or when the identifier is not a single plain path
    // component.
    if (!base)
        return Error { "no home folder" };
    if (!plain_file_name(identifier))
        return Error { "the application identifier cannot name a folder" };
    return *base / identifier;
}

// ---- bridge -----------------------------------------------------------------------------------

std::optional<std::string> bridge_command(std::string_view uri)
{
    constexpr std::string_view prefix = "velnor-ipc://localhost/";
    if (uri.size() <= prefix.size() || uri.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    std::string_view path = uri.substr(prefix.size());
    // A query or fragment is not part of the name.
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
        path = path.substr(0, cut);
    if (path.empty() || path.size() > 256)
        return std::nullopt;
    auto name = velnor::percent_decode_strict(path);
    if (!name || name->empty() || !velnor::is_valid_utf8(*name))
        return std::nullopt;
    if (std::any_of(name->begin(), name->end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return std::nullopt;
    return name;
}

// ---- notifications --------------------------------------------------------------------------

std::string notice_text(std::string_view text, bool markup)
{
    // Made valid UTF-8 first, so the byte-wise loop is sound: '&', '<', '>' and NUL never occur
    // inside a multi-byte sequence. NUL becomes U+FFFD, and with markup only those three
    // characters are escaped; quotes pass unchanged.
    const std::string valid = velnor::utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (const char c : valid) {
        if (c == '\0')
            out += "\xEF\xBF\xBD";
        else if (markup && c == '&')
            out += "&amp;";
        else if (markup && c == '<')
            out += "&lt;";
        else if (markup && c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

} // namespace shell::gtk::support
