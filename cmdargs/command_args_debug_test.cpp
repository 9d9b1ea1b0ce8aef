#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "cmdargs/command_args.h"
#include "cmdargs/secret_keys.h"

namespace pqx {
namespace {

TEST(CommandArgsDebugTest, ScalarLines) {
    CPQXCommandArgs args;
    EXPECT_EQ(args.ToDebugString(), "");
    args.SetString("host", std::string("abc"));
    EXPECT_EQ(args.ToDebugString(), "  (EString) host = abc\n");

    const args_ptr_t nested = CPQXCommandArgs::Create();
    nested->SetInt32("a", 1);
    nested->SetInt32("b", 2);
    nested->SetPassword("c", "hidden inside");
    args.SetArgs("nested", nested);
    args.SetValue("base", "QUJDREVGRw==", EBase64);
    args.SetBlob("blob", "12345");
    args.SetBinaryBlob("bin", cnt::array_t<char>("xyz", 3));
    args.SetString("empty", std::string());
    args.SetUInt16("port", 27017);
    EXPECT_EQ(args.ToDebugString(),
              "  (EBase64) base = {EBase64: 12 bytes}\n"
              "  (EBinaryBlob) bin = {EBinaryBlob: 4 bytes}\n"
              "  (EBlob) blob = {EBlob: 5 bytes}\n"
              "  (EString) empty = <empty>\n"
              "  (EString) host = abc\n"
              "  (EPqxArgs) nested = {EPqxArgs: 3 kvps}\n"
              "  (EUInt16) port = 27017\n");
}

TEST(CommandArgsDebugTest, PasswordsLeaveNoTrace) {
    CPQXCommandArgs args;
    args.SetPassword("pw", "secret");
    args.SetPasswordArray("pws", std::vector<std::string>{"s1", "s2"});
    EXPECT_EQ(args.ToDebugString(), "");
}

// Secrets sent under another type are hidden by their key, in any letter case and whatever the
// item holds.
TEST(CommandArgsDebugTest, SecretKeysAreHiddenWhateverTheirType) {
    const std::vector<std::string> before = SecretArgKeys();
    SetSecretArgKeys({"password", "x509ClientCertPass", "x509ClientCertStr"});
    CPQXCommandArgs args;
    args.SetString("password", std::string("s3cret"));
    args.SetString("x509ClientCertPass", std::string("keypass"));
    args.SetString("x509ClientCertStr", std::string("-----BEGIN PRIVATE KEY-----\nMIIE\n"));
    args.SetStringArray("PASSWORD", std::vector<std::string>{"s3cret"});
    args.SetBlob("X509CLIENTCERTSTR", "blob secret");
    args.SetString("username", std::string("backup"));
    const std::string text = args.ToDebugString();
    EXPECT_EQ(text,
              "  (EStringArray) PASSWORD = <hidden>\n"
              "  (EBlob) X509CLIENTCERTSTR = <hidden>\n"
              "  (EString) password = <hidden>\n"
              "  (EString) username = backup\n"
              "  (EString) x509ClientCertPass = <hidden>\n"
              "  (EString) x509ClientCertStr = <hidden>\n");
    for (const char* secret : {"s3cret", "keypass", "PRIVATE", "blob secret"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_TRUE(IsSecretArgKey("Password"));
    EXPECT_FALSE(IsSecretArgKey("passwords"));
    EXPECT_FALSE(IsSecretArgKey("tlsCAStr"));
    SetSecretArgKeys(before);
}

std::string Repeat(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

TEST(CommandArgsDebugTest, ArrayBlocksInColumns) {
    struct Case {
        std::vector<std::string> elements;
        std::string block;
    };
    const std::string w35(35, 'x');
    const std::string w36(36, 'y');
    const Case cases[] = {
        // W = 4, P = 18.
        {{"a", "bb"}, "    a,  bb \n"},
        // W = 37, P = 2: two on a line, the odd one alone.
        {{w35, w35, "z"}, "    " + w35 + ", " + w35 + ",\n    z" + std::string(35, ' ') + "\n"},
        // W = 38, P = 1.
        {{w36, "a"}, "    " + w36 + ",\n    a" + std::string(36, ' ') + "\n"},
        // W = 3, P = 24: a full line ends at once and leaves no line open.
        {std::vector<std::string>(24, "q"), "   " + Repeat(" q,", 23) + " q \n"},
        {std::vector<std::string>(25, "q"), "   " + Repeat(" q,", 24) + "\n    q \n"},
        {{""}, "     \n"},
    };
    for (const Case& c : cases) {
        CPQXCommandArgs args;
        args.SetStringArray("k", c.elements);
        EXPECT_EQ(args.ToDebugString(), "  (EStringArray) k =\n  {\n" + c.block + "  }\n")
            << c.elements.size();
    }
}

TEST(CommandArgsDebugTest, ArraySummaries) {
    CPQXCommandArgs args;
    args.SetStringArray("empty", std::vector<std::string>{});
    args.SetBase64Array("b64", std::vector<std::string>{"abc", "abcdef"});
    args.SetBlobArray("blobs", std::vector<std::string>{"12"});
    const args_ptr_t one = CPQXCommandArgs::Create();
    one->SetBoolean("x", true);
    args.SetArgsArray("sets", boost::make_shared<args_array_t>(args_array_t{one, CPQXCommandArgs::Create()}));
    EXPECT_EQ(args.ToDebugString(),
              "  (EBase64Array) b64 =\n  {\n    {EBase64: 4 bytes}, {EBase64: 8 bytes} \n  }\n"
              "  (EBlobArray) blobs =\n  {\n    {EBlob: 2 bytes} \n  }\n"
              "  (EStringArray) empty = <empty>\n"
              "  (EPqxArgsArray) sets =\n  {\n    {EPqxArgs: 1 kvps}, {EPqxArgs: 0 kvps} \n  }\n");
}

// Nested types stored as text (SetValue, SetTextArray) have no set to count.
TEST(CommandArgsDebugTest, NestedTypesWithoutASet) {
    CPQXCommandArgs args;
    args.SetValue("n", "<PQXCommandArgs />", EPqxArgs);
    args.SetTextArray("a", std::vector<std::string>{"t"}, EPqxArgsArray);
    args.SetValue("odd", "x", EStringArray);  // an array type holding a scalar text
    EXPECT_EQ(args.ToDebugString(),
              "  (EPqxArgsArray) a =\n  {\n    {EPqxArgs: no nested set} \n  }\n"
              "  (EPqxArgs) n = {EPqxArgs: no nested set}\n"
              "  (EStringArray) odd =\n  {\n  }\n");
    args.SetValue("bad", "v", 99);
    EXPECT_THROW(args.ToDebugString(), std::exception);
}

}  // namespace
}  // namespace pqx
