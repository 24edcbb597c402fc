/*
 * Downloads one HTTPS resource into memory with libcurl, limited to https for every hop, a
 * verified certificate and a byte cap. get() checks the scheme, fills a Transfer that write_cb
 * appends each chunk to, and runs a single blocking curl_easy_perform. write_cb stops the transfer
 * on a non-2xx status or when the body would pass the limit, and records which case it was. get()
 * then turns the curl code and status into one error text, with describe() supplying it for
 * transport failures.
 */
#include "fetch.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace shell::fetch {

namespace {

    // Used as CURLOPT_MAXREDIRS; one more redirect makes curl fail with CURLE_TOO_MANY_REDIRECTS.
    constexpr long MAX_REDIRECTS = 5;

    void global_init()
    {
        // call_once runs the libcurl global setup exactly once, even when several threads reach
        // get() at the same moment.
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    // Shared by get() and write_cb for one transfer; request points to the caller's Request, which
    // outlives the blocking perform call.
    struct Transfer {
        const Request* request = nullptr;
        CURL* handle = nullptr;
        Bytes body;
        bool over_limit = false;
        // Set to the HTTP status when a body chunk arrives under a non-2xx status, so get() can
        // report the status rather than curl's write error.
        long refused_status = 0;
        // Keeps the announced length from being reserved more than once per transfer.
        bool reserved = false;
    };

    std::optional<std::uint64_t> announced_length(CURL* handle)
    {
        // curl reports -1 when the server announced no length, which is mapped to nullopt.
        curl_off_t length = -1;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
            return std::nullopt;
        return static_cast<std::uint64_t>(length);
    }

    std::size_t write_cb(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto& transfer = *static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        long status = 0;
        curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
        // An error page is no update, and its bytes are not counted as progress.
        if (status < 200 || status > 299) {
            transfer.refused_status = status;
            return 0;
        }
        const auto total = announced_length(transfer.handle);
        // The limit counts bytes already kept plus this chunk: with max_bytes 1000, 900 kept and a
        // 200-byte chunk, the transfer stops and the 900 bytes are never returned.
        if (transfer.body.size() + length > transfer.request->max_bytes) {
            transfer.over_limit = true;
            return 0; // anything but `length` aborts the transfer
        }
        // The announced length is reserved only once and only when it fits the limit, so a hostile
        // header cannot make the process allocate past max_bytes.
        if (!transfer.reserved && total && *total <= transfer.request->max_bytes) {
            transfer.body.reserve(static_cast<std::size_t>(*total));
            transfer.reserved = true;
        }
        transfer.body.insert(transfer.body.end(), data, data + length);
        if (transfer.request->on_chunk)
            transfer.request->on_chunk(length, total);
        return length;
    }

    std::string describe(CURLcode code, const char* detail, const Transfer& transfer)
    {
        switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "a redirect left https";
        case CURLE_FILESIZE_EXCEEDED:
            return "the answer is larger than " + std::to_string(transfer.request->max_bytes) + " bytes";
        case CURLE_WRITE_ERROR:
            // A write error not caused by the size limit falls through to curl's own text.
            if (transfer.over_limit)
                return "the answer is larger than " + std::to_string(transfer.request->max_bytes) + " bytes";
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
            // The error buffer is empty when curl wrote nothing, giving a text that ends after the
            // colon.
            return std::string("the server's certificate is not trusted: ") + (*detail ? detail : "");
        case CURLE_OPERATION_TIMEDOUT:
            return "the server did not answer in time";
        case CURLE_PARTIAL_FILE:
            return "the answer ended early";
        case CURLE_TOO_MANY_REDIRECTS:
            return "too many redirects";
        default:
            break;
        }
        std::string text = curl_easy_strerror(code);
        if (*detail)
            text += std::string(": ") + detail;
        return text;
    }

} // namespace

bool is_https(std::string_view url)
{
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i])
            return false;
    }
    return true;
}

Result<Bytes> get(const Request& request)
{
    // curl would refuse it too, but with a text about its own build rather than about the URL.
    if (!is_https(request.url))
        return Error { "not an https address: " + request.url };
    global_init();
    // The handle is freed by curl_easy_cleanup on every return path.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle)
        return Error { "the transfer could not be set up" };
    CURL* h = handle.get();
    Transfer transfer;
    transfer.request = &request;
    transfer.handle = h;
    // Must stay alive until perform returns, since curl writes the failure detail into it.
    char detail[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.ca_file)
        curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count() * 1000));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count() * 1000));
    // Refused from the announced length, before any byte of the body is kept.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
    // Worker threads have no business with signals; the resolver must not raise one.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);

    const CURLcode code = curl_easy_perform(h);
    long status = transfer.refused_status;
    // A status that write_cb caught takes precedence: a 404 page aborts with CURLE_WRITE_ERROR,
    // but the answer is still "status 404".
    if (code != CURLE_OK && status == 0)
        return Error { describe(code, detail, transfer) };
    // With an empty body write_cb never runs, so the status is read here; a 404 without a body
    // therefore also ends below as a status error.
    if (status == 0)
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return Error { "the server answered with status " + std::to_string(status) };
    // on_complete runs only after the status is known to be 2xx.
    if (request.on_complete)
        request.on_complete();
    return std::move(transfer.body);
}

} // namespace shell::fetch
