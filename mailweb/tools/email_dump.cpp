// email-dump: shows what the viewer's email page would receive for email files.
//
//   email-dump FILE...   one line per file: the EmailPage JSON, or null when the file's
//                        reader returns nothing
//   email-dump --clean   HTML on standard input; prints {"html":...,"remoteContent":...}
//                        as the clean-up leaves it
//
// The file is read and its reader chosen by the viewer's own function: by content, the
// compound-file signature selecting the Outlook reader and anything else read as MIME.

#include "email/email.hpp"
#include "viewer/read.hpp"

#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace {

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
        const viewer::FileRead read = viewer::read_email_file(argv[i]);
        if (read.outcome != viewer::FileRead::Outcome::Read) {
            const bool unreadable = read.outcome == viewer::FileRead::Outcome::Unreadable;
            std::cerr << "email-dump: " << (unreadable ? "cannot read " : "too large for its reader: ") << argv[i]
                      << "\n";
            std::cout << "null\n";
            status = 1;
            continue;
        }
        std::cout << (read.email ? email::to_json(read.email->page()) : std::string("null")) << "\n";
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
