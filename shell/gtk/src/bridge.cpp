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

    std::optional<std::string> read_body(WebKitURISchemeRequest* request, bool& too_large)
    {
        too_large = false;
        GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
        if (!stream)
            return std::string();
        std::string body;
        char buffer[64 * 1024];
        for (;;) {
            GError* error = nullptr;
            const gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error);
            if (got < 0) {
                g_clear_error(&error);
                g_object_unref(stream);
                return std::nullopt;
            }
            if (got == 0)
                break;
            if (body.size() + static_cast<std::size_t>(got) > MAX_CALL_BODY) {
                too_large = true;
                g_object_unref(stream);
                return std::nullopt;
            }
            body.append(buffer, static_cast<std::size_t>(got));
        }
        g_object_unref(stream);
        return body;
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
        bool too_large = false;
        auto raw = read_body(request, too_large);
        if (!raw) {
            respond_error(
                request, too_large ? 413 : 400, too_large ? "the call's body is too large" : "unreadable body");
            return;
        }
        const char* type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
        auto decoded = decode_call_body(*raw, type && g_str_has_prefix(type, "application/json"));
        raw.reset();
        if (auto* error = std::get_if<BodyError>(&decoded)) {
            respond_error(request, error->status, error->message);
            return;
        }
        Body body = std::move(std::get<Body>(decoded));

        auto pending = std::make_shared<PendingRequest>(request);
        std::weak_ptr<Backend> weak = impl->self.shared_from_this();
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
        impl->self.handle_page_call(
            Backend::PageCall { native->label, origin, std::move(*command), std::move(body), std::move(responder) });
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
