/*
 * Checks URI escaping against a hand-written table and against Python's quote over all 256 byte
 * values, then checks how options are joined. The Python comparison needs a working interpreter,
 * which RunPython starts.
 */
#include "plugin/mongo/connection/uri_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace mongo {
namespace {

TEST(UriTextTest, EscapeTable) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    // The last row gives its length because the text starts with a NUL byte, which would otherwise
    // end the string at once.
    const std::vector<Case> cases = {
        {"", ""},
        {"db-1.example_host~x", "db-1.example_host~x"},
        {"AZaz09", "AZaz09"},
        {"a b", "a%20b"},
        {"p@ss/w:rd,x", "p%40ss%2Fw%3Ard%2Cx"},
        {"user \x40 \xC3\xA9", "user%20%40%20%C3%A9"},
        {"\xC3", "%C3"},
        {"%+?&=#[]!$'()*;", "%25%2B%3F%26%3D%23%5B%5D%21%24%27%28%29%2A%3B"},
        {std::string("\x00\x7F\xFF", 3), "%00%7F%FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both functions must give the same text on success; the component name may show up only
        // in a failure.
        EXPECT_EQ(EscapeUriComponent(c.text), c.escaped);
        EXPECT_EQ(EscapeUriSecret(c.text, "password"), c.escaped);
    }
}

TEST(UriTextTest, EscapingAgreesWithPython) {
    // Python's quote with no safe characters keeps exactly the unreserved characters of RFC 3986.
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int c = 0; c < 256; ++c)
        all.push_back(static_cast<char>(c));
    const auto python = testsupport::RunPython(
        "import sys, urllib.parse\n"
        "sys.stdout.write(urllib.parse.quote(sys.stdin.buffer.read(), safe=''))\n",
        {}, all);
    // Stops here if Python failed, so that its error output is reported instead of a misleading
    // text difference.
    ASSERT_EQ(python.exitCode, 0) << python.err;
    EXPECT_EQ(EscapeUriComponent(all), python.out);
}

TEST(UriTextTest, AddUriOption) {
    std::string uri = "mongodb://h/";
    bool hasOption = false;
    AddUriOption(uri, hasOption, "tls", "true");
    EXPECT_TRUE(hasOption);
    // An empty value leaves the bare name, with no "=": "&flag".
    AddUriOption(uri, hasOption, "flag", "");
    AddUriOption(uri, hasOption, "tlsCAFile", "/tmp/a b/ca.pem");
    AddUriOption(uri, hasOption, "tlsCertificateKeyFilePassword", "k@y", true);
    EXPECT_EQ(
        uri,
        "mongodb://h/?tls=true&flag&tlsCAFile=%2Ftmp%2Fa%20b%2Fca.pem&tlsCertificateKeyFilePassword=k%40y");
}

}  // namespace
}  // namespace mongo
