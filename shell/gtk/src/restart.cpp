// Restart: the program runs again from where it was launched, with the arguments it was given.

#include "internal.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace shell::gtk {

void GtkBackend::restart_impl()
{
    std::vector<char*> arguments;
    for (auto& arg : m_impl->argv)
        arguments.push_back(arg.data());
    arguments.push_back(nullptr);
    std::fflush(nullptr);
    // Every descriptor of ours is close-on-exec; the new image finds the single-instance socket
    // unanswered and takes it over.
    // The path it was launched from, not /proc/self/exe: after an update that is the new
    // program, while /proc/self/exe is still the old one.
    const std::string program = m_impl->executable.empty() ? "/proc/self/exe" : m_impl->executable.string();
    execv(program.c_str(), arguments.data());
    g_warning("restart failed: %s", g_strerror(errno));
}

} // namespace shell::gtk
