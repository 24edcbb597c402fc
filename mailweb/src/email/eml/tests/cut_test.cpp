// Email files cut short: the email says so, the attachment whose part the cut went through is
// marked incomplete with what was left of it, and nothing whole is marked.
#include "email/eml/eml.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<email::Email> read(std::string_view text)
{
    return email::read_eml(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// 3,000 bytes of 0..255 over and over, base64 in lines of 76.
std::string pdf_base64()
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (unsigned i = 0; i < 3000; i += 3) {
        const unsigned triple = (i % 256) << 16 | ((i + 1) % 256) << 8 | ((i + 2) % 256);
        for (int shift : { 18, 12, 6, 0 })
            out += alphabet[triple >> shift & 63];
        if (out.size() % 77 == 76)
            out += '\n';
    }
    return out + "\n";
}

const std::string PDF = pdf_base64();
const std::string INNER = "From: in@example.com\nSubject: Inner\nContent-Type: multipart/mixed; boundary=in\n\n"
                          "--in\nContent-Type: text/plain\n\nInner text, long enough to be cut inside.\n--in--\n";

// A text body, notes.txt, then the last part: contract.pdf in base64, or an attached message.
std::string message(bool attached_message = false)
{
    std::string last = attached_message
        ? "Content-Type: message/rfc822\nContent-Disposition: attachment; filename=\"inner.eml\"\n\n" + INNER
        : "Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"contract.pdf\"\n"
          "Content-Transfer-Encoding: base64\n\n"
            + PDF;
    return "From: a@example.com\nSubject: Cut\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=out\n\n"
           "--out\nContent-Type: text/plain\n\nThe body.\n"
           "--out\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\"notes.txt\"\n\nNotes.\n"
           "--out\n"
        + last + "--out--\n";
}

// A message whose only part is the attachment.
std::string single(const std::string& body)
{
    return "From: a@example.com\nSubject: One file\nMIME-Version: 1.0\nContent-Type: application/pdf\n"
           "Content-Disposition: attachment; filename=\"contract.pdf\"\nContent-Transfer-Encoding: base64\n\n"
        + body;
}

std::string before(const std::string& text, const std::string& mark, std::ptrdiff_t shift = 0)
{
    const std::size_t at = text.find(mark);
    EXPECT_NE(at, std::string::npos) << mark;
    return text.substr(0, static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + shift));
}

struct CutCase {
    const char* name;
    std::string bytes;
    // The attachments in order: true for each marked incomplete.
    std::vector<bool> marked;
    bool email_incomplete;
};

void PrintTo(const CutCase& row, std::ostream* out) { *out << row.name; }

class Cut : public testing::TestWithParam<CutCase> { };

TEST_P(Cut, MarksTheEmailAndOnlyTheAttachmentTheCutWentThrough)
{
    const CutCase& c = GetParam();
    const auto email = read(c.bytes);
    ASSERT_TRUE(email);
    const email::EmailPage& page = email->page;
    EXPECT_EQ(page.incomplete, c.email_incomplete);
    ASSERT_EQ(page.attachments.size(), c.marked.size());
    const auto json = nlohmann::json::parse(email::to_json(page));
    EXPECT_EQ(json.value("incomplete", false), c.email_incomplete);
    EXPECT_EQ(json.contains("incomplete"), c.email_incomplete);
    for (std::size_t i = 0; i < c.marked.size(); ++i) {
        EXPECT_EQ(page.attachments[i].incomplete, c.marked[i]) << page.attachments[i].name;
        // A whole attachment carries no mark at all.
        EXPECT_EQ(json["attachments"][i].value("incomplete", false), c.marked[i]) << page.attachments[i].name;
        EXPECT_EQ(json["attachments"][i].contains("incomplete"), c.marked[i]) << page.attachments[i].name;
    }
}

const std::string WHOLE = message();
const std::string WHOLE_INNER = message(true);

INSTANTIATE_TEST_SUITE_P(Files, Cut,
    testing::Values(CutCase { "Whole", WHOLE, { false, false }, false },
        CutCase { "WholeWithAnAttachedMessage", WHOLE_INNER, { false, false }, false },
        // Cut two thirds into the PDF's base64, at a line's end and mid-line.
        CutCase { "InsideTheLastPartAtALineEnd", before(WHOLE, "--out--", -1358), { false, true }, true },
        CutCase { "InsideTheLastPartMidLine", before(WHOLE, "--out--", -1391), { false, true }, true },
        // Everything of the PDF is there; only the closing delimiter is missing.
        CutCase { "BeforeTheClosingDelimiter", before(WHOLE, "--out--"), { false, true }, true },
        // Cut after the delimiter that closes notes.txt: the cut took nothing of it.
        CutCase { "AfterADelimiter", before(WHOLE, "Content-Type: application/pdf"), { false }, true },
        // Inside the PDF's header: a part is there, but neither its name nor its body.
        CutCase { "InsideTheLastPartsHeader", before(WHOLE, "filename=\"contract.pdf\"", 12), { false, true }, true },
        // Inside the text attachment: the PDF never began.
        CutCase { "InsideAnEarlierPart", before(WHOLE, "Notes.", 3), { true }, true },
        CutCase { "InsideTheBody", before(WHOLE, "The body.", 4), {}, true },
        CutCase { "InsideAnAttachedMessage", before(WHOLE_INNER, "long enough"), { false, true }, true },
        // A single part gives GMime nothing to miss: its base64 ending mid-group tells.
        CutCase { "SinglePartWhole", single(PDF), { false }, false },
        CutCase { "SinglePartCutMidGroup", single(PDF.substr(0, 2003)), { true }, true },
        CutCase { "SinglePartCutMidGroupAtALineEnd", single(PDF.substr(0, 1537) + "\n"), { true }, true }),
    [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

TEST(Cut, TheCutAttachmentKeepsWhatWasThereUnderItsName)
{
    const auto whole = read(WHOLE);
    const auto cut = read(before(WHOLE, "--out--", -1391));
    ASSERT_TRUE(whole && cut);
    ASSERT_EQ(whole->files.size(), 2u);
    ASSERT_EQ(cut->files.size(), 2u);
    EXPECT_EQ(whole->files[1].size(), 3000u);
    EXPECT_EQ(cut->page.attachments[1].name, "contract.pdf");
    EXPECT_EQ(cut->page.attachments[1].size, cut->files[1].size());
    ASSERT_LT(cut->files[1].size(), 3000u);
    ASSERT_GT(cut->files[1].size(), 1500u);
    // What is there is the start of the file, byte for byte.
    EXPECT_TRUE(std::equal(cut->files[1].begin(), cut->files[1].end(), whole->files[1].begin()));
    EXPECT_EQ(cut->files[0], whole->files[0]);
}

} // namespace
