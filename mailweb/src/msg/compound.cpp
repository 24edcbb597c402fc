/*
 * Reads a compound file held in memory through libgsf's OLE2 reader, exposing only the root
 * listing and whole-stream reads. open checks the size limit and the census bounds before libgsf
 * parses anything, then wraps the bytes in a memory input and opens the root storage over it; the
 * object owns both. read_stream splits a "/" path into storage names and a stream name, resolves
 * the storages through storage_at, then reads the stream in one piece. storage_at and read_stream
 * update mutable members (the one cached storage and the read budget) from const methods with no
 * locking, so calls on one object are not synchronised.
 */
#include "msg/compound.hpp"

#include "msg/census.hpp"

#include <gsf/gsf-infile-impl.h>
#include <gsf/gsf.h>

#include <memory>
#include <mutex>
#include <utility>

namespace msg {

namespace {

    // Log handler that ignores every message it receives; it is installed below for libgsf's two
    // log domains.
    void discard_log_cb(const gchar*, GLogLevelFlags, const gchar*, gpointer) { }

    // libgsf reports damaged files on stderr; the reader reports them as absent properties or a
    // file that does not open, so those messages are dropped.
    void ensure_initialised()
    {
        static std::once_flag once;
        // call_once runs gsf_init and the handler setup exactly once per process, even when
        // several threads open files at the same time.
        std::call_once(once, [] {
            gsf_init();
            // The mask covers every ordinary level together with the fatal and recursion flags, so
            // no message from these domains reaches the default handler.
            const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
            for (const char* domain : { "libgsf", "libgsf:msole" })
                g_log_set_handler(domain, levels, discard_log_cb, nullptr);
        });
    }

    // Deleter that drops the single reference an OwnedInput holds.
    struct Unref {
        void operator()(gpointer object) const
        {
            if (object != nullptr)
                g_object_unref(object);
        }
    };
    using OwnedInput = std::unique_ptr<GsfInput, Unref>;

    // The class methods report a child that cannot be opened through GError; the public wrappers
    // would print it on stderr under no log domain of their own.
    GsfInfileClass* infile_class(GsfInfile* infile) { return GSF_INFILE_CLASS(G_OBJECT_GET_CLASS(infile)); }

    // Calls the class method directly instead of the public wrapper, so a failure only frees its
    // GError and returns an empty pointer.
    OwnedInput child_at(GsfInfile* infile, int index)
    {
        GError* error = nullptr;
        OwnedInput child(infile_class(infile)->child_by_index(infile, index, &error));
        if (error != nullptr)
            g_error_free(error);
        return child;
    }

    // Same as child_at, but looks the child up by name; a missing or unreadable child gives an
    // empty pointer.
    OwnedInput child_named(GsfInfile* infile, const char* name)
    {
        GError* error = nullptr;
        OwnedInput child(infile_class(infile)->child_by_name(infile, name, &error));
        if (error != nullptr)
            g_error_free(error);
        return child;
    }

    // Being a GsfInfile is not enough to count as a storage; the child count must also be zero or
    // more.
    bool is_storage(GsfInput* input) { return GSF_IS_INFILE(input) && gsf_infile_num_children(GSF_INFILE(input)) >= 0; }

    // Streams larger than the whole file cannot be read from it.
    std::size_t read_budget_for(std::size_t file_size) { return 2 * file_size + 1024 * 1024; }

} // namespace

std::optional<CompoundFile> CompoundFile::open(std::span<const std::uint8_t> bytes)
{
    // libgsf must be initialised before any of its calls, including the memory input below.
    ensure_initialised();
    // Both checks run before libgsf sees the bytes, so an oversized or malformed directory is
    // refused without being parsed.
    if (bytes.size() > max_file_bytes || !census::within_bounds(bytes))
        return std::nullopt;
    // FALSE means libgsf does not take ownership of the bytes, which is why they must outlive the
    // result.
    OwnedInput input(gsf_input_memory_new(bytes.data(), static_cast<gsf_off_t>(bytes.size()), FALSE));
    if (!input)
        return std::nullopt;
    GsfInfile* root = gsf_infile_msole_new(input.get(), nullptr);
    if (root == nullptr)
        return std::nullopt;
    // The budget scales with the file: a 10 MiB file may return 2 × 10 MiB + 1 MiB = 21 MiB from
    // all its reads together.
    return CompoundFile(input.release(), root, read_budget_for(bytes.size()));
}

CompoundFile::CompoundFile(GsfInput* input, GsfInfile* root, std::size_t budget)
    : m_input(input)
    , m_root(root)
    , m_read_budget(budget)
{
}

// The moved-from object ends up holding null pointers, so its destructor releases nothing; the
// budget is copied.
CompoundFile::CompoundFile(CompoundFile&& other) noexcept
    : m_input(std::exchange(other.m_input, nullptr))
    , m_root(std::exchange(other.m_root, nullptr))
    , m_read_budget(other.m_read_budget)
    , m_cached_path(std::move(other.m_cached_path))
    , m_cached_storage(std::exchange(other.m_cached_storage, nullptr))
{
}

// Releases the objects in the reverse order they were acquired: the cached storage, then the root,
// then the input.
CompoundFile::~CompoundFile()
{
    if (m_cached_storage != nullptr)
        g_object_unref(m_cached_storage);
    if (m_root != nullptr)
        g_object_unref(m_root);
    if (m_input != nullptr)
        g_object_unref(m_input);
}

std::vector<Entry> CompoundFile::root_children(std::string_view prefix) const
{
    std::vector<Entry> entries;
    const int count = gsf_infile_num_children(m_root);
    for (int i = 0; i < count; ++i) {
        const char* name = gsf_infile_name_by_index(m_root, i);
        if (name == nullptr || !std::string_view(name).starts_with(prefix))
            continue;
        // The child is opened only to classify it and is released at the end of the iteration. A
        // child that fails to open is listed as a stream.
        OwnedInput child = child_at(m_root, i);
        Entry entry;
        entry.name = name;
        entry.is_storage = child && is_storage(child.get());
        entry.path = "/" + entry.name;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Returns a borrowed pointer, either the root or the cached storage. It stays valid until a later
// call caches a different path. An empty list gives the root and is never cached.
GsfInfile* CompoundFile::storage_at(const std::vector<std::string_view>& names) const
{
    if (names.empty())
        return m_root;
    std::string key;
    // The key is each name prefixed by "/", so {"a", "b"} gives "/a/b", the same form as
    // m_cached_path.
    for (const std::string_view name : names)
        (key += '/') += name;
    if (m_cached_storage && key == m_cached_path)
        return GSF_INFILE(m_cached_storage);
    OwnedInput current;
    GsfInfile* storage = m_root;
    // current holds the storage reached so far; each move releases the one before it. If any step
    // is missing or is a stream, the result is nullptr and the cache stays untouched.
    for (const std::string_view name : names) {
        OwnedInput child = child_named(storage, std::string(name).c_str());
        if (!child || !is_storage(child.get()))
            return nullptr;
        current = std::move(child);
        storage = GSF_INFILE(current.get());
    }
    // Attachments are read one storage after another; keeping the last one open saves a walk
    // of the root's children for every property.
    if (m_cached_storage != nullptr)
        g_object_unref(m_cached_storage);
    m_cached_storage = current.release();
    m_cached_path = std::move(key);
    return storage;
}

std::optional<email::Bytes> CompoundFile::read_stream(std::string_view path) const
{
    std::vector<std::string_view> names;
    // Empty segments are skipped, so "/a//b/" splits into {"a", "b"}. After the last segment,
    // start becomes size + 1, which ends the loop.
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (names.empty())
        return std::nullopt; // the root is a storage
    const std::string stream_name(names.back());
    names.pop_back();
    GsfInfile* storage = storage_at(names);
    if (storage == nullptr)
        return std::nullopt;
    OwnedInput stream = child_named(storage, stream_name.c_str());
    // A path whose last name is a storage gives nothing.
    if (!stream || is_storage(stream.get()))
        return std::nullopt;

    const gsf_off_t size = gsf_input_size(stream.get());
    // A stream larger than the remaining budget fails without using any of it.
    if (size < 0 || static_cast<std::uint64_t>(size) > m_read_budget)
        return std::nullopt;
    email::Bytes bytes(static_cast<std::size_t>(size));
    // An empty stream gives an empty result without calling read.
    if (size > 0 && gsf_input_read(stream.get(), static_cast<std::size_t>(size), bytes.data()) == nullptr)
        return std::nullopt;
    // Only a successful read is charged against the budget.
    m_read_budget -= bytes.size();
    return bytes;
}

} // namespace msg
