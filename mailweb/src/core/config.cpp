/*
 * Builds the read-only context handed to the shell from the compiled-in identity, deep-link
 * scheme, updater settings, permission table and a page lookup. A new context is made on each
 * call.
 */
#include "core/config.hpp"

#include "core/assets.hpp"

namespace config {

std::string update_endpoint() { return UPDATE_ENDPOINT; }

std::shared_ptr<const shell::Context> context()
{
    auto context = std::make_shared<shell::Context>();
    context->product_name = PRODUCT_NAME;
    context->version = VERSION;
    context->identifier = IDENTIFIER;
    context->deep_link_schemes = { DEEP_LINK_SCHEME };
    context->updater.endpoints = { update_endpoint() };
    context->updater.pubkey = UPDATE_PUBKEY;
    context->updater.release_name = RELEASE_NAME;
    context->updater.programs = { EXECUTABLE };
    context->permissions = permission_table();
    // The callback captures nothing and forwards each path to config::asset.
    context->assets = [](std::string_view path) { return asset(path); };
    return context;
}

} // namespace config
