/*
 * Answers, per Content-ID, whether the HTML holds "cid:" plus the id. Each fresh scan charges the
 * HTML's whole length to the budget, and each scanned answer is cached.
 */
#include "email/eml/references.hpp"

namespace email {

ReferenceFinder::ReferenceFinder(std::string_view html, std::size_t budget)
    : m_html(html)
    , m_budget(budget)
{
}

bool ReferenceFinder::references(std::string_view content_id)
{
    std::string reference = "cid:";
    reference += strip_angle_brackets(content_id);
    if (const auto known = m_answers.find(reference); known != m_answers.end())
        return known->second;
    // An id refused here is not cached, and it stays refused because the budget only shrinks.
    if (m_html.size() > m_budget)
        return false;
    m_budget -= m_html.size();
    const bool found = m_html.find(reference) != std::string_view::npos;
    m_answers.emplace(std::move(reference), found);
    return found;
}

} // namespace email
