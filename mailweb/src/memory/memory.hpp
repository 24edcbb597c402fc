#pragma once

// The memory report: the resident memory of the application, of every process that descends
// from it, and of the WebKit services that the service manager lists for it. Each report takes
// its own snapshot of the process table; nothing carries over between reports.

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace memory {

using Pid = std::uint32_t;

struct Process {
    Pid pid = 0;
    std::optional<Pid> parent;
    std::uint64_t resident = 0; // bytes of the resident set
};

// Child id to parent id.
using ParentMap = std::unordered_map<Pid, Pid>;

// Every process that could be read from /proc, with its parent and resident bytes. A process
// that ends while it is read is left out.
std::vector<Process> snapshot();

// One /proc entry: the text of its `stat` and `statm` files. None when either is malformed.
std::optional<Process> read_process(Pid pid, std::string_view stat, std::string_view statm, std::uint64_t page_size);

ParentMap parents(const std::vector<Process>& processes);

// `root` and all its descendants. The result does not depend on the order of the map.
std::set<Pid> family(const ParentMap& parents, Pid root);

// The WebKit services in the service manager's domain of `pid`, in the order of its listing;
// empty where "launchctl" is not installed or cannot be run.
std::vector<Pid> webkit_services(Pid pid);

// The service ids in a "launchctl print" listing, in order.
std::vector<Pid> parse_services(std::string_view listing);
// The id that one line of the listing names, when it names a running WebKit service.
std::optional<Pid> service_line(std::string_view line);

// The resident bytes of the family of `self` in `processes` and of the listed services, each
// process counted once; an id the snapshot lacks adds nothing.
std::uint64_t total(const std::vector<Process>& processes, Pid self, const std::vector<Pid>& services);

// The whole report for the process `self`: the resident bytes of its family and its WebKit
// services, each counted once.
std::uint64_t report(Pid self);

// The page command `mail_memory`: the report for this process.
std::uint64_t mail_memory();

} // namespace memory
