/*
 * Holds the sanitiser's policy as compile-time tables and answers lookups from them. Attribute
 * names map to Attribute values by binary search over a sorted table. Each allowed element gets a
 * 64-bit set of attribute bits: the global set, widened by that element's own entries, built once
 * on first use. URL-valued attributes are checked by reading their scheme the way a browser would
 * and looking it up in a sorted list. The static_asserts keep the searched tables in order,
 * because a lookup in an unsorted table would silently miss entries.
 */
#include "email/sanitize_policy.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <utility>

namespace email::detail {

namespace {

    using enum Attribute;

    // Pairs each name with the Attribute of the same spelling, one for every enumerator before
    // Unknown, which is why the size is 33.
    constexpr std::array<std::pair<std::string_view, Attribute>, 33> attribute_names { {
        { "align", Align },
        { "alt", Alt },
        { "background", Background },
        { "bgcolor", Bgcolor },
        { "border", Border },
        { "cellpadding", Cellpadding },
        { "cellspacing", Cellspacing },
        { "char", Char },
        { "charoff", Charoff },
        { "cite", Cite },
        { "class", Class },
        { "color", Color },
        { "colspan", Colspan },
        { "datetime", Datetime },
        { "dir", Dir },
        { "face", Face },
        { "headers", Headers },
        { "height", Height },
        { "href", Href },
        { "hreflang", Hreflang },
        { "id", Id },
        { "lang", Lang },
        { "rowspan", Rowspan },
        { "scope", Scope },
        { "size", Size },
        { "span", Span },
        { "src", Src },
        { "start", Start },
        { "style", Style },
        { "summary", Summary },
        { "title", Title },
        { "valign", Valign },
        { "width", Width },
    } };

    // Pairs compare name first, so a new entry put out of order fails the build instead of making
    // attribute_from_name miss it.
    static_assert(std::is_sorted(attribute_names.begin(), attribute_names.end()));

    // An attribute's enumerator value is its bit position. For example, Href is 18 and Hreflang is
    // 19, so bits({ Href, Hreflang }) is (1 << 18) | (1 << 19). The highest, Width, is bit 32,
    // well inside 64 bits.
    constexpr std::uint64_t bits(std::initializer_list<Attribute> attributes)
    {
        std::uint64_t set = 0;
        for (Attribute attribute : attributes)
            set |= std::uint64_t { 1 } << static_cast<unsigned>(attribute);
        return set;
    }

    // Background is a URL attribute, so it is kept only when is_url_attribute's scheme check
    // passes in write_start_tag.
    constexpr std::uint64_t global_attributes = bits({ Lang, Title, Style, Class, Id, Align, Valign, Width, Height,
        Bgcolor, Color, Dir, Border, Cellpadding, Cellspacing, Face, Size, Background });

    // A tag missing from this list gets 0 in attribute_table, and serialize_clean then writes its
    // content without the element.
    constexpr std::array<GumboTag, 78> allowed_elements { GUMBO_TAG_A, GUMBO_TAG_ABBR, GUMBO_TAG_ACRONYM,
        GUMBO_TAG_AREA, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE, GUMBO_TAG_B, GUMBO_TAG_BDI, GUMBO_TAG_BDO, GUMBO_TAG_BIG,
        GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BR, GUMBO_TAG_CAPTION, GUMBO_TAG_CENTER, GUMBO_TAG_CITE, GUMBO_TAG_CODE,
        GUMBO_TAG_COL, GUMBO_TAG_COLGROUP, GUMBO_TAG_DATA, GUMBO_TAG_DD, GUMBO_TAG_DEL, GUMBO_TAG_DETAILS,
        GUMBO_TAG_DFN, GUMBO_TAG_DIV, GUMBO_TAG_DL, GUMBO_TAG_DT, GUMBO_TAG_EM, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,
        GUMBO_TAG_FONT, GUMBO_TAG_FOOTER, GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5,
        GUMBO_TAG_H6, GUMBO_TAG_HEADER, GUMBO_TAG_HGROUP, GUMBO_TAG_HR, GUMBO_TAG_I, GUMBO_TAG_IMG, GUMBO_TAG_INS,
        GUMBO_TAG_KBD, GUMBO_TAG_LI, GUMBO_TAG_MAP, GUMBO_TAG_MARK, GUMBO_TAG_NAV, GUMBO_TAG_OL, GUMBO_TAG_P,
        GUMBO_TAG_PRE, GUMBO_TAG_Q, GUMBO_TAG_RP, GUMBO_TAG_RT, GUMBO_TAG_RTC, GUMBO_TAG_RUBY, GUMBO_TAG_S,
        GUMBO_TAG_SAMP, GUMBO_TAG_SMALL, GUMBO_TAG_SPAN, GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG, GUMBO_TAG_STYLE,
        GUMBO_TAG_SUB, GUMBO_TAG_SUMMARY, GUMBO_TAG_SUP, GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_TD, GUMBO_TAG_TH,
        GUMBO_TAG_THEAD, GUMBO_TAG_TIME, GUMBO_TAG_TR, GUMBO_TAG_TT, GUMBO_TAG_U, GUMBO_TAG_UL, GUMBO_TAG_VAR,
        GUMBO_TAG_WBR };

    // tfoot is listed with its attributes although the element itself is not allowed, so
    // those attributes never apply.
    constexpr std::array<std::pair<GumboTag, std::uint64_t>, 17> element_attributes { {
        { GUMBO_TAG_A, bits({ Href, Hreflang }) },
        { GUMBO_TAG_BDO, bits({ Dir }) },
        { GUMBO_TAG_BLOCKQUOTE, bits({ Cite }) },
        { GUMBO_TAG_COL, bits({ Align, Char, Charoff, Span }) },
        { GUMBO_TAG_COLGROUP, bits({ Align, Char, Charoff, Span }) },
        { GUMBO_TAG_DEL, bits({ Cite, Datetime }) },
        { GUMBO_TAG_HR, bits({ Align, Size, Width }) },
        { GUMBO_TAG_IMG, bits({ Align, Alt, Height, Src, Width }) },
        { GUMBO_TAG_INS, bits({ Cite, Datetime }) },
        { GUMBO_TAG_OL, bits({ Start }) },
        { GUMBO_TAG_Q, bits({ Cite }) },
        { GUMBO_TAG_TABLE, bits({ Align, Char, Charoff, Summary }) },
        { GUMBO_TAG_TBODY, bits({ Align, Char, Charoff }) },
        { GUMBO_TAG_TD, bits({ Align, Char, Charoff, Colspan, Headers, Rowspan }) },
        { GUMBO_TAG_TH, bits({ Align, Char, Charoff, Colspan, Headers, Rowspan, Scope }) },
        { GUMBO_TAG_THEAD, bits({ Align, Char, Charoff }) },
        { GUMBO_TAG_TR, bits({ Align, Char, Charoff }) },
    } };

    // The function-local static is built on first call, and C++ makes that initialisation
    // thread-safe. The table has one slot per tag up to GUMBO_TAG_LAST. For example, img's slot
    // ends up as the global set plus Align, Alt, Height, Src and Width.
    const std::array<std::uint64_t, GUMBO_TAG_LAST + 1>& attribute_table()
    {
        static const auto table = [] {
            std::array<std::uint64_t, GUMBO_TAG_LAST + 1> table {};
            for (GumboTag tag : allowed_elements)
                table[tag] = global_attributes;
            for (auto [tag, attributes] : element_attributes) {
                // Adding only to a slot that is already non-zero keeps an element outside
                // allowed_elements at 0, so its entry here changes nothing.
                if (table[tag])
                    table[tag] |= attributes;
            }
            return table;
        }();
        return table;
    }

    // RFC 3986 §3.1 schemes, compared in lower case.
    constexpr std::array<std::string_view, 27> allowed_schemes { "bitcoin", "cid", "data", "ftp", "ftps", "geo", "http",
        "https", "im", "irc", "ircs", "magnet", "mailto", "mms", "mx", "news", "nntp", "openpgp4fpr", "sip", "sms",
        "smsto", "ssh", "tel", "url", "webcal", "wtai", "xmpp" };

    // Lookups lowercase the scheme before the binary search, so entries must be lowercase as well
    // as sorted.
    static_assert(std::is_sorted(allowed_schemes.begin(), allowed_schemes.end()));

    // ASCII-only checks, unaffected by the C locale, unlike std::isalpha.
    bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// The match is exact and case-sensitive. lower_bound finds the first name not below the key, and
// the equality test confirms it. For example, "hrefl" lands on "hreflang", which does not match,
// so it gives Unknown, and so does "HREF".
Attribute attribute_from_name(std::string_view name)
{
    auto it = std::lower_bound(attribute_names.begin(), attribute_names.end(), name,
        [](const auto& entry, std::string_view key) { return entry.first < key; });
    return it != attribute_names.end() && it->first == name ? it->second : Unknown;
}

// Tags outside the table's range yield 0, the same as a disallowed element.
std::uint64_t allowed_attributes(GumboTag tag)
{
    const auto& table = attribute_table();
    return tag >= 0 && static_cast<std::size_t>(tag) < table.size() ? table[tag] : 0;
}

// Only these four values are scheme-checked. Every other kept attribute is written as escaped text
// without looking at its value.
bool is_url_attribute(Attribute attribute)
{
    return attribute == Href || attribute == Src || attribute == Cite || attribute == Background;
}

bool has_allowed_scheme(std::string_view url)
{
    // Read the scheme as the URL Standard's parser does: leading C0 controls and spaces
    // are stripped and tabs and newlines anywhere are dropped, so "java\tscript:" still
    // names javascript. Without a scheme the URL is relative.
    while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20)
        url.remove_prefix(1);
    // Longer than every listed scheme (the longest, "openpgp4fpr", has 11 letters). Collecting
    // stops here so the string stays small, and too_long rejects such a scheme when its colon
    // arrives.
    constexpr std::size_t longest = 16;
    std::string scheme;
    bool too_long = false;
    for (char c : url) {
        // These characters are skipped rather than ending the scheme, so they cannot split a
        // scheme such as "java\tscript" into something unrecognised.
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        // A colon counts only after at least one scheme character. A leading colon falls through
        // to the fits test below and makes the URL relative.
        if (c == ':' && !scheme.empty())
            return !too_long && std::binary_search(allowed_schemes.begin(), allowed_schemes.end(), scheme);
        // Scheme grammar: a letter first, then letters, digits, '+', '-' or '.'. For example,
        // "1http:" fails on its first character.
        const bool fits
            = is_ascii_alpha(c) || (!scheme.empty() && (is_ascii_digit(c) || c == '+' || c == '-' || c == '.'));
        // Any character outside the grammar before a colon means the text has no scheme, as with
        // "x y:z" or "a/b:c", so the URL is relative.
        if (!fits)
            return true;
        // The scheme is lowercased as it is collected, so "HtTp" is looked up as "http".
        if (scheme.size() < longest)
            scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        else
            too_long = true;
    }
    // The URL had no colon after a valid scheme prefix, so it is relative.
    return true;
}

// For these tags serialize_clean writes no end tag and pushes no frame, so it never visits any
// children the parser gave them.
bool is_void(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR:
        return true;
    default:
        return false;
    }
}

} // namespace email::detail
