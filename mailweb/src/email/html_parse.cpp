#include "email/html_parse.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace email::detail {

namespace {

    std::chrono::nanoseconds thread_cpu_time()
    {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }

} // namespace

ParseBudget budget_for(std::size_t size)
{
    // Gumbo's tree takes up to a few dozen times the bytes of tag-dense markup, and it
    // parses about 15 to 60 MB a second depending on the markup. The budget leaves room
    // for both several times over, so only inputs that drive the parser into its
    // super-linear paths run past it.
    constexpr std::size_t mebibyte = 1u << 20;
    ParseBudget budget;
    budget.max_bytes = std::min<std::size_t>(64 * size + 64 * mebibyte, 1024 * mebibyte);
    budget.max_cpu_time = std::chrono::milliseconds(250) + std::chrono::milliseconds(100) * size / mebibyte;
    return budget;
}

// A size-class allocator for one parse. Small blocks come from large chunks and return to
// per-class free lists; big blocks (growing text, attribute values, child vectors) are
// allocated one by one and linked so the destructor finds them. Freeing the arena frees
// the whole tree in time linear in the number of chunks and big blocks, with no recursion.
class Arena {
public:
    explicit Arena(const ParseBudget& budget)
        : m_budget(budget)
    {
    }

    ~Arena()
    {
        for (Chunk* chunk = m_chunks; chunk;) {
            Chunk* next = chunk->next;
            std::free(chunk);
            chunk = next;
        }
        for (LargeHeader* block = m_large; block;) {
            LargeHeader* next = block->next;
            std::free(block);
            block = next;
        }
    }

    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // While armed, running past the budget jumps back to `target`.
    void arm(std::jmp_buf* target)
    {
        m_abort = target;
        m_cpu_deadline = thread_cpu_time() + m_budget.max_cpu_time;
    }
    void disarm() { m_abort = nullptr; }

    void* allocate(std::size_t size)
    {
        if ((++m_allocations & 255) == 0)
            check_time();
        if (size > max_small)
            return allocate_large(size);
        const std::size_t cls = (size + granule - 1) / granule + (size == 0);
        if (FreeBlock* block = m_free[cls]) {
            m_free[cls] = block->next;
            return block;
        }
        const std::size_t total = header + cls * granule;
        if (m_chunk_left < total)
            new_chunk();
        auto* raw = m_chunk_next;
        m_chunk_next += total;
        m_chunk_left -= total;
        reinterpret_cast<std::uint64_t*>(raw)[1] = cls;
        return raw + header;
    }

    void deallocate(void* pointer)
    {
        if (!pointer)
            return;
        auto* bytes = static_cast<unsigned char*>(pointer);
        const std::uint64_t cls = reinterpret_cast<std::uint64_t*>(bytes - header)[1];
        if (cls == large_marker) {
            auto* block = reinterpret_cast<LargeHeader*>(bytes - sizeof(LargeHeader));
            if (block->prev)
                block->prev->next = block->next;
            else
                m_large = block->next;
            if (block->next)
                block->next->prev = block->prev;
            m_live_large -= block->size;
            std::free(block);
            return;
        }
        auto* block = static_cast<FreeBlock*>(pointer);
        block->next = m_free[cls];
        m_free[cls] = block;
    }

private:
    static constexpr std::size_t header = 16;
    static constexpr std::size_t granule = 16;
    static constexpr std::size_t max_small = 1024;
    static constexpr std::size_t chunk_size = 256 * 1024;
    static constexpr std::uint64_t large_marker = ~std::uint64_t { 0 };

    struct FreeBlock {
        FreeBlock* next;
    };
    struct alignas(16) Chunk {
        Chunk* next;
    };
    struct LargeHeader {
        LargeHeader* prev;
        LargeHeader* next;
        std::size_t size;
        std::uint64_t marker;
    };
    static_assert(sizeof(LargeHeader) % 16 == 0);

    void over_budget()
    {
        assert(m_abort);
        std::longjmp(*m_abort, 1);
    }

    void check_time()
    {
        if (m_abort && thread_cpu_time() > m_cpu_deadline)
            over_budget();
    }

    void charge(std::size_t bytes)
    {
        if (m_live_chunks + m_live_large + bytes > m_budget.max_bytes)
            over_budget();
    }

    void new_chunk()
    {
        charge(chunk_size);
        // Nothing here may throw: an exception cannot cross Gumbo's C frames.
        auto* chunk = static_cast<Chunk*>(std::malloc(chunk_size));
        if (!chunk)
            over_budget();
        chunk->next = m_chunks;
        m_chunks = chunk;
        m_live_chunks += chunk_size;
        m_chunk_next = reinterpret_cast<unsigned char*>(chunk + 1);
        m_chunk_left = chunk_size - sizeof(Chunk);
    }

    void* allocate_large(std::size_t size)
    {
        // Growing buffers come through here at every doubling, so a long run of text that
        // allocates nothing else still meets the clock.
        check_time();
        charge(size);
        auto* block = static_cast<LargeHeader*>(std::malloc(sizeof(LargeHeader) + size));
        if (!block)
            over_budget();
        block->prev = nullptr;
        block->next = m_large;
        block->size = size;
        block->marker = large_marker;
        if (m_large)
            m_large->prev = block;
        m_large = block;
        m_live_large += size;
        return block + 1;
    }

    ParseBudget m_budget;
    std::jmp_buf* m_abort = nullptr;
    std::chrono::nanoseconds m_cpu_deadline {};
    std::uint64_t m_allocations = 0;

    Chunk* m_chunks = nullptr;
    unsigned char* m_chunk_next = nullptr;
    std::size_t m_chunk_left = 0;
    std::size_t m_live_chunks = 0;
    std::array<FreeBlock*, max_small / granule + 1> m_free {};

    LargeHeader* m_large = nullptr;
    std::size_t m_live_large = 0;
};

namespace {

    void* allocate_cb(void* arena, std::size_t size) { return static_cast<Arena*>(arena)->allocate(size); }

    void deallocate_cb(void* arena, void* pointer) { static_cast<Arena*>(arena)->deallocate(pointer); }

} // namespace

ParsedFragment::ParsedFragment() = default;

// Every node lives in the arena, which frees them all at once.
ParsedFragment::~ParsedFragment() = default;

const GumboNode& ParsedFragment::root() const { return *m_output->root; }

std::unique_ptr<ParsedFragment> ParsedFragment::parse(std::string_view html, const ParseBudget& budget)
{
    std::unique_ptr<ParsedFragment> fragment(new ParsedFragment);
    fragment->m_arena = std::make_unique<Arena>(budget);
    Arena* arena = fragment->m_arena.get();

    GumboOptions options = kGumboDefaultOptions;
    options.allocator = allocate_cb;
    options.deallocator = deallocate_cb;
    options.userdata = arena;
    options.max_errors = 0;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;

    // Gumbo is C: jumping out of it from the allocator skips no destructor, and every
    // block it held is the arena's, which the caller's unique_ptr frees.
    std::jmp_buf over_budget;
    if (setjmp(over_budget) != 0)
        return nullptr;
    arena->arm(&over_budget);
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    arena->disarm();
    fragment->m_output = output;
    return fragment;
}

} // namespace email::detail
