// The transport against loopback servers: an HTTPS one whose certificate the request trusts,
// one whose certificate it does not, and a plain HTTP one that nothing may reach.

#include "fetch.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Exercises shell::fetch::get against three loopback servers started for each test: an HTTPS
// server whose certificate the request's extra CA file trusts, an HTTPS server with a certificate
// that file does not cover, and a plain HTTP server that counts the requests it receives. Each
// request the fixture builds carries progress and completion callbacks that add into fixture
// fields, so a test can check how many bytes were reported and whether completion fired. The cases
// cover a good body, redirects, the size cap before and during arrival, and the exact opening of
// every refusal's error. TLS is the folder of test certificates the build passes in.
const std::string TLS = VELNOR_TEST_TLS;

// Owns one server and the thread running its accept loop: construction binds a free loopback port
// and returns only once the loop runs, and destruction stops the loop, then joins the thread.
template <typename Server> class Running {
public:
    template <typename... Args>
    explicit Running(Args&&... args)
        : server(std::forward<Args>(args)...)
    {
        // SO_REUSEADDR in place of the library's SO_REUSEPORT, as for every test server: a port
        // left in TIME_WAIT binds again, and one another server listens on is never shared.
        server.set_socket_options([](socket_t fd) {
            const int yes = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        // The port is chosen by the system and read back here; origin(), the redirect targets and
        // the refusal cases all build their addresses from it.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        // stop() before the loop runs would be lost, and the join would wait forever.
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Running()
    {
        // listen_after_bind returns only after stop(), so stopping first is what lets the join
        // end.
        server.stop();
        thread.join();
    }
    Server server;
    int port = 0;
    std::thread thread;
};

// Every route is registered in the constructor; handlers capture this to reach origin(),
// plain.port, released and plain_requests.
class Fetch : public ::testing::Test {
protected:
    Fetch()
    {
        auto& s = https.server;
        s.Get("/small", [](const auto&, auto& res) { res.set_content("hello update", "application/json"); });
        // This redirect stays on the trusted HTTPS origin, so it may be followed; /to-http below
        // points at the plain server, which must never receive the request.
        s.Get("/to-https", [this](const auto&, auto& res) { res.set_redirect(origin() + "/small"); });
        s.Get("/to-http", [this](const auto&, auto& res) {
            res.set_redirect("http://127.0.0.1:" + std::to_string(plain.port) + "/small");
        });
        s.Get("/missing", [](const auto&, auto& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        s.Get(
            "/announced-large", [](const auto&, auto& res) { res.set_content(std::string(4096, 'x'), "text/plain"); });
        // No length announced: the bytes are counted as they arrive.
        s.Get("/streamed-large", [](const auto&, auto& res) {
            // Chunked transfer announces no length, so the cap can only act by counting: the
            // provider sends 512-byte chunks until the offset reaches 4096, eight chunks in all,
            // well past the 1024-byte default cap.
            res.set_chunked_content_provider(
                "application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= 4096) {
                        sink.done();
                        return true;
                    }
                    const std::string chunk(512, 'y');
                    sink.write(chunk.data(), chunk.size());
                    return true;
                });
        });
        // Announces 1000 bytes, sends 100, then drops the connection.
        s.Get("/truncated", [](const auto&, auto& res) {
            // The announced length is 1000, but the provider writes 100 bytes on its first call
            // and returns false on the next, ending the response early; the client has to report
            // this rather than hand back 100 bytes.
            res.set_content_provider(
                1000, "application/octet-stream", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset > 0)
                        return false;
                    const std::string part(100, 'z');
                    sink.write(part.data(), part.size());
                    return true;
                });
        });
        s.Get("/slow", [this](const auto&, auto& res) {
            // Waits up to 100 × 50 ms = 5 s unless released is set, so a request with a one-second
            // total timeout gives up first.
            for (int i = 0; i < 100 && !released; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            res.set_content("late", "text/plain");
        });
        untrusted.server.Get("/small", [](const auto&, auto& res) { res.set_content("hello", "text/plain"); });
        plain.server.Get("/small", [this](const auto&, auto& res) {
            ++plain_requests;
            res.set_content("hello", "text/plain");
        });
    }
    // The destructor body runs before the member servers are destroyed, so a slow handler still
    // waiting returns promptly and their stop and join need not wait out the five seconds.
    ~Fetch() override { released = true; }

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(https.port); }

    // A request to the trusted server with a 1024-byte default cap and the trusted CA file; each
    // chunk adds its length to chunked and records the total the transport announced, and each
    // completion is counted.
    shell::fetch::Request request(const std::string& path, std::uint64_t max_bytes = 1024)
    {
        shell::fetch::Request r;
        r.url = origin() + path;
        r.max_bytes = max_bytes;
        r.ca_file = TLS + "/trusted.pem";
        r.on_chunk = [this](std::size_t length, std::optional<std::uint64_t> total) {
            chunked += length;
            totals.push_back(total);
        };
        r.on_complete = [this] { ++completions; };
        return r;
    }

    // The servers start listening during member initialisation, before the constructor body adds
    // their routes.
    Running<httplib::SSLServer> https { (TLS + "/trusted.pem").c_str(), (TLS + "/trusted-key.pem").c_str() };
    Running<httplib::SSLServer> untrusted { (TLS + "/untrusted.pem").c_str(), (TLS + "/untrusted-key.pem").c_str() };
    Running<httplib::Server> plain;
    // Atomic because the plain server's handler thread writes it while the test thread reads it;
    // released is read by the slow handler in the same way.
    std::atomic<int> plain_requests = 0;
    std::atomic<bool> released = false;

    // Kept across every get in a test, so tests reset them between requests.
    std::size_t chunked = 0;
    std::vector<std::optional<std::uint64_t>> totals;
    int completions = 0;
};

std::string text(const shell::fetch::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

} // namespace

// For "hello update" the chunk lengths sum to 12, the first reported total is the announced 12,
// and completion fires exactly once.
TEST_F(Fetch, BodyWithProgressPerChunkAndOneCompletion)
{
    auto body = shell::fetch::get(request("/small"));
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(text(*body), "hello update");
    EXPECT_EQ(chunked, body->size());
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(totals.front(), std::optional<std::uint64_t>(body->size()));
    EXPECT_EQ(completions, 1);
}

TEST_F(Fetch, RedirectWithinHttpsIsFollowed)
{
    auto body = shell::fetch::get(request("/to-https"));
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(text(*body), "hello update");
}

// The announced route must be refused from its length, the streamed one once the counted bytes
// pass 1024; either way progress never reports more than the cap and completion never fires.
TEST_F(Fetch, LengthIsCappedBeforeAndWhileTheBodyArrives)
{
    // The body is 4096 bytes; the cap is 1024.
    for (const char* path : { "/announced-large", "/streamed-large" }) {
        chunked = 0;
        auto body = shell::fetch::get(request(path));
        ASSERT_FALSE(body) << path;
        EXPECT_EQ(body.error().message, "the answer is larger than 1024 bytes") << path;
        EXPECT_LE(chunked, 1024u) << path;
        EXPECT_EQ(completions, 0) << path;
    }
    // The announced length alone refuses it: not a byte is kept.
    chunked = 0;
    ASSERT_FALSE(shell::fetch::get(request("/announced-large")));
    EXPECT_EQ(chunked, 0u);
    // At the cap exactly, it passes.
    EXPECT_TRUE(shell::fetch::get(request("/announced-large", 4096)));
}

// Each case changes one thing in an otherwise valid request and expects the error to begin with
// the given text, with no completion reported.
TEST_F(Fetch, RefusalsAreClearErrors)
{
    struct Case {
        const char* name;
        std::function<shell::fetch::Request()> make;
        std::string error; // the error begins with this
    };
    const Case cases[] = {
        { "plain http address",
            [&] {
                auto r = request("/small");
                r.url = "http://127.0.0.1:" + std::to_string(plain.port) + "/small";
                return r;
            },
            "not an https address: http://" },
        { "another scheme",
            [&] {
                auto r = request("/small");
                r.url = "file:///etc/passwd";
                return r;
            },
            "not an https address: file:///etc/passwd" },
        { "redirect to http", [&] { return request("/to-http"); }, "a redirect left https" },
        { "certificate not trusted",
            [&] {
                auto r = request("/small");
                r.url = "https://127.0.0.1:" + std::to_string(untrusted.port) + "/small";
                return r;
            },
            "the server's certificate is not trusted" },
        { "no extra trust: the system store alone",
            [&] {
                auto r = request("/small");
                // Without the test CA file only the system trust store is used, and the loopback
                // server's test certificate is not in it.
                r.ca_file.reset();
                return r;
            },
            "the server's certificate is not trusted" },
        { "error status", [&] { return request("/missing"); }, "the server answered with status 404" },
        { "truncated body", [&] { return request("/truncated", 4096); }, "the answer ended early" },
        { "too slow",
            [&] {
                auto r = request("/slow");
                // One second against the slow handler's wait of up to five seconds.
                r.total_timeout = std::chrono::seconds(1);
                return r;
            },
            "the server did not answer in time" },
    };
    for (const auto& c : cases) {
        completions = 0;
        chunked = 0;
        auto body = shell::fetch::get(c.make());
        ASSERT_FALSE(body) << c.name;
        EXPECT_EQ(body.error().message.substr(0, c.error.size()), c.error) << c.name << ": " << body.error().message;
        EXPECT_EQ(completions, 0) << c.name;
    }
    // The slow case is done, so its handler may return at once.
    released = true;
    // Nothing ever reached the plain server.
    EXPECT_EQ(plain_requests, 0);
    // Scheme matching ignores case, and the bare scheme with nothing after it does not count as an
    // https address.
    EXPECT_FALSE(shell::fetch::is_https("https://"));
    EXPECT_TRUE(shell::fetch::is_https("HTTPS://host/"));
}
