#include "plugin/mongo/tls/tls_trust_store.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plugin/mongo/testing/test_pki.h"
#include "plugin/mongo/tls/driver_trust.h"
#include "plugin/mongo/tls/extra_trusted_certs.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace mongo {
namespace {

namespace fs = std::filesystem;
using testing::Verifies;

// The default-verify-paths step, recorded; it trusts nothing and answers s_result.
struct default_paths_t {
    static int Call(SSL_CTX*) {
        ++s_calls;
        return s_result;
    }
    static inline int s_calls = 0;
    static inline int s_result = 1;
};

class TlsTrustStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new testsupport::TempDir("zu-trust");
        for (const char* name : {"a", "b", "c", "d", "e", "f", "g"})
            s_cas.push_back(testing::MakeTestCa(*s_dir, name));
    }
    static void TearDownTestSuite() {
        s_cas.clear();
        delete s_dir;
    }

    void SetUp() override {
        default_paths_t::s_calls = 0;
        default_paths_t::s_result = 1;
        m_sources.bundleFile = m_dir / "pki/ca-bundle.crt";
        m_sources.secondBundleFile = m_dir / "var/ca-bundle.pem";
        m_sources.bundleDirectory = m_dir / "ssl/certs";
        m_sources.extraCerts = &m_extra;
        m_sources.setDefaultVerifyPaths = &default_paths_t::Call;
    }

    static const testing::test_ca_t& Ca(char name) { return s_cas[static_cast<size_t>(name - 'a')]; }
    static std::string Leaf(char name) { return Ca(name).files.serverCertFile; }

    void PlaceBundles(bool first, bool second, bool directory) {
        if (first) m_dir.WriteFile("pki/ca-bundle.crt", Ca('a').caPem);
        if (second) m_dir.WriteFile("var/ca-bundle.pem", Ca('b').caPem);
        if (directory) {
            m_dir.WriteFile("ssl/certs/c.pem", Ca('c').caPem);
            const auto rehash = testsupport::RunCommand({"openssl", "rehash", m_sources.bundleDirectory});
            ASSERT_EQ(rehash.exitCode, 0) << rehash.err;
        }
    }

    // Which of the CAs a through e the context trusts, as their letters.
    static std::string Trusted(SSL_CTX* context) {
        std::string trusted;
        for (char name : std::string("abcdefg"))
            if (Verifies(context, Leaf(name))) trusted.push_back(name);
        return trusted;
    }

    static inline testsupport::TempDir* s_dir = nullptr;
    static inline std::vector<testing::test_ca_t> s_cas;
    testsupport::TempDir m_dir{"zu-trust-case"};
    CExtraTrustedCerts m_extra;
    STlsTrustSources m_sources;
};

TEST_F(TlsTrustStoreTest, TheFirstPlaceThatExistsThenTheDefaults) {
    struct Case {
        bool first, second, directory;
        std::string trusted;
        int defaultCalls;
    };
    const std::vector<Case> cases = {
        {true, true, true, "a", 1},   {false, true, true, "b", 1},  {false, false, true, "c", 1},
        {true, false, false, "a", 1}, {false, false, false, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << c.second << c.directory);
        fs::remove_all(m_dir.Path() / "pki");
        fs::remove_all(m_dir.Path() / "var");
        fs::remove_all(m_dir.Path() / "ssl");
        PlaceBundles(c.first, c.second, c.directory);
        default_paths_t::s_calls = 0;
        const auto context = testing::NewContext();
        EXPECT_EQ(LoadTlsTrustStore(context.get(), m_sources), 1);
        EXPECT_EQ(default_paths_t::s_calls, c.defaultCalls);
        EXPECT_EQ(Trusted(context.get()), c.trusted);
    }
}

TEST_F(TlsTrustStoreTest, FailingStepsEndTheHookWithTheirResult) {
    m_extra.AddCert(Ca('d').caPem);
    {
        SCOPED_TRACE("no place, defaults fail");
        default_paths_t::s_result = 0;
        const auto context = testing::NewContext();
        EXPECT_EQ(LoadTlsTrustStore(context.get(), m_sources), 0);
        EXPECT_EQ(default_paths_t::s_calls, 1);
        EXPECT_EQ(Trusted(context.get()), "");
    }
    {
        SCOPED_TRACE("directory, then defaults fail");
        PlaceBundles(false, false, true);
        default_paths_t::s_calls = 0;
        const auto context = testing::NewContext();
        EXPECT_EQ(LoadTlsTrustStore(context.get(), m_sources), 0);
        EXPECT_EQ(default_paths_t::s_calls, 1);
        EXPECT_EQ(Trusted(context.get()), "c");
    }
    {
        SCOPED_TRACE("a bundle that does not load");
        m_dir.WriteFile("pki/ca-bundle.crt", "not a certificate");
        default_paths_t::s_result = 1;
        default_paths_t::s_calls = 0;
        const auto context = testing::NewContext();
        EXPECT_NE(LoadTlsTrustStore(context.get(), m_sources), 1);
        EXPECT_EQ(default_paths_t::s_calls, 0);
        EXPECT_EQ(Trusted(context.get()), "");
    }
    ERR_clear_error();
}

TEST_F(TlsTrustStoreTest, ExtraCertificatesOnlyWhenEnabled) {
    {
        const auto context = testing::NewContext();
        EXPECT_FALSE(m_extra.IsEnabled());
        EXPECT_EQ(LoadTlsTrustStore(context.get(), m_sources), 1);
        EXPECT_EQ(Trusted(context.get()), "");
    }
    m_extra.AddCert(Ca('d').caPem);
    m_extra.AddCert("not a certificate at all");
    m_extra.AddCert("-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n");
    m_extra.AddCert(Ca('e').caPem);
    m_extra.AddCert(Ca('f').caPem + Ca('g').caPem);  // only the first of a text counts
    EXPECT_TRUE(m_extra.IsEnabled());
    EXPECT_EQ(m_extra.GetCerts()->size(), 5u);
    const auto context = testing::NewContext();
    ERR_clear_error();
    EXPECT_EQ(LoadTlsTrustStore(context.get(), m_sources), 1);
    EXPECT_EQ(ERR_peek_error(), 0u) << "skipped texts leave no errors behind";
    EXPECT_EQ(Trusted(context.get()), "def");
}

TEST_F(TlsTrustStoreTest, SnapshotsStayValidWhileCertificatesAreAdded) {
    const auto before = m_extra.GetCerts();
    m_extra.AddCert(Ca('a').caPem);
    EXPECT_TRUE(before->empty());
    EXPECT_EQ(m_extra.GetCerts()->size(), 1u);
    EXPECT_FALSE(CExtraTrustedCerts::Instance().IsEnabled()) << "the process-wide list starts disabled";
}

TEST_F(TlsTrustStoreTest, SystemDefaults) {
    m_sources.setDefaultVerifyPaths = &SSL_CTX_set_default_verify_paths;
    const auto context = testing::NewContext();
    EXPECT_EQ(LoadTlsTrustStore(context.get(), m_sources), 1);
    EXPECT_EQ(Trusted(context.get()), "");
}

// The driver gets the hook's trust as a CA file and CA directories; loaded the way the driver
// loads them, they trust exactly what the hook trusts.
TEST_F(TlsTrustStoreTest, DriverTrustMatchesTheHook) {
    m_sources.setDefaultVerifyPaths = &SSL_CTX_set_default_verify_paths;
    struct Case {
        std::string name;
        bool first, second, directory, extras;
        bool leftToDriver;
        std::string trusted;
    };
    const std::vector<Case> cases = {
        {"nothing of ours", false, false, false, false, true, ""},
        {"bundle file", true, false, true, false, false, "a"},
        {"second bundle file", false, true, false, false, false, "b"},
        {"directory of its own", false, false, true, false, false, "c"},
        {"extra certificates", false, false, false, true, false, "de"},
        {"everything", true, true, true, true, false, "ade"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir.Path() / "pki");
        fs::remove_all(m_dir.Path() / "var");
        fs::remove_all(m_dir.Path() / "ssl");
        PlaceBundles(c.first, c.second, c.directory);
        CExtraTrustedCerts extra;
        if (c.extras) {
            extra.AddCert(Ca('d').caPem);
            extra.AddCert("junk");
            extra.AddCert(Ca('e').caPem + Ca('f').caPem);
        }
        m_sources.extraCerts = &extra;

        const auto hook = testing::NewContext();
        EXPECT_EQ(LoadTlsTrustStore(hook.get(), m_sources), 1);
        EXPECT_EQ(Trusted(hook.get()), c.trusted);

        const std::optional<SDriverTrust> trust = ComputeDriverTrust(m_sources);
        EXPECT_EQ(!trust.has_value(), c.leftToDriver);
        const auto driver = testing::NewContext();
        if (trust) {
            const std::string file = m_dir.WriteFile("driver-" + c.name + ".pem", trust->pemText);
            ASSERT_EQ(
                SSL_CTX_load_verify_locations(driver.get(), trust->pemText.empty() ? nullptr : file.c_str(),
                                              trust->caDirs.empty() ? nullptr : trust->caDirs.c_str()),
                1);
        } else {
            ASSERT_EQ(SSL_CTX_set_default_verify_paths(driver.get()), 1);
        }
        EXPECT_EQ(Trusted(driver.get()), c.trusted);
        m_sources.extraCerts = &m_extra;
    }
}

TEST_F(TlsTrustStoreTest, DriverTrustOfABundleThatDoesNotLoad) {
    m_dir.WriteFile("pki/ca-bundle.crt", "not a certificate");
    m_extra.AddCert(Ca('d').caPem);
    const std::optional<SDriverTrust> trust = ComputeDriverTrust(m_sources);
    ASSERT_TRUE(trust);
    EXPECT_EQ(trust->pemText, "not a certificate");
    EXPECT_EQ(trust->caDirs, "");
}

}  // namespace
}  // namespace mongo
