#pragma once

// The application's compiled-in settings: identity, facility settings, the permission table
// and the local pages. Immutable after start-up; any thread reads them without a lock.

#include "app/build_settings.hpp"
#include "shell/types.hpp"

#include <memory>
#include <string>

namespace config {

inline constexpr const char* PRODUCT_NAME = "Velnor Mail";
inline constexpr const char* VERSION = VELNOR_VERSION;
inline constexpr const char* IDENTIFIER = "io.velnor.mail";
inline constexpr const char* EXECUTABLE = "velnor-mailweb";
inline constexpr const char* DEEP_LINK_SCHEME = "mailto";

// The built-in mail service address and the maker's names (build settings).
inline constexpr const char* MAIL_SERVICE = VELNOR_MAIL_SERVICE;
inline constexpr const char* APEX_DOMAIN = VELNOR_APEX_DOMAIN;
inline constexpr const char* UPDATE_PUBKEY = VELNOR_UPDATE_PUBKEY;

// The update manifest address; the updater fills in "{{target}}" and "{{arch}}".
std::string update_endpoint();

// Generated at build time from the grant files.
shell::PermissionTable permission_table();

// The whole read-only context handed to the shell.
std::shared_ptr<const shell::Context> context();

} // namespace config
