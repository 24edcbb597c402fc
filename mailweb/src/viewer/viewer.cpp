/*
 * Keeps the email read from each viewer window's file and builds that window. open_one reads a
 * path and stores the email in the Emails state under a fresh email-N label. It then builds the
 * window with the navigation and new-window handlers, plus a close handler that drops the entry
 * once the window is destroyed. email_view and attachment read that entry by label while the
 * window lives, and a process-wide atomic counter supplies the label numbers.
 */
#include "viewer/viewer.hpp"

#include "core/launch.hpp"
#include "core/navigation.hpp"
#include "url/url.hpp"
#include "velnor/text.hpp"
#include "viewer/read.hpp"

namespace viewer {

// ---- the Emails state -----------------------------------------------------------------------

void Emails::insert(const std::string& label, NamedEmail email)
{
    std::lock_guard lock(m_mutex);
    m_emails.insert_or_assign(label, std::move(email));
}

bool Emails::remove(const std::string& label)
{
    // The email is destroyed after the lock is released; a large one takes a while to free.
    std::optional<NamedEmail> removed;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_emails.find(label);
        if (found == m_emails.end())
            return false;
        removed.emplace(std::move(found->second));
        m_emails.erase(found);
    }
    return true;
}

std::optional<email::EmailPage> Emails::page(const std::string& label) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_emails.find(label);
    if (found == m_emails.end())
        return std::nullopt;
    // The page is copied into the returned optional while the lock is held, so the caller keeps it
    // even after the entry is removed.
    return found->second.page();
}

bool Emails::contains(const std::string& label) const
{
    std::lock_guard lock(m_mutex);
    return m_emails.count(label) > 0;
}

std::variant<Emails::Attachment, Emails::Missing> Emails::attachment(
    const std::string& label, std::uint64_t index) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_emails.find(label);
    if (found == m_emails.end())
        return Missing::NoEmail;
    const NamedEmail& email = found->second;
    // Both the name list and the file list are checked, so an index past either one gives
    // NoAttachment; only after that is the 64-bit index narrowed to size_t.
    if (index >= email.names().size() || index >= email.email().files.size())
        return Missing::NoAttachment;
    const auto at = static_cast<std::size_t>(index);
    return Attachment { email.names()[at], email.email().files[at] };
}

// ---- opening --------------------------------------------------------------------------------

email::Email fallback_email(const std::string& file_name)
{
    email::Email email;
    email.page.subject = file_name;
    email.page.text = UNREADABLE_TEXT;
    return email;
}

std::string window_title(const email::EmailPage& page, const std::string& file_name)
{
    // A blank subject gives the file name; any other subject is clipped to 120 characters, which
    // the tests show as 120 characters plus an ellipsis.
    return velnor::is_blank(page.subject) ? file_name : velnor::clip(page.subject, 120);
}

namespace {

    // Shared by every open in the process and starting at 1; fetch_add hands out each number once,
    // even across threads.
    std::atomic<std::uint32_t> NEXT { 1 };

} // namespace

bool open_one(shell::App app, const std::filesystem::path& path)
{
    FileRead read = read_email_file(path);
    // Only an Unreadable file opens nothing, and it returns before a number is taken. A file too
    // large for its reader, or one its reader gives nothing for, gets the fallback email under its
    // file name.
    if (read.outcome == FileRead::Outcome::Unreadable)
        return false;
    const std::string name = launch::file_name(path);
    NamedEmail email = read.email ? std::move(*read.email) : NamedEmail(fallback_email(name));
    const std::string title = window_title(email.page(), name);
    // The first window opened gets email-1; a window whose build later fails still uses up its
    // number.
    const std::string label = LABEL_PREFIX + std::to_string(NEXT.fetch_add(1));

    // Stored before the window exists, so that the page's first call finds it.
    auto& emails = app.state<Emails>();
    emails.insert(label, std::move(email));

    shell::WindowConfig config;
    config.label = label;
    config.url = shell::local_url(PAGE);
    config.title = title;
    config.width = WIDTH;
    config.height = HEIGHT;
    config.min_width = MIN_WIDTH;
    config.min_height = MIN_HEIGHT;
    config.visible = true;
    config.background = shell::Rgba { 255, 255, 255, 255 };
    config.on_navigation = [app](const shell::NavigationAction& action) { return navigation_filter(app, action.url); };
    config.on_new_window = [app](const shell::NavigationAction& action) { return new_window_handler(app, action.url); };
    auto window = app->build_window(std::move(config));
    if (!window) {
        // No window carries the label, so nothing would ever read or remove the email.
        emails.remove(label);
        return false;
    }
    (void)window->set_focus();
    window->on_event([app, label](const shell::WindowEvent& event) { close_cleanup(app, label, event); });
    return true;
}

bool open(shell::App app, const std::vector<std::filesystem::path>& paths)
{
    bool any = false;
    for (const auto& path : paths)
        any = open_one(app, path) || any;
    return any;
}

// ---- window handlers ------------------------------------------------------------------------

bool navigation_filter(shell::App app, const std::string& text)
{
    auto url = url::Url::parse(text);
    if (!url)
        return false;
    if (url->scheme() == shell::LOCAL_SCHEME || url->scheme() == "about")
        return true;
    // Only plain http on the local host stays here; https to the same host falls through to the
    // hand-off.
    if (url->scheme() == "http" && url->host() == std::optional<std::string>(shell::LOCAL_HOST))
        return true;
    // Every address that is not kept is offered to hand_off, and the navigation is refused either
    // way.
    navigation::hand_off(app, *url);
    return false;
}

bool new_window_handler(shell::App app, const std::string& text)
{
    if (auto url = url::Url::parse(text))
        navigation::hand_off(app, *url);
    // Viewer windows never open a second window, and text that does not parse is dropped without a
    // hand-off.
    return false;
}

void close_cleanup(shell::App app, const std::string& label, const shell::WindowEvent& event)
{
    // Focus changes also arrive here and leave the entry in place.
    if (event.kind != shell::WindowEvent::Kind::Destroyed)
        return;
    app.state<Emails>().remove(label);
}

// ---- email_view -----------------------------------------------------------------------------

shell::Json email_view(shell::App app, const std::string& label)
{
    auto page = app.state<Emails>().page(label);
    // A label with no entry, such as a destroyed window's, gives JSON null.
    return page ? email::page_json(std::move(*page)) : shell::Json(nullptr);
}

} // namespace viewer
