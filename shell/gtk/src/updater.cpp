// The self-update facility's updater, made from the context's update settings.

#include "internal.hpp"

#include "signed_updater.hpp"

namespace shell::gtk {

// The end-to-end build's one extra trust for the update feed (test_trust.cpp).
std::optional<std::filesystem::path> test_update_authority();

Result<std::shared_ptr<Updater>> GtkBackend::updater_impl()
{
    updater::Config config;
    config.settings = context().updater;
    config.running_version = context().version;
    config.identifier = context().identifier;
    config.executable = m_impl->executable;
    config.ca_file = test_update_authority();
    return updater::make(std::move(config));
}

} // namespace shell::gtk
