/*
 * Serves the local pages that the build stored brotli-compressed. asset() tries a fixed list of
 * candidate keys for a path. asset_by_key() scans the table for an exact key, decompresses that
 * entry and labels it with a MIME type chosen by the key's suffix.
 */
#include "core/assets.hpp"

#include <brotli/decode.h>

#include <string>

namespace config {

namespace {

    // Suffix match is case-sensitive; any other key is served as "application/octet-stream".
    std::string mime_for(std::string_view key)
    {
        if (key.ends_with(".html"))
            return "text/html";
        if (key.ends_with(".js"))
            return "text/javascript";
        if (key.ends_with(".css"))
            return "text/css";
        return "application/octet-stream";
    }

    // Adds a leading '/' when missing, so "mail" becomes "/mail".
    std::string as_key(std::string_view path)
    {
        std::string key(path);
        if (key.empty() || key.front() != '/')
            key.insert(key.begin(), '/');
        return key;
    }

} // namespace

std::optional<shell::Asset> asset_by_key(std::string_view key)
{
    for (const auto& entry : compressed_assets()) {
        if (key != entry.key)
            continue;
        // The buffer is sized to the recorded raw size. Decoding fails when the output does not
        // fit, and size comes back as the bytes actually written.
        shell::Bytes bytes(entry.raw_size);
        std::size_t size = bytes.size();
        if (BrotliDecoderDecompress(entry.size, entry.data, &size, bytes.data()) != BROTLI_DECODER_RESULT_SUCCESS)
            return std::nullopt;
        bytes.resize(size);
        return shell::Asset { std::move(bytes), mime_for(key) };
    }
    return std::nullopt;
}

std::optional<shell::Asset> asset(std::string_view path)
{
    const std::string base = path.empty() || path == "/" ? std::string("/index.html") : as_key(path);
    // For "settings" this tries "/settings", "/settings.html", "/settings/index.html", then
    // "/index.html", so any unknown path gets the index page if one is stored.
    for (const std::string& candidate : { base, base + ".html", base + "/index.html", std::string("/index.html") }) {
        if (auto found = asset_by_key(candidate))
            return found;
    }
    return std::nullopt;
}

} // namespace config
