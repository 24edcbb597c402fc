#pragma once

// The three compound-file operations the Outlook reader needs, over libgsf, on a file held in
// memory: open it, list the root storage's children, read one stream whole by its path.

#include "email/email.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GsfInfile GsfInfile;
typedef struct _GsfInput GsfInput;

namespace msg {

// Whole files above this size are refused unread. Outlook keeps attachments unencoded, so
// reading is mostly copying; the bound keeps a viewer window's memory within reason.
inline constexpr std::size_t max_file_bytes = 256u * 1024 * 1024;

struct Entry {
    std::string name;
    bool is_storage = false;
    std::string path; // "/" and the name
};

class CompoundFile {
public:
    // Opens `bytes`, which must outlive the result. Nothing when the bytes are not a compound
    // file, when its header, allocation tables or directory are damaged, or when the file or
    // its directory exceeds the reader's bounds.
    static std::optional<CompoundFile> open(std::span<const std::uint8_t> bytes);

    CompoundFile(CompoundFile&& other) noexcept;
    CompoundFile& operator=(CompoundFile&&) = delete;
    CompoundFile(const CompoundFile&) = delete;
    CompoundFile& operator=(const CompoundFile&) = delete;
    ~CompoundFile();

    // The direct children of the root storage whose names begin with `prefix` (all of them
    // for an empty prefix), in the directory order libgsf gives. Only those children are
    // opened to tell storages from streams.
    std::vector<Entry> root_children(std::string_view prefix = {}) const;

    // The whole stream at `path` ("/" separated, from the root). Nothing when the path names
    // nothing or a storage, when the stream cannot be read, or when the file's read budget
    // is spent.
    std::optional<email::Bytes> read_stream(std::string_view path) const;

private:
    CompoundFile(GsfInput* input, GsfInfile* root, std::size_t budget);
    GsfInfile* storage_at(const std::vector<std::string_view>& names) const;

    GsfInput* m_input = nullptr;
    GsfInfile* m_root = nullptr;
    // Bytes all stream reads together may still return. Streams may share sectors, so a
    // crafted file could otherwise make every read return the whole file again.
    mutable std::size_t m_read_budget = 0;
    // The storage read last, kept open.
    mutable std::string m_cached_path;
    mutable GsfInput* m_cached_storage = nullptr;
};

} // namespace msg
