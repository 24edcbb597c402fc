#pragma once

// Whether an HTML body refers to a part by its Content-ID ("cid:" and the id without its angle
// brackets, as an exact substring of the body before clean-up).
//
// Each question scans the body, and a file can ask as many questions as it has parts. The
// scanning is budgeted: once a body has been scanned `budget` bytes' worth, further ids count
// as not referenced, so their parts are listed as attachments and their references stay in
// the HTML. The answer for one id is remembered.

#include "email/html.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace email {

inline constexpr std::size_t default_reference_scan_budget = 256u * 1024 * 1024;

class ReferenceFinder {
public:
    explicit ReferenceFinder(std::string_view html, std::size_t budget = default_reference_scan_budget);

    bool references(std::string_view content_id);

private:
    std::string_view m_html;
    std::size_t m_budget;
    std::unordered_map<std::string, bool> m_answers;
};

} // namespace email
