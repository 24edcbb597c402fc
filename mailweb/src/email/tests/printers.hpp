#pragma once

// How failure messages of the readers' tests show the email model's records: field by field.

#include "email/email.hpp"

#include <ostream>

namespace email {

inline void PrintTo(const AttachmentInfo& info, std::ostream* out)
{
    *out << "{" << info.name << ", " << info.size << ", " << info.mime << "}";
}

} // namespace email
