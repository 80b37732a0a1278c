// The sdbupdate command's text for terminals, log files and JSON: bytes
// that are not well-formed UTF-8 come out as \xNN, well-formed text as it is.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "text.h"

namespace {

struct Row {
    const char *name;
    std::string in;
    std::string printable;  // Printable(in)
};

const Row kRows[] = {
    {"ascii", "connect ERROR! 3", "connect ERROR! 3"},
    {"GB2312 full-width comma",
     "ERROR!\xA3\xAC"
     "connectTimes",
     "ERROR!\\xA3\\xACconnectTimes"},
    {"two-byte letter", "gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
    {"four-byte sign", "\xF0\x9F\x94\x91", "\xF0\x9F\x94\x91"},
    {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
    {"surrogate half", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    {"cut three-byte sequence", "x\xE2\x82", "x\\xE2\\x82"},
    {"lone continuation byte", "\x80z", "\\x80z"},
    {"carriage return and escape", "a\rb\x1B", "a\\x0Db\\x1B"},
    {"tab kept", "a\tb", "a\tb"},
};

TEST(CliText, PrintableEscapesWhatIsNotUtf8) {
    for (const Row &r : kRows) {
        EXPECT_EQ(sdbcli::Printable(r.in), r.printable) << r.name;
    }
}

// A strict JSON parser (it refuses text that is not UTF-8) reads every
// literal back: well-formed text unchanged, other bytes as the text \xNN.
TEST(CliText, JsonTextIsAlwaysValidUtf8) {
    for (const Row &r : kRows) {
        const std::string literal = sdbcli::JsonText(r.in);
        std::string back;
        try {
            back = nlohmann::json::parse(literal).get<std::string>();
        } catch (const nlohmann::json::exception &e) {
            ADD_FAILURE() << r.name << ": " << literal << ": " << e.what();
            continue;
        }
        // Control characters are JSON escapes, so they come back as they were.
        std::string want;
        for (size_t i = 0; i < r.in.size();) {
            const size_t n = sdbcli::Utf8SequenceLength(std::string_view(r.in).substr(i));
            if (n == 0) {
                char hex[5];
                snprintf(hex, sizeof(hex), "\\x%02X", static_cast<unsigned char>(r.in[i]));
                want += hex;
                i += 1;
            } else {
                want += r.in.substr(i, n);
                i += n;
            }
        }
        EXPECT_EQ(back, want) << r.name;
    }
    EXPECT_EQ(sdbcli::JsonText("say \"hi\" \\"), R"("say \"hi\" \\")");
}

}  // namespace
