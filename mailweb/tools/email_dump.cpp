// email-dump: shows what the viewer's email page would receive for email files.
//
//   email-dump FILE...   one line per file: the EmailPage JSON, or null when the file's
//                        reader returns nothing
//   email-dump --clean   HTML on standard input; prints {"html":...,"remoteContent":...}
//                        as the clean-up leaves it
//
// The reader is chosen by content, as the viewer chooses it: the compound-file signature
// selects the Outlook reader, anything else is read as MIME.

#include "email/email.hpp"
#include "email/eml/eml.hpp"
#include "msg/msg.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::array<std::uint8_t, 8> compound_file_signature = { 0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1 };

std::optional<email::Email> read_email(const std::vector<std::uint8_t>& bytes)
{
    const bool compound = bytes.size() >= compound_file_signature.size()
        && std::equal(compound_file_signature.begin(), compound_file_signature.end(), bytes.begin());
    if (compound)
        return msg::read(bytes);
    return email::read_eml(bytes);
}

int clean_standard_input()
{
    const std::string html((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const email::Email email = email::finish({}, html, std::nullopt, {}, {}, {});
    std::cout << "{\"html\":" << email::json_string(email.page.html.value_or(""))
              << ",\"remoteContent\":" << (email.page.remote_content ? "true" : "false") << "}\n";
    return 0;
}

int dump_files(int argc, char** argv)
{
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        std::ifstream in;
        if (std::filesystem::is_regular_file(argv[i], error))
            in.open(argv[i], std::ios::binary);
        if (!in.is_open()) {
            std::cerr << "email-dump: cannot read " << argv[i] << "\n";
            std::cout << "null\n";
            status = 1;
            continue;
        }
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto email = read_email(bytes);
        std::cout << (email ? email::to_json(email->page) : std::string("null")) << "\n";
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string_view(argv[1]) == "--clean")
        return clean_standard_input();
    if (argc < 2) {
        std::cerr << "usage: email-dump FILE... | email-dump --clean < page.html\n";
        return 2;
    }
    return dump_files(argc, argv);
}
