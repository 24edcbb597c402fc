#include "viewer/read.hpp"

#include "downloads/names.hpp"
#include "email/eml/eml.hpp"
#include "email/eml/limits.hpp"
#include "msg/compound.hpp"
#include "msg/msg.hpp"

#include "velnor/file.hpp"

#include <algorithm>

namespace viewer {

bool is_compound_file(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= COMPOUND_FILE_SIGNATURE.size()
        && std::equal(COMPOUND_FILE_SIGNATURE.begin(), COMPOUND_FILE_SIGNATURE.end(), bytes.begin());
}

std::size_t reader_limit(std::span<const std::uint8_t> start)
{
    return is_compound_file(start) ? msg::max_file_bytes : email::limits::max_input_bytes;
}

NamedEmail::NamedEmail(email::Email email)
    : m_email(std::move(email))
{
    m_names.reserve(m_email.page.attachments.size());
    for (email::AttachmentInfo& attachment : m_email.page.attachments) {
        m_names.push_back(downloads::safe_name(attachment.name));
        attachment.name = m_names.back().text();
    }
}

std::optional<NamedEmail> read_email(std::span<const std::uint8_t> bytes)
{
    std::optional<email::Email> email = is_compound_file(bytes) ? msg::read(bytes) : email::read_eml(bytes);
    if (!email)
        return std::nullopt;
    return NamedEmail(std::move(*email));
}

FileRead read_email_file(const std::filesystem::path& path)
{
    auto file = velnor::RegularFile::open(path);
    if (!file)
        return {};
    // The reader, and so the size it accepts, depends on the first bytes. A larger file is not
    // read into memory at all, and one that grows while it is read stops one byte past the
    // limit.
    email::Bytes bytes;
    if (!file->read(COMPOUND_FILE_SIGNATURE.size(), bytes))
        return {};
    const std::size_t limit = reader_limit(bytes);
    if (file->size() > limit)
        return FileRead { FileRead::Outcome::TooLarge, std::nullopt };
    if (!file->read(limit + 1 - bytes.size(), bytes))
        return {};
    if (bytes.size() > limit)
        return FileRead { FileRead::Outcome::TooLarge, std::nullopt };
    return FileRead { FileRead::Outcome::Read, read_email(bytes) };
}

} // namespace viewer
