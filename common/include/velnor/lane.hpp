#pragma once

// Work that runs one task at a time, in the order it was given, on a thread of the lane's own.
// Slow work whose time a page or the system decides (a file system that does not answer, a file
// manager that takes its time, a large body to decode) goes here instead of onto the main thread
// or the shared runtime, where it would hold up everything else; a lane holds up only itself.
//
// The thread exists only while tasks wait, so an idle lane costs nothing. Thread-safe; a lane
// may be destroyed while its thread still runs the tasks given before.

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>

namespace velnor {

class Lane {
public:
    // At most `limit` tasks wait at once; the one running does not count.
    explicit Lane(std::size_t limit = std::numeric_limits<std::size_t>::max());

    // Queues `task`. False, with `task` dropped unrun, when `limit` tasks wait already or no
    // thread could be made for it. An exception a task throws ends that task only.
    bool push(std::function<void()> task);

private:
    struct State;
    static void drain(const std::shared_ptr<State>& state);
    std::shared_ptr<State> m_state;
};

} // namespace velnor
