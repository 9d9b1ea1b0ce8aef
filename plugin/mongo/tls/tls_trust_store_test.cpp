/*
 * Checks which certificate authorities a TLS context trusts once it is loaded with what
 * ComputeDriverTrust returns. Seven CAs, a to g, are made once for the suite; each test places
 * some of them as bundles or extra texts under a temporary directory, and Trusted reports the
 * letters whose server certificate verifies. An expected result is therefore a short string such
 * as "ade". The sources go in as an argument, so the process-wide ones are never replaced.
 */
#include "plugin/mongo/tls/tls_trust_store.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <optional>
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

class TlsTrustStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new testsupport::TempDir("zu-trust");
        // The order matters: Ca turns a letter into an index by its distance from 'a', so 'c' is
        // element 2.
        for (const char* name : {"a", "b", "c", "d", "e", "f", "g"})
            s_cas.push_back(testing::MakeTestCa(*s_dir, name));
    }
    static void TearDownTestSuite() {
        s_cas.clear();
        delete s_dir;
    }

    void SetUp() override {
        // None of these places exists until a test writes it, so each test starts without a bundle
        // and with an empty, disabled extra list.
        m_sources.bundleFile = m_dir / "pki/ca-bundle.crt";
        m_sources.secondBundleFile = m_dir / "var/ca-bundle.pem";
        m_sources.bundleDirectory = m_dir / "ssl/certs";
        m_sources.extraCerts = &m_extra;
    }

    static const testing::test_ca_t& Ca(char name) { return s_cas[static_cast<size_t>(name - 'a')]; }
    static std::string Leaf(char name) { return Ca(name).files.serverCertFile; }

    // Each place gets a CA of its own (a, b, c), so the trusted letters show which place was
    // chosen.
    void PlaceBundles(bool first, bool second, bool directory) {
        if (first) m_dir.WriteFile("pki/ca-bundle.crt", Ca('a').caPem);
        if (second) m_dir.WriteFile("var/ca-bundle.pem", Ca('b').caPem);
        if (directory) {
            m_dir.WriteFile("ssl/certs/c.pem", Ca('c').caPem);
            // OpenSSL finds a certificate in a directory by a file name made from its subject
            // hash, so c.pem would not be found without this step.
            const auto rehash = testsupport::RunCommand({"openssl", "rehash", m_sources.bundleDirectory});
            ASSERT_EQ(rehash.exitCode, 0) << rehash.err;
        }
    }

    // A context that trusts what the driver is given for the sources: the computed file and
    // directories, or the driver's own default when there is nothing of ours.
    testing::ssl_ctx_ptr_t DriverContext(const std::string& name) {
        auto context = testing::NewContext();
        const std::optional<SDriverTrust> trust = ComputeDriverTrust(m_sources);
        if (!trust) {
            EXPECT_EQ(SSL_CTX_set_default_verify_paths(context.get()), 1);
            return context;
        }
        const std::string file = m_dir.WriteFile("driver-" + name + ".pem", trust->pemText);
        // An empty part goes in as null, which OpenSSL takes as not given; an empty file would
        // make the load fail. With both parts null the call fails too, so a returned trust set
        // must hold at least one.
        EXPECT_EQ(
            SSL_CTX_load_verify_locations(context.get(), trust->pemText.empty() ? nullptr : file.c_str(),
                                          trust->caDirs.empty() ? nullptr : trust->caDirs.c_str()),
            1);
        return context;
    }

    // Missing directories are no error for remove_all, so this also works before the first case.
    void ClearBundles() {
        fs::remove_all(m_dir.Path() / "pki");
        fs::remove_all(m_dir.Path() / "var");
        fs::remove_all(m_dir.Path() / "ssl");
    }

    // Which of the CAs a through g the context trusts, as their letters.
    static std::string Trusted(SSL_CTX* context) {
        std::string trusted;
        // Tries each of the seven, so a CA trusted by mistake shows up as well as one that is
        // missing.
        for (char name : std::string("abcdefg"))
            if (Verifies(context, Leaf(name))) trusted.push_back(name);
        return trusted;
    }

    static inline testsupport::TempDir* s_dir = nullptr;
    static inline std::vector<testing::test_ca_t> s_cas;
    testsupport::TempDir m_dir{"zu-trust-case"};
    // A list of the test's own, because adding to the process-wide one would leave it enabled for
    // later tests in the same process.
    CExtraTrustedCerts m_extra;
    STlsTrustSources m_sources;
};

// The driver is given the first bundle place that exists, then the default verify paths, then the
// extra certificates when their list is enabled; nothing when its own default trusts the same.
TEST_F(TlsTrustStoreTest, TheFirstPlaceThatExistsThenTheDefaultsThenTheExtras) {
    struct Case {
        std::string name;
        bool first, second, directory, extras;
        bool leftToDriver;
        std::string trusted;
    };
    // In "everything", the bundle file gives a and hides b and c, the first extra text gives d,
    // "junk" is skipped, and the last text gives e but not f: "ade".
    const std::vector<Case> cases = {
        {"nothing of ours", false, false, false, false, true, ""},
        {"bundle file", true, false, true, false, false, "a"},
        {"every place", true, true, true, false, false, "a"},
        {"second bundle file", false, true, true, false, false, "b"},
        {"directory of its own", false, false, true, false, false, "c"},
        {"bundle file alone", true, false, false, false, false, "a"},
        {"extra certificates", false, false, false, true, false, "de"},
        {"everything", true, true, true, true, false, "ade"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearBundles();
        PlaceBundles(c.first, c.second, c.directory);
        // A list cannot be emptied or disabled again, so each case takes a new one.
        CExtraTrustedCerts extra;
        if (c.extras) {
            extra.AddCert(Ca('d').caPem);
            extra.AddCert("junk");
            extra.AddCert(Ca('e').caPem + Ca('f').caPem);  // only the first of a text counts
        }
        m_sources.extraCerts = &extra;
        EXPECT_EQ(!ComputeDriverTrust(m_sources).has_value(), c.leftToDriver);
        EXPECT_EQ(Trusted(DriverContext(c.name).get()), c.trusted);
        // The local list dies with this iteration; without this line m_sources would keep a
        // dangling pointer.
        m_sources.extraCerts = &m_extra;
    }
}

TEST_F(TlsTrustStoreTest, ExtraCertificatesOnlyWhenEnabled) {
    EXPECT_FALSE(m_extra.IsEnabled());
    EXPECT_FALSE(ComputeDriverTrust(m_sources).has_value());
    EXPECT_EQ(Trusted(DriverContext("disabled").get()), "");
    m_extra.AddCert(Ca('d').caPem);
    m_extra.AddCert("not a certificate at all");
    m_extra.AddCert("-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n");
    m_extra.AddCert(Ca('e').caPem);
    m_extra.AddCert(Ca('f').caPem + Ca('g').caPem);  // only the first of a text counts
    EXPECT_TRUE(m_extra.IsEnabled());
    // AddCert stores texts without parsing them, so all five count although only three yield a
    // certificate.
    EXPECT_EQ(m_extra.GetCerts()->size(), 5u);
    // The error queue belongs to the thread and may hold entries from earlier calls; emptying it
    // makes the peek below see only what ComputeDriverTrust leaves.
    ERR_clear_error();
    const std::optional<SDriverTrust> trust = ComputeDriverTrust(m_sources);
    EXPECT_EQ(ERR_peek_error(), 0u) << "skipped texts leave no errors behind";
    ASSERT_TRUE(trust);
    EXPECT_EQ(Trusted(DriverContext("enabled").get()), "def");
}

TEST_F(TlsTrustStoreTest, SnapshotsStayValidWhileCertificatesAreAdded) {
    // This snapshot shares the old vector. AddCert puts a longer copy in its place, so the
    // snapshot stays empty while a new one has one entry.
    const auto before = m_extra.GetCerts();
    m_extra.AddCert(Ca('a').caPem);
    EXPECT_TRUE(before->empty());
    EXPECT_EQ(m_extra.GetCerts()->size(), 1u);
    EXPECT_FALSE(CExtraTrustedCerts::Instance().IsEnabled()) << "the process-wide list starts disabled";
}

// The bundle's text comes back unchanged, and neither the enabled extra certificate d nor a
// directory is added to make up for it.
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
