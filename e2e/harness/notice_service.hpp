#pragma once

// A private session bus for end-to-end tests, with a scripted notification service and file
// manager on it: every notice and every "show items" request is recorded, and a notice can be
// clicked (its "default" action) or closed as soon as it is posted, or kept unanswered.

#include "harness.hpp"

#include <memory>
#include <string>

namespace e2e {

class SessionBus {
public:
    SessionBus();
    const std::string& address() const { return m_address; }
    bool ok() const { return !m_address.empty(); }
    // The sandbox's environment with this bus as the session bus.
    std::vector<std::string> environment(std::vector<std::string> env) const;

private:
    std::unique_ptr<Driver> m_daemon;
    std::string m_address;
};

class NoticeService {
public:
    // How the scripted service behaves: with `markup` it says it reads notice bodies as markup
    // ("body-markup"); without `answer` no notice is ever clicked or closed by the service, as a
    // person away from the screen leaves them. With `answer_before_reply` the click (or close)
    // is sent at once and the reply that gives the notice its id a moment later, as a busy
    // service may deliver them.
    struct Options {
        bool markup = false;
        bool answer = true;
        bool answer_before_reply = false;
    };
    // Owns org.freedesktop.Notifications and org.freedesktop.FileManager1 on the bus.
    NoticeService(const std::string& address, bool click, Options options);
    NoticeService(const std::string& address, bool click)
        : NoticeService(address, click, Options {})
    {
    }
    ~NoticeService();
    bool ok() const;
    // "APP|TITLE|BODY|SOUND" per notice; SOUND is "sound=NAME", "suppress-sound" or "none".
    Lines& notices();
    // The title of each notice that the application took away (CloseNotification).
    Lines& closed();
    // One file URI per line, from ShowItems.
    Lines& shown();

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace e2e
