#pragma once

#include "shell/types.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace config {

// One local page as the build stored it: brotli-compressed.
struct CompressedAsset {
    const char* key; // "/index.html"
    const unsigned char* data;
    std::size_t size;
    std::size_t raw_size;
};

const std::vector<CompressedAsset>& compressed_assets();

// The decompressed page stored under exactly `key`, or none.
std::optional<shell::Asset> asset_by_key(std::string_view key);

// The page served for a local path, looked up in this order: the path itself (empty counts
// as "index.html"), the path with ".html", the path with "/index.html", then "index.html".
std::optional<shell::Asset> asset(std::string_view path);

} // namespace config
