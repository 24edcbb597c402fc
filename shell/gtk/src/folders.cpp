// The application's configuration, cache and data folders, by the XDG base-directory rules.

#include "internal.hpp"

#include "velnor/xdg.hpp"

namespace shell::gtk {

Result<std::filesystem::path> GtkBackend::Impl::config_dir()
{
    return support::app_folder(velnor::xdg::config_home(), self.context().identifier);
}

Result<std::filesystem::path> GtkBackend::Impl::cache_dir()
{
    return support::app_folder(velnor::xdg::cache_home(), self.context().identifier);
}

Result<std::filesystem::path> GtkBackend::Impl::data_dir()
{
    return support::app_folder(velnor::xdg::data_home(), self.context().identifier);
}

} // namespace shell::gtk
