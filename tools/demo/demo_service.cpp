// The demo mail service that `./dev run` starts when no real service is named: the end-to-end
// tests' loopback HTTPS service with a mailbox page that calls the application's commands,
// downloads, and the service's side of the browser sign-in. Developer tooling only; the
// application never contains it.
//
//   velnor-demo-service serve    runs the service on 127.0.0.1 at the demo build's port
//   velnor-demo-service probe    exits 0 when a demo service already answers there
// While it runs, a POST of {"command": NAME, "args": {...}} to /demo/invoke makes the mailbox
// page call that command as its buttons do, and {"click": ID} clicks one of its links or
// buttons (tests and curious developers drive it this way).
//
//   velnor-demo-service browse URL
//                                plays the browser for a sign-in page of the demo service:
//                                fetches it and follows it to the application's loopback callback

#include "demo_pages.hpp"
#include "loopback_service.hpp"

#include <httplib.h>
#include <openssl/sha.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <random>

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr int PORT = VELNOR_DEMO_PORT;
const std::string ORIGIN = "https://127.0.0.1:" + std::to_string(PORT);
const char* const HELLO = "velnor demo mail service";
const char* const SESSION = "velnor_demo_session";

std::mutex print_mutex;

void say(const std::string& line)
{
    std::lock_guard lock(print_mutex);
    std::cout << line << std::endl;
}

std::string base64url(const unsigned char* bytes, std::size_t size)
{
    static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift : { 18, 12, 6, 0 })
            out += alphabet[(v >> shift) & 63];
    }
    if (size - i == 1) {
        const unsigned v = bytes[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (size - i == 2) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        for (int shift : { 18, 12, 6 })
            out += alphabet[(v >> shift) & 63];
    }
    return out;
}

std::string random_code()
{
    std::random_device device;
    std::array<unsigned char, 24> bytes {};
    for (auto& byte : bytes)
        byte = static_cast<unsigned char>(device());
    return base64url(bytes.data(), bytes.size());
}

std::string s256(const std::string& verifier)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(digest, sizeof digest);
}

bool token_like(const std::string& text)
{
    if (text.empty() || text.size() > 200)
        return false;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return false;
    }
    return true;
}

std::string html_escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Which way the mailbox was signed in, from the demo's session cookie.
std::string signed_in_by(const httplib::Request& request)
{
    const std::string cookies = request.get_header_value("Cookie");
    const std::string key = std::string(SESSION) + "=";
    for (std::size_t at = cookies.find(key); at != std::string::npos; at = cookies.find(key, at + 1)) {
        if (at != 0 && cookies[at - 1] != ' ' && cookies[at - 1] != ';')
            continue;
        const auto start = at + key.size();
        const std::string value = cookies.substr(start, cookies.find(';', start) - start);
        if (value == "browser" || value == "password")
            return value;
    }
    return "";
}

// Files the mailbox page offers for download. The expired one answers with the service's error
// page instead of the file, which the application must recognise and discard.
const std::map<std::string, std::string> FILES = {
    { "velnor-demo-report.txt",
        "Velnor Mail demo report\n\nThis file came from the demo mail service through the application's "
        "download handler.\n" },
    { "quarterly-figures.csv", "quarter,messages,unread\nQ1,1200,3\nQ2,1350,0\nQ3,990,12\nQ4,1610,7\n" },
};
const char* const EXPIRED = "expired-invoice.pdf";
const char* const ERROR_PAGE
    = R"(<!doctype html><html><head><meta name="velnor-error" content="1"><title>Link expired</title></head>
<body><p>This download link has expired.</p></body></html>)";

// Launches the application again with a mailto: link, as the desktop does when a mail link is
// clicked elsewhere; the running copy takes it over.
std::string second_launch(const std::string& mailto)
{
    if (mailto.rfind("mailto:", 0) != 0 || mailto.size() > 2000)
        return "not a mailto: link";
    std::string app = VELNOR_DEMO_APP;
    std::vector<char*> argv { app.data(), const_cast<char*>(mailto.c_str()), nullptr };
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, app.c_str(), nullptr, nullptr, argv.data(), environ);
    if (failed != 0)
        return std::string("the application could not be started: ") + std::strerror(failed);
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return "";
}

class Demo {
public:
    explicit Demo(loopback::Service& service)
    {
        auto& server = service.server();
        // GET routes go ahead of the service's catch-all; a pre-routing handler sees no body,
        // so POST routes are ordinary ones (the service has no catch-all for POST).
        server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
            return request.method == "GET" && route(request, response) ? httplib::Server::HandlerResponse::Handled
                                                                       : httplib::Server::HandlerResponse::Unhandled;
        });
        for (const char* path : { "/login", "/api/desktop-auth/adopt", "/demo/log", "/demo/mailto", "/demo/invoke" }) {
            server.Post(path,
                [this](const httplib::Request& request, httplib::Response& response) { route(request, response); });
        }
    }

private:
    struct Pending {
        std::string challenge;
    };

    bool route(const httplib::Request& request, httplib::Response& response)
    {
        const std::string& path = request.path;
        const bool get = request.method == "GET";
        const bool post = request.method == "POST";
        if (get && path == "/") {
            response.set_redirect("/dashboard/mail", 302);
        } else if (get && path == "/dashboard/mail") {
            mailbox(request, response);
        } else if (get && path == "/login") {
            response.set_content(demo::LOGIN_PAGE, "text/html; charset=utf-8");
        } else if (post && path == "/login") {
            response.set_header("Set-Cookie", std::string(SESSION) + "=password; Path=/; Secure; HttpOnly");
            response.set_redirect("/dashboard/mail", 303);
            say("service: signed in with the demo password");
        } else if (get && path == "/logout") {
            response.set_header("Set-Cookie", std::string(SESSION) + "=; Path=/; Max-Age=0; Secure; HttpOnly");
            response.set_redirect("/login", 303);
        } else if (get && path == "/auth/desktop") {
            desktop_sign_in(request, response);
        } else if (post && path == "/api/desktop-auth/adopt") {
            adopt(request, response);
        } else if (get && path.rfind("/files/", 0) == 0) {
            file(path.substr(7), response);
        } else if (post && path == "/demo/log") {
            say("page: " + request.body.substr(0, 4000));
            response.set_content("ok", "text/plain");
        } else if (post && path == "/demo/mailto") {
            const std::string error = second_launch(request.body);
            say("service: a second launch with " + request.body.substr(0, 200) + (error.empty() ? "" : ": " + error));
            response.status = error.empty() ? 200 : 400;
            response.set_content(error.empty() ? "sent" : error, "text/plain");
        } else if (post && path == "/demo/invoke") {
            {
                std::lock_guard lock(m_mutex);
                m_orders.push_back(request.body.substr(0, 65536));
            }
            m_ordered.notify_all();
            response.set_content("queued", "text/plain");
        } else if (get && path == "/demo/next") {
            next_order(response);
        } else if (get && path == "/demo/hello") {
            response.set_content(HELLO, "text/plain");
        } else {
            return false;
        }
        return true;
    }

    // The page asks for its next order and waits a while for one.
    void next_order(httplib::Response& response)
    {
        std::unique_lock lock(m_mutex);
        if (!m_ordered.wait_for(lock, 20s, [this] { return !m_orders.empty(); })) {
            response.status = 204;
            return;
        }
        response.set_content(m_orders.front(), "application/json");
        m_orders.pop_front();
    }

    void mailbox(const httplib::Request& request, httplib::Response& response)
    {
        const std::string by = signed_in_by(request);
        std::string account = "Not signed in. <a href=\"/login\">Sign in</a>";
        if (by == "browser")
            account = "demo@velnor.example, signed in through the browser. <a href=\"/logout\">Sign out</a>";
        else if (by == "password")
            account = "demo@velnor.example, signed in here. <a href=\"/logout\">Sign out</a>";
        if (request.get_param_value("add") == "1")
            account += " <b>Add another account</b> was chosen from the desktop.";
        response.set_content(
            loopback::replace_all(demo::MAILBOX_PAGE, "<!--ACCOUNT-->", account), "text/html; charset=utf-8");
    }

    // The browser's sign-in page: the demo signs in at once and sends the browser back to the
    // application's loopback listener with a one-time code for the challenge it was given.
    void desktop_sign_in(const httplib::Request& request, httplib::Response& response)
    {
        const std::string port = request.get_param_value("port");
        const std::string state = request.get_param_value("state");
        const std::string challenge = request.get_param_value("challenge");
        const bool port_ok = !port.empty() && port.size() <= 5
            && port.find_first_not_of("0123456789") == std::string::npos && std::stoi(port) > 0
            && std::stoi(port) < 65536;
        if (request.get_param_value("app") != "mail" || !port_ok || !token_like(state) || !token_like(challenge)) {
            response.status = 400;
            response.set_content("<p>This sign-in link is not complete.</p>", "text/html; charset=utf-8");
            say("service: refused an incomplete browser sign-in link");
            return;
        }
        const std::string code = random_code();
        {
            std::lock_guard lock(m_mutex);
            m_pending[code] = Pending { challenge };
        }
        const std::string method = request.get_param_value("method");
        say("service: browser sign-in" + (method.empty() ? "" : " (" + method + ")")
            + "; the code goes to 127.0.0.1:" + port);
        response.set_redirect("http://127.0.0.1:" + port + "/callback?code=" + code + "&state=" + state, 302);
    }

    void adopt(const httplib::Request& request, httplib::Response& response)
    {
        const std::string code = request.get_param_value("code");
        const std::string verifier = request.get_param_value("verifier");
        std::optional<Pending> pending;
        {
            std::lock_guard lock(m_mutex);
            if (auto found = m_pending.find(code); found != m_pending.end()) {
                pending = found->second;
                m_pending.erase(found);
            }
        }
        if (!pending || s256(verifier) != pending->challenge) {
            response.status = 400;
            response.set_content(
                std::string("<!doctype html><title>Sign in</title><p>The sign-in code was not accepted. ")
                    + "<a href=\"/login\">Sign in again</a></p>",
                "text/html; charset=utf-8");
            say(std::string("service: refused a sign-in code (") + (pending ? "wrong verifier" : "unknown code") + ")");
            return;
        }
        response.set_header("Set-Cookie", std::string(SESSION) + "=browser; Path=/; Secure; HttpOnly");
        response.set_redirect("/dashboard/mail", 303);
        say("service: the application handed over the sign-in code with a matching verifier");
    }

    void file(const std::string& name, httplib::Response& response)
    {
        if (name == EXPIRED) {
            response.set_header("Content-Disposition", std::string("attachment; filename=\"") + EXPIRED + "\"");
            response.set_content(ERROR_PAGE, "application/pdf");
            return;
        }
        const auto found = FILES.find(name);
        if (found == FILES.end()) {
            response.status = 404;
            response.set_content("<p>No such file.</p>", "text/html; charset=utf-8");
            return;
        }
        response.set_header("Content-Disposition", "attachment; filename=\"" + html_escape(name) + "\"");
        response.set_content(found->second, "application/octet-stream");
    }

    std::mutex m_mutex;
    std::map<std::string, Pending> m_pending;
    std::condition_variable m_ordered;
    std::deque<std::string> m_orders;
};

int serve()
{
    loopback::Service service(VELNOR_DEMO_CERT, VELNOR_DEMO_KEY, PORT);
    if (service.port() != PORT) {
        std::cerr << "velnor-demo-service: port " << PORT << " on 127.0.0.1 is taken" << std::endl;
        return 1;
    }
    Demo demo(service);
    // The service's own test routes stay: /download, /redirect and /report serve tests only.
    say("service: the demo mail service is at " + ORIGIN + "/dashboard/mail");
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    int received = 0;
    sigwait(&signals, &received);
    // Ends at once, without stopping the server in order: a page waiting for its next order
    // would hold that stop, the port and our standard output for the whole of its wait.
    std::cout.flush();
    std::_Exit(0);
}

// A client of the demo service that trusts only the demo's certificate.
void trust_demo(httplib::SSLClient& client)
{
    client.set_ca_cert_path(VELNOR_DEMO_CERT);
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(2);
    client.set_read_timeout(10);
}

int probe()
{
    httplib::SSLClient client("127.0.0.1", PORT);
    trust_demo(client);
    const auto answer = client.Get("/demo/hello");
    return answer && answer->status == 200 && answer->body == HELLO ? 0 : 1;
}

// Only the demo service's own sign-in page is followed, and only back to a loopback port.
int browse(const std::string& url)
{
    const std::string prefix = ORIGIN + "/auth/desktop?";
    if (url.rfind(prefix, 0) != 0) {
        std::cerr << "velnor-demo-service: not a sign-in page of the demo service: " << url << std::endl;
        return 2;
    }
    httplib::SSLClient client("127.0.0.1", PORT);
    trust_demo(client);
    const auto page = client.Get(url.substr(ORIGIN.size()));
    if (!page) {
        std::cerr << "velnor-demo-service: the sign-in page did not answer" << std::endl;
        return 1;
    }
    const std::string location = page->get_header_value("Location");
    const std::string loopback = "http://127.0.0.1:";
    if (page->status != 302 || location.rfind(loopback, 0) != 0) {
        std::cerr << "velnor-demo-service: the sign-in page answered " << page->status << std::endl;
        return 1;
    }
    const std::string rest = location.substr(loopback.size());
    const auto slash = rest.find('/');
    if (slash == std::string::npos || slash == 0 || slash > 5
        || rest.substr(0, slash).find_first_not_of("0123456789") != std::string::npos)
        return 1;
    httplib::Client callback("127.0.0.1", std::stoi(rest.substr(0, slash)));
    callback.set_connection_timeout(5);
    const auto answer = callback.Get(rest.substr(slash));
    return answer && answer->status == 200 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "serve" && argc == 2)
        return serve();
    if (command == "probe" && argc == 2)
        return probe();
    if (command == "browse" && argc == 3)
        return browse(argv[2]);
    std::cerr << "usage: velnor-demo-service serve | probe | browse URL" << std::endl;
    return 2;
}
