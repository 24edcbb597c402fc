/*
 * Decides what each mailbox window may load or open. policy returns a closure that parses the
 * requested URL and checks it in a fixed order: a marked service download first, then local
 * schemes and the local http host, then the home host and partner hosts; everything else is
 * refused and passed to hand_off. new_window_policy refuses every new window and hands off URLs
 * whose host differs from home's. The partner list is built once, on first use, from the apex
 * domain and the build setting. The backend suffix and a Google accounts pattern extend that list.
 * hand_off filters by scheme before the shell opener is reached.
 */
#include "core/navigation.hpp"

#include "core/config.hpp"
#include "core/pagelog.hpp"

#include <array>

namespace navigation {

namespace {

    constexpr std::string_view GOOGLE_ACCOUNTS_PREFIX = "accounts.google.";

    // The build settings' host lists are semicolon-separated.
    std::vector<std::string> split(std::string_view list)
    {
        std::vector<std::string> out;
        // Empty items are dropped, and so is a trailing separator: "a;;b;" gives "a" then "b".
        while (!list.empty()) {
            const auto end = list.find(';');
            auto item = list.substr(0, end);
            if (!item.empty())
                out.emplace_back(item);
            if (end == std::string_view::npos)
                break;
            list.remove_prefix(end + 1);
        }
        return out;
    }

    const std::vector<std::string>& partner_hosts()
    {
        // A function-local static, so the list is built on the first call only. Duplicates between
        // the fixed hosts and the build list are kept, which does no harm to matching.
        static const std::vector<std::string> hosts = [] {
            const std::string apex = config::APEX_DOMAIN;
            std::vector<std::string> list = { apex, "www." + apex, "api." + apex };
            for (auto& host : split(config::PARTNER_HOSTS))
                list.push_back(std::move(host));
            return list;
        }();
        return hosts;
    }

    // Two absent hosts count as the same host; an absent host against a present one does not.
    bool same_host(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

    bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

    bool is_country_code(std::string_view label)
    {
        return label.size() == 2 && is_lower_letter(label[0]) && is_lower_letter(label[1]);
    }

} // namespace

bool is_google_accounts(std::string_view host)
{
    // The match is case-sensitive. "accounts.google.de" leaves "de" and passes.
    // "accounts.google.co.uk" splits into "co" and "uk" and passes. "accounts.google.com" leaves
    // the three letters "com", so it fails here and must come from the partner list.
    if (!host.starts_with(GOOGLE_ACCOUNTS_PREFIX))
        return false;
    const std::string_view rest = host.substr(GOOGLE_ACCOUNTS_PREFIX.size());
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos)
        return is_country_code(rest);
    const std::string_view first = rest.substr(0, dot);
    const std::string_view second = rest.substr(dot + 1);
    return (first == "com" || first == "co") && is_country_code(second);
}

bool is_partner_host(std::string_view host)
{
    for (const auto& partner : partner_hosts()) {
        if (host == partner)
            return true;
    }
    const std::string_view suffix = config::BACKEND_SUFFIX;
    // The empty check is needed because every host ends with an empty suffix. The length check
    // keeps a host that equals the suffix itself from matching, so only its subdomains pass.
    if (!suffix.empty() && host.size() > suffix.size() && host.ends_with(suffix))
        return true;
    return is_google_accounts(host);
}

namespace {

    bool handed_off_scheme(const url::Url& url)
    {
        const std::string& scheme = url.scheme();
        return scheme == "tel" || scheme == "http" || scheme == "https" || scheme == "divoza";
    }

} // namespace

void hand_off(shell::App app, const url::Url& url)
{
    if (handed_off_scheme(url))
        app->open_url(url.text());
}

void hand_off(shell::App app, const url::Url& url, const std::string& label)
{
    if (!handed_off_scheme(url))
        return;
    // Only OpenerBusy is logged; a URL refused by the window's budget is dropped without a record.
    if (app->open_url_for(label, url.text()) == shell::HandOff::OpenerBusy)
        pagelog::write("An address was not handed to the system: too many wait for the opener already");
}

bool asks_download(const url::Url& url)
{
    for (const auto& [name, value] : url.query_pairs()) {
        if (name == "download" && value == "1")
            return true;
    }
    return false;
}

bool is_service_download(const url::Url& url, const url::Url& home)
{
    const std::string& scheme = url.scheme();
    // Origins include the port, so http on the service host, or https on another port, is not a
    // service download.
    return (scheme == "http" || scheme == "https") && url.origin() == home.origin() && asks_download(url);
}

std::function<bool(const shell::NavigationAction&)> policy(shell::App app, std::string label, url::Url home)
{
    return [app, label = std::move(label), home = std::move(home)](const shell::NavigationAction& action) {
        const auto parsed = url::Url::parse(action.url);
        // An unparsable URL is refused and handed to nobody.
        if (!parsed)
            return false;
        const url::Url& url = *parsed;

        // A service link marked as a download: the shell downloads it in this window, and the
        // navigation is refused, so that neither the page nor the frame that asked moves. A
        // frame of any origin can ask this, so only the service's own origin (scheme, host and
        // port) is downloaded; any other marked URL gets the decision it would get unmarked.
        // The download starts after this decision has been returned.
        if (is_service_download(url, home)) {
            (void)app->run_on_main([app, label, text = url.text()] {
                // The window is looked up again when the task runs, so a window closed after the
                // decision downloads nothing.
                if (auto window = app->window(label))
                    (void)window->download(text);
            });
            return false;
        }

        const std::string& scheme = url.scheme();
        if (scheme == "about" || scheme == "blob" || scheme == "data" || scheme == shell::LOCAL_SCHEME)
            return true;
        // Only plain http to the local host counts as local; https there goes on to the host
        // checks and is handed off.
        if (scheme == "http" && url.host() == shell::LOCAL_HOST)
            return true;
        if (scheme != "http" && scheme != "https") {
            hand_off(app, url, label);
            return false;
        }
        const std::string host = url.host().value_or("");
        // Only the host is compared with home, so the service is allowed on any port.
        if ((home.host() && host == *home.host()) || is_partner_host(host))
            return true;
        hand_off(app, url, label);
        return false;
    };
}

std::function<bool(const shell::NavigationAction&)> new_window_policy(shell::App app, std::string label, url::Url home)
{
    return [app, label = std::move(label), home = std::move(home)](const shell::NavigationAction& action) {
        // A URL with no host differs from a home with one, so it reaches hand_off, which drops
        // schemes like mailto.
        if (const auto url = url::Url::parse(action.url); url && !same_host(url->host(), home.host()))
            hand_off(app, *url, label);
        return false;
    };
}

} // namespace navigation
