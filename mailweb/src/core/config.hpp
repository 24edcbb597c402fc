#pragma once

// The application's compiled-in settings: identity, facility settings, the permission table
// and the local pages. Immutable after start-up; any thread reads them without a lock.

#include "shell/types.hpp"

#include <memory>
#include <string>

namespace config {

inline constexpr const char* PRODUCT_NAME = "Velnor Mail";
inline constexpr const char* IDENTIFIER = "io.velnor.mail";
inline constexpr const char* EXECUTABLE = "velnor-mailweb";
inline constexpr const char* DEEP_LINK_SCHEME = "mailto";
// What the release step signs each update archive as, before its version, target and machine
// (RELEASING.md).
inline constexpr const char* RELEASE_NAME = "velnor-mail";

// Build settings. They are defined in a generated file linked into each executable, so the
// end-to-end build links the same compiled modules with its own service address and tables.
extern const char* const VERSION;
// The built-in mail service address.
extern const char* const MAIL_SERVICE;
// The maker's apex domain; the outside partner hosts and the authentication backend's
// suffix, as semicolon-separated lists.
extern const char* const APEX_DOMAIN;
extern const char* const PARTNER_HOSTS;
extern const char* const BACKEND_SUFFIX;
// The update signing key (minisign public key text); empty refuses every update.
extern const char* const UPDATE_PUBKEY;
// The update manifest address as configured, with "{{target}}" and "{{arch}}" unfilled.
extern const char* const UPDATE_ENDPOINT;
// The update watch thread's waits: before the first check, and between checks. Only the
// end-to-end build shortens them.
extern const long long UPDATE_FIRST_WAIT_SECONDS;
extern const long long UPDATE_PERIOD_SECONDS;

// The update manifest address; the updater fills in "{{target}}" and "{{arch}}".
std::string update_endpoint();

// Generated at build time from the grant files.
shell::PermissionTable permission_table();

// The whole read-only context handed to the shell.
std::shared_ptr<const shell::Context> context();

} // namespace config
