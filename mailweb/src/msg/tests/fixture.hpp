/*
 * Builds small Outlook-style compound files in memory for the tests. A tree of Node values is
 * passed to compound_file, which writes each node through libgsf's OLE2 writer (recursing into
 * storages via write_node) and copies the finished bytes out. The other helpers produce names and
 * payloads in the forms the reader looks up: property stream names, attachment storage names and
 * UTF-16LE text.
 */
#pragma once

// Small Outlook message files for the tests, written with libgsf's compound-file writer.

#include <gsf/gsf.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace msg::fixture {

using Bytes = std::vector<std::uint8_t>;

// A stream (with bytes) or a storage (with children) in the file.
struct Node {
    std::string name;
    // Present bytes (even when empty) make the node a stream; absent bytes make it a storage, and
    // only storages use children.
    std::optional<Bytes> bytes;
    std::vector<Node> children;
};

inline Bytes raw(std::string_view text) { return Bytes(text.begin(), text.end()); }

// UTF-8 text as UTF-16LE code units (BMP only, enough for the tests), with a zero unit.
inline Bytes utf16(std::string_view ascii, bool terminate = true)
{
    // Each input byte becomes one 16-bit unit with a zero high byte, so "ab" gives 61 00 62 00,
    // plus 00 00 when terminated.
    Bytes out;
    for (const char c : ascii) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    if (terminate)
        out.insert(out.end(), { 0, 0 });
    return out;
}

// Produces the same name msg::stream builds, without its leading "/"; for example, 0x0037 and
// 0x001F give "__substg1.0_0037001F".
inline std::string property_name(std::uint16_t id, std::uint16_t type)
{
    char name[32];
    std::snprintf(name, sizeof name, "__substg1.0_%04X%04X", static_cast<unsigned>(id), static_cast<unsigned>(type));
    return name;
}

inline Node stream(std::string name, Bytes bytes) { return Node { std::move(name), std::move(bytes), {} }; }
inline Node property(std::uint16_t id, std::uint16_t type, Bytes bytes)
{
    return stream(property_name(id, type), std::move(bytes));
}
// The text is written with its zero terminator, which msg::string then strips.
inline Node unicode(std::uint16_t id, std::string_view text) { return property(id, 0x001F, utf16(text)); }
inline Node storage(std::string name, std::vector<Node> children)
{
    return Node { std::move(name), std::nullopt, std::move(children) };
}
// Index 0 gives "__attach_version1.0_#00000000", which matches the reader's attachment prefix.
inline std::string attachment_name(int index)
{
    char name[32];
    std::snprintf(name, sizeof name, "__attach_version1.0_#%08X", static_cast<unsigned>(index));
    return name;
}

inline void write_node(GsfOutfile* parent, const Node& node)
{
    // The last argument is true for a storage, that is, a node with no bytes.
    GsfOutput* child = gsf_outfile_new_child(parent, node.name.c_str(), !node.bytes.has_value());
    if (node.bytes) {
        // An empty stream is created without any write, so it exists with size zero.
        if (!node.bytes->empty())
            gsf_output_write(child, node.bytes->size(), node.bytes->data());
    } else {
        for (const Node& grandchild : node.children)
            write_node(GSF_OUTFILE(child), grandchild);
    }
    // Each child is closed and released before the next sibling is written.
    gsf_output_close(child);
    g_object_unref(child);
}

inline Bytes compound_file(const std::vector<Node>& root)
{
    GsfOutput* memory = gsf_output_memory_new();
    GsfOutfile* file = gsf_outfile_msole_new(memory);
    for (const Node& node : root)
        write_node(file, node);
    // Closing the compound file writes its directory and tables into the memory output.
    gsf_output_close(GSF_OUTPUT(file));
    g_object_unref(file);
    // The bytes are copied out before the memory output is released.
    const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory));
    Bytes bytes(data, data + gsf_output_size(memory));
    g_object_unref(memory); // closed together with the compound file
    return bytes;
}

} // namespace msg::fixture
