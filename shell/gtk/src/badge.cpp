// The application's badge, published as the launcher-entry signal that docks and panels read.

#include "internal.hpp"

#include "velnor/text.hpp"

namespace shell::gtk {

void GtkBackend::Impl::publish_badge()
{
    // The launcher-entry signal that docks and panels read; without a session bus the badge is
    // only recorded.
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        return;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return;
    const std::string app_uri = "application://" + self.context().identifier + ".desktop";
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(badge.value_or(0)));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(badge.has_value()));
    g_dbus_connection_emit_signal(bus, nullptr, "/io/velnor/LauncherEntry", "com.canonical.Unity.LauncherEntry",
        "Update", g_variant_new("(sa{sv})", velnor::utf8_lossy(app_uri).c_str(), &properties), nullptr);
    g_object_unref(bus);
}

} // namespace shell::gtk
