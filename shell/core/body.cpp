/*
 * Decodes a call's body into raw bytes or a JSON value within a size and nesting bound, and maps
 * the resulting errors to an HTTP status and reason phrase. Builder receives the parser's SAX
 * events: each value goes through place, which sets root or adds it to the innermost open
 * container. start events also push the new container on a stack of open containers, and end
 * events pop it. Each open object keeps its own hash index of keys, so a repeated key replaces the
 * value at its first position. After the parse, decode_call_body reads only too_deep and root.
 */
#include "shell/body.hpp"

#include <unordered_map>

namespace shell {

namespace {

    using Members = Json::object_t::Container;

    // Builds the value from the parser's events. nlohmann's own builder inserts every key into
    // the ordered object by a linear search for an equal key, which makes an object of n keys
    // cost n² comparisons; here each open object keeps a hash index of its keys instead.
    class Builder {
    public:
        // Receives the whole top-level value; decode_call_body moves it out only after a parse
        // that succeeded.
        Json root;
        // Set only by open when one more level would pass MAX_CALL_DEPTH; open then returns false,
        // which stops the parse, so decode_call_body checks this first to tell depth from syntax.
        bool too_deep = false;

        bool null() { return put(Json(nullptr)); }
        bool boolean(bool value) { return put(Json(value)); }
        bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
        bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
        // The number's source text is ignored, so only the parsed double is kept.
        bool number_float(Json::number_float_t value, const std::string&) { return put(Json(value)); }
        bool string(std::string& value) { return put(Json(std::move(value))); }
        bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

        bool start_object(std::size_t) { return open(Json::object()); }
        bool start_array(std::size_t) { return open(Json::array()); }
        bool end_object() { return close(); }
        bool end_array() { return close(); }

        // The name waits here until the next value is placed into the current object; a new key is
        // moved into the member list, while a repeated key is only looked up.
        bool key(std::string& name)
        {
            m_key = std::move(name);
            return true;
        }

        // Returning false ends sax_parse with false, which decode_call_body reports as invalid
        // JSON.
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    private:
        // One entry per container that has started and not yet ended, innermost last; value points
        // into the tree under root.
        struct Open {
            Json* value;
            std::unordered_map<std::string, std::size_t> keys; // objects only: key -> place
        };
        std::vector<Open> m_stack;
        std::string m_key;

        // Stores value where the parser currently is and returns its address, so open can push it.
        // Example for {"a":1,"b":2,"a":{"x":3}}: a maps to 0 and b to 1, and the second a finds
        // index 0 and replaces that value, giving {"a":{"x":3},"b":2}.
        Json* place(Json value)
        {
            if (m_stack.empty()) {
                root = std::move(value);
                return &root;
            }
            Open& parent = m_stack.back();
            if (parent.value->is_array()) {
                auto& items = parent.value->get_ref<Json::array_t&>();
                items.push_back(std::move(value));
                return &items.back();
            }
            // Views the object as its underlying container of key/value pairs, so members are
            // appended and indexed directly rather than through the object's own key search.
            auto& members = static_cast<Members&>(parent.value->get_ref<Json::object_t&>());
            // The index of a new key is the member count before it is appended; try_emplace leaves
            // an existing key's first index untouched.
            auto [found, fresh] = parent.keys.try_emplace(m_key, members.size());
            if (!fresh) {
                members[found->second].second = std::move(value);
                return &members[found->second].second;
            }
            members.emplace_back(std::move(m_key), std::move(value));
            return &members.back().second;
        }

        bool put(Json value)
        {
            place(std::move(value));
            return true;
        }

        bool open(Json container)
        {
            // The stack holds exactly the open containers, so with MAX_CALL_DEPTH already open the
            // next one is refused; arrays and objects count alike, and exactly MAX_CALL_DEPTH
            // levels are accepted.
            if (m_stack.size() >= MAX_CALL_DEPTH) {
                too_deep = true;
                return false;
            }
            // A container is complete only when it closes; until then its parent does not grow,
            // so the pointers on the stack stay valid.
            Json* placed = place(std::move(container));
            m_stack.push_back(Open { placed, {} });
            return true;
        }

        bool close()
        {
            // The closed container already sits in its parent, so only the stack shrinks here.
            m_stack.pop_back();
            return true;
        }
    };

} // namespace

// The size check comes first, so raw and JSON bodies share the same bound. A non-JSON body is
// copied as bytes. A zero-length JSON body becomes the empty object, but whitespace alone still
// goes to the parser.
Result<Body> decode_call_body(std::string_view bytes, bool json)
{
    if (bytes.size() > MAX_CALL_BODY)
        return Error { "the call's body is too large", velnor::ErrorKind::TooLarge };
    if (!json)
        return Body(Bytes(bytes.begin(), bytes.end()));
    if (bytes.empty())
        return Body(Json::object());
    Builder builder;
    bool parsed = false;
    try {
        parsed = Json::sax_parse(bytes.begin(), bytes.end(), &builder);
    } catch (const std::exception&) {
        parsed = false;
    }
    // Checked before parsed, because a depth refusal also leaves parsed false.
    if (builder.too_deep)
        return Error { "the call's body is nested too deeply", velnor::ErrorKind::Invalid };
    if (!parsed)
        return Error { "the call's body is not valid JSON", velnor::ErrorKind::Invalid };
    return Body(std::move(builder.root));
}

// TooLarge gives 413 and Invalid gives 400; every other kind gives 500.
int call_status(const Error& error)
{
    switch (error.kind) {
    case velnor::ErrorKind::TooLarge:
        return 413;
    case velnor::ErrorKind::Invalid:
        return 400;
    default:
        return 500;
    }
}

// Unlisted codes fall back by class: 502 gives Internal Server Error, 418 gives Bad Request, and
// anything below 400, such as 201 or 302, gives OK.
const char* reason_phrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Content Too Large";
    case 500:
        return "Internal Server Error";
    default:
        return status >= 500 ? "Internal Server Error" : status >= 400 ? "Bad Request" : "OK";
    }
}

} // namespace shell
