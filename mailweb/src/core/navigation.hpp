#pragma once

// What a mailbox window may load: the mail service, a fixed list of partner hosts and the
// local pages stay in the window; a service link marked as a download becomes a download;
// everything else goes to the system through hand_off.

#include "shell/shell.hpp"
#include "url/url.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace navigation {

// The navigation policy of one mailbox window: true allows the navigation.
std::function<bool(const shell::NavigationAction&)> policy(shell::App app, std::string label, url::Url home);
// The new-window policy: never opens a window; outside links go to the system.
std::function<bool(const shell::NavigationAction&)> new_window_policy(shell::App app, std::string label, url::Url home);

// Passes tel, http, https and divoza URLs to the system opener; ignores everything else.
// Neither form waits for the opener.
void hand_off(shell::App app, const url::Url& url);
// The same for a URL that the page of window `label` led to: a person's fresh press on the
// window pays for one, and the others count against the window's small budget of such
// hand-offs, so that frames and scripts cannot flood the desktop with browser pages; past it the
// URL goes nowhere. A URL the opener's full queue drops is written to the page log.
void hand_off(shell::App app, const url::Url& url, const std::string& label);

bool is_google_accounts(std::string_view host);
bool is_partner_host(std::string_view host);

// Whether the query holds the form pair download=1.
bool asks_download(const url::Url& url);
// Whether `url` is a link of the service marked as a download: http or https, the origin
// (scheme, host and port) of `home`, and the pair download=1 in its query.
bool is_service_download(const url::Url& url, const url::Url& home);

} // namespace navigation
