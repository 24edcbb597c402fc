// The web context, the local-page scheme and the bridge: the trust boundary between pages and
// native commands.
//
// Threat: any page a window shows (the mail service, an outside sign-in page, a frame inside
// either, a `data:` document) can send requests to the bridge scheme. The bridge therefore
// trusts only what the engine sets and no script can: the Origin header of the calling frame
// and the web view the request came from. Each call is judged by that origin, the window's
// label and the permission table before anything runs; the URL of the top page plays no part.

#include "internal.hpp"
#include "page_api_js.hpp"

#include "shell/body.hpp"
#include "velnor/text.hpp"

namespace shell::gtk {

void trust_test_certificate(WebKitWebContext* context);

namespace {

    constexpr const char* BRIDGE_SCHEME = "velnor-ipc";

    // A body this small is read and decoded inside the scheme callback, in well under a
    // millisecond; a larger one (up to MAX_CALL_BODY) may take tens of milliseconds to decode, and
    // is read on and decoded off the main thread.
    constexpr std::size_t SMALL_BODY = 64 * 1024;
    // How much one read of a body asks for.
    constexpr std::size_t READ_CHUNK = 64 * 1024;

    GBytes* bytes_of(std::string text)
    {
        auto* owned = new std::string(std::move(text));
        return g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    }

    GBytes* bytes_of(Bytes bytes)
    {
        auto* owned = new Bytes(std::move(bytes));
        return g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, owned);
    }

    void respond(WebKitURISchemeRequest* request, int status, const char* type, GBytes* body)
    {
        const char* reason = reason_phrase(status);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
        WebKitURISchemeResponse* response
            = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
        webkit_uri_scheme_response_set_content_type(response, type);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // Every origin may read the answer: a refusal tells a caller nothing it could misuse,
        // and an allowed call's origin has already been judged.
        soup_message_headers_append(headers, "Content-Type", type);
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(body);
    }

    std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

    void respond_error(WebKitURISchemeRequest* request, int status, const std::string& message)
    {
        respond(request, status, "application/json", bytes_of(json_text(Json(message))));
    }

    void respond_answer(WebKitURISchemeRequest* request, Responder::Answer answer)
    {
        if (auto* value = std::get_if<Responder::Value>(&answer))
            respond(request, 200, "application/json", bytes_of(json_text(value->json)));
        else if (auto* raw = std::get_if<Responder::Raw>(&answer))
            respond(request, 200, "application/octet-stream", bytes_of(std::move(raw->bytes)));
        else
            respond(request, 400, "application/json", bytes_of(json_text(std::get<Responder::Failure>(answer).error)));
    }

    // Keeps the request alive until its one answer.
    struct PendingRequest {
        explicit PendingRequest(WebKitURISchemeRequest* r)
            : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r)))
        {
        }
        ~PendingRequest() { g_object_unref(request); }
        PendingRequest(const PendingRequest&) = delete;
        PendingRequest& operator=(const PendingRequest&) = delete;
        WebKitURISchemeRequest* request;
    };

    // A page call while its body is read and decoded. A body may be as large as MAX_CALL_BODY,
    // and reading and parsing that much inside the scheme callback would stall every window, so
    // a large one is finished off the main thread. The call holds the request, the calling view
    // (so that its address is not reused while the call waits) and the body's stream, and lets
    // go of them on the main thread, where WebKit's objects live.
    struct BodyCall {
        GtkBackend::Impl* impl = nullptr;
        WebKitURISchemeRequest* request = nullptr;
        WebKitWebView* view = nullptr;
        GInputStream* stream = nullptr; // none: the call has no body
        std::string body; // what has been read of it
        bool json = false;
        std::string origin;
        std::string command;
        Result<Body> decoded = Error { "the call was not read" };

        BodyCall(GtkBackend::Impl* i, WebKitURISchemeRequest* r, WebKitWebView* v)
            : impl(i)
            , request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r)))
            , view(WEBKIT_WEB_VIEW(g_object_ref(v)))
        {
        }
        BodyCall(const BodyCall&) = delete;
        BodyCall& operator=(const BodyCall&) = delete;
        ~BodyCall()
        {
            // Off the main thread only when the event loop has ended and the process with it.
            if (!impl->self.on_main_thread())
                return;
            if (stream)
                g_object_unref(stream);
            g_object_unref(view);
            g_object_unref(request);
        }
    };

    enum class Read { Ended, Stopped };

    // Reads on into `body` until the stream ends or `body` holds more than `stop_after` bytes;
    // a body past MAX_CALL_BODY is refused. Any thread, but one at a time for a stream.
    Result<Read> read_on(GInputStream* stream, std::string& body, std::size_t stop_after)
    {
        for (;;) {
            const std::size_t at = body.size();
            body.resize(at + READ_CHUNK);
            GError* error = nullptr;
            const gssize got = g_input_stream_read(stream, body.data() + at, READ_CHUNK, nullptr, &error);
            body.resize(at + static_cast<std::size_t>(std::max<gssize>(got, 0)));
            if (got < 0) {
                g_clear_error(&error);
                return Error { "unreadable body", velnor::ErrorKind::Invalid };
            }
            if (got == 0)
                return Read::Ended;
            if (body.size() > MAX_CALL_BODY)
                return Error { "the call's body is too large", velnor::ErrorKind::TooLarge };
            if (body.size() > stop_after)
                return Read::Stopped;
        }
    }

    void deliver_call(const std::shared_ptr<BodyCall>& call)
    {
        // The window may have closed while its call's body was read.
        NativeWindow* native = call->impl->find(call->view);
        if (!native) {
            respond_error(call->request, 400, "the call came from no window of the application");
            return;
        }
        if (!call->decoded) {
            respond_error(call->request, call_status(call->decoded.error()), call->decoded.error().message);
            return;
        }
        auto pending = std::make_shared<PendingRequest>(call->request);
        std::weak_ptr<Backend> weak = call->impl->self.shared_from_this();
        Responder responder([pending, weak](Responder::Answer answer) {
            auto backend = weak.lock();
            if (!backend)
                return;
            auto* gtk = static_cast<GtkBackend*>(backend.get());
            if (gtk->on_main_thread()) {
                respond_answer(pending->request, std::move(answer));
                return;
            }
            (void)gtk->run_on_main([pending, answer = std::move(answer)]() mutable {
                respond_answer(pending->request, std::move(answer));
            });
        });
        call->impl->self.handle_page_call(Backend::PageCall { native->label, std::move(call->origin),
            std::move(call->command), std::move(call->decoded).value(), std::move(responder) });
    }

    // Hands a call whose body is known to the main thread; the last reference to it goes there.
    void hand_back(std::shared_ptr<BodyCall> call)
    {
        GtkBackend& backend = call->impl->self;
        (void)backend.run_on_main([call = std::move(call)] {
            bool answered = false;
            guarded("bridge", [&] {
                deliver_call(call);
                answered = true;
            });
            if (!answered)
                respond_error(call->request, 500, "the call failed");
        });
    }

    void decode(BodyCall& call)
    {
        try {
            call.decoded = decode_call_body(call.body, call.json);
        } catch (const std::exception&) {
            call.decoded = Error { "the call failed" };
        }
        call.body = std::string();
    }

    // Whether reading the stream only copies memory: its parts are all in memory (a part that is
    // a file makes it not pollable), so a bounded read of it may run on the main thread.
    bool in_memory(GInputStream* stream)
    {
        return G_IS_POLLABLE_INPUT_STREAM(stream) && g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream));
    }

    // Reads the call's body and decodes it, then hands the call to the application. A small body
    // in memory is done here; anything more goes on its window's lane, where the window's large
    // calls are read and decoded in the order they came, and comes back to the main thread.
    void take_body(NativeWindow* native, std::shared_ptr<BodyCall> call)
    {
        if (!call->stream || in_memory(call->stream)) {
            auto read = call->stream ? read_on(call->stream, call->body, SMALL_BODY) : Result<Read>(Read::Ended);
            if (!read) {
                respond_error(call->request, call_status(read.error()), read.error().message);
                return;
            }
            if (*read == Read::Ended) {
                decode(*call);
                deliver_call(call);
                return;
            }
        }
        WebKitURISchemeRequest* request = call->request;
        const bool queued = native->calls.push([call = std::move(call)]() mutable {
            try {
                auto read = read_on(call->stream, call->body, MAX_CALL_BODY);
                if (!read)
                    call->decoded = read.error();
                else
                    decode(*call);
            } catch (const std::exception&) {
                call->decoded = Error { "the call failed" };
            }
            hand_back(std::move(call));
        });
        if (!queued)
            respond_error(request, 500, "the call could not be taken");
    }

    void serve_bridge(WebKitURISchemeRequest* request, GtkBackend::Impl* impl)
    {
        const std::string method = webkit_uri_scheme_request_get_http_method(request)
            ? webkit_uri_scheme_request_get_http_method(request)
            : "GET";
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
        const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;

        if (method == "OPTIONS") {
            // The CORS preflight of a JSON call: it runs nothing, so any origin may ask.
            GInputStream* empty = g_memory_input_stream_new();
            WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
            webkit_uri_scheme_response_set_status(response, 204, reason_phrase(204));
            SoupMessageHeaders* allow = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(allow, "Access-Control-Allow-Origin", "*");
            soup_message_headers_append(allow, "Access-Control-Allow-Methods", "POST");
            soup_message_headers_append(allow, "Access-Control-Allow-Headers", "Content-Type");
            soup_message_headers_append(allow, "Access-Control-Max-Age", "600");
            webkit_uri_scheme_response_set_http_headers(response, allow);
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(empty);
            return;
        }
        auto command = support::bridge_command(webkit_uri_scheme_request_get_uri(request));
        if (!command) {
            respond_error(request, 404, "not a command address");
            return;
        }
        if (method != "POST") {
            respond_error(request, 405, "page calls must be POST requests");
            return;
        }
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        NativeWindow* native = view ? impl->find(view) : nullptr;
        if (!native) {
            respond_error(request, 400, "the call came from no window of the application");
            return;
        }
        const std::string origin = origin_header ? origin_header : "";
        // Everything the permission table asks is known before the body: the command from the
        // address, the window, and the calling frame's origin (none, or the opaque origin of a
        // sandboxed or data: frame, is refused whatever the table grants). A refused caller never
        // has a byte of its body read or parsed.
        const PermissionTable& permissions = impl->self.context().permissions;
        if (!impl->self.call_allowed(*command, native->label, origin)) {
            respond_error(request, 403, permissions.refusal(*command));
            return;
        }
        auto call = std::make_shared<BodyCall>(impl, request, view);
        call->stream = webkit_uri_scheme_request_get_http_body(request);
        const char* type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
        call->json = type && g_str_has_prefix(type, "application/json");
        call->origin = origin;
        call->command = std::move(*command);
        take_body(native, std::move(call));
    }

    void serve_local(WebKitURISchemeRequest* request, GtkBackend::Impl* impl)
    {
        GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
        const bool local_host = uri && g_uri_get_host(uri) && g_str_equal(g_uri_get_host(uri), LOCAL_HOST);
        if (uri)
            g_uri_unref(uri);
        const Context& context = impl->self.context();
        std::optional<Asset> asset;
        if (local_host && context.assets) {
            const char* path = webkit_uri_scheme_request_get_path(request);
            asset = context.assets(path ? path : "/");
        }
        if (!asset) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such local page");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        const std::string mime = asset->mime.empty() ? "application/octet-stream" : asset->mime;
        GBytes* bytes = bytes_of(std::move(asset->bytes));
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response
            = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    void bridge_cb(WebKitURISchemeRequest* request, gpointer data)
    {
        auto* impl = static_cast<GtkBackend::Impl*>(data);
        bool answered = false;
        guarded("bridge", [&] {
            serve_bridge(request, impl);
            answered = true;
        });
        if (!answered)
            respond_error(request, 500, "the call failed");
    }

    void local_cb(WebKitURISchemeRequest* request, gpointer data)
    {
        auto* impl = static_cast<GtkBackend::Impl*>(data);
        bool answered = false;
        guarded("local page", [&] {
            serve_local(request, impl);
            answered = true;
        });
        if (!answered) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the local page failed");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
        }
    }

    std::string folder_text(const Result<std::filesystem::path>& folder, const char* leaf)
    {
        return folder.ok() ? (*folder / leaf).string() : std::string();
    }

} // namespace

void GtkBackend::Impl::register_schemes()
{
    const std::string data = folder_text(data_dir(), "webkit");
    const std::string cache = folder_text(cache_dir(), "webkit");
    WebKitWebsiteDataManager* manager
        = webkit_website_data_manager_new("base-data-directory", data.empty() ? nullptr : data.c_str(),
            "base-cache-directory", cache.empty() ? nullptr : cache.c_str(), nullptr);
    web_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    if (!data.empty()) {
        // Sign-in sessions of the mail service outlive a restart.
        const std::string cookies = data + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(web_context),
            cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }

    const char* no_sandbox = g_getenv("VELNOR_NO_WEB_SANDBOX");
    webkit_web_context_set_sandbox_enabled(web_context, !(no_sandbox && g_str_equal(no_sandbox, "1")));

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Local pages: secure contexts that pages of other schemes can neither show nor frame.
    webkit_security_manager_register_uri_scheme_as_secure(security, LOCAL_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, LOCAL_SCHEME);
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, LOCAL_SCHEME);
    // The bridge: reachable by fetch from https pages without a mixed-content block.
    webkit_security_manager_register_uri_scheme_as_secure(security, BRIDGE_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, BRIDGE_SCHEME);

    webkit_web_context_register_uri_scheme(web_context, LOCAL_SCHEME, local_cb, this, nullptr);
    webkit_web_context_register_uri_scheme(web_context, BRIDGE_SCHEME, bridge_cb, this, nullptr);
    connect_downloads(this, web_context);
    trust_test_certificate(web_context);
}

void GtkBackend::Impl::add_page_scripts(WebKitUserContentManager* manager, const WindowConfig& config)
{
    auto add = [manager](const char* source) {
        WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    };
    add(PAGE_API_JS);
    for (const auto& source : config.init_scripts)
        add(velnor::utf8_lossy(source).c_str());
}

void GtkBackend::Impl::deliver_event(NativeWindow* native, const std::string& event, const Json& payload)
{
    // The event and its payload travel as string arguments of the function call, never as
    // script text; the page parses the payload as JSON.
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(velnor::utf8_lossy(event).c_str()));
    g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(json_text(payload).c_str()));
    compat::call_function(native->view,
        "const deliver = window.__velnorDeliver; if (typeof deliver === 'function') deliver(event, payload);",
        g_variant_builder_end(&arguments));
}

} // namespace shell::gtk
