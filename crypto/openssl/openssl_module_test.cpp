/*
 * Exercises the module's path rules, provider loading, FIPS switching and error texts against the
 * real OpenSSL library. The fixture redirects the locations into a temporary folder, and the cases
 * write files there to steer which path is chosen or which check fails. Most expectations compare
 * the exception text or the captured log, since these show how far an operation got. Cases that
 * depend on the FIPS setup of the system skip themselves where it does not fit.
 */
#include "crypto/openssl/openssl_module.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include "crypto/openssl/openssl_exc.h"
#include "crypto/openssl/openssl_handles.h"
#include "logging/log_capture.h"
#include "tests/support/failure_lines.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace {

using crypto::openssl::COpenSslModule;

// Every location points into the case's own folder, and OpenSSL's module search path is put back
// afterwards: the library's state is per process, and no case relies on another's.
class OpenSslModule : public ::testing::Test {
protected:
    void SetUp() override {
        crypto::openssl::SOpenSslLocations locations;
        locations.configFile = m_dir / "opt/openssl.cnf";
        locations.providerDir = m_dir / "opt/ossl-modules/";
        locations.legacyDir = m_dir / "usr-lib-orsel/";
        locations.ownModuleDir = m_dir / "own";
        COpenSslModule::SetLocations(locations);
    }
    // Runs after the case's own module objects are gone and have given back their providers; what
    // remains is process state that their destructors do not touch. The error queue is cleared
    // too, so that no leftover entry turns up in a later case's message.
    void TearDown() override {
        COpenSslModule::SetLocations(crypto::openssl::SOpenSslLocations());
        OSSL_PROVIDER_set_default_search_path(nullptr, nullptr);
        EVP_default_properties_enable_fips(nullptr, 0);
        ERR_clear_error();
    }

    testsupport::TempDir m_dir{"openssl"};
};

// An empty folder adds neither a slash nor a suffix, a suffix in capitals counts as present, and
// the root folder keeps its single slash.
TEST(OpenSslModulePaths, MakeModulePath) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"", "fips", "fips"},
        {"/a/b", "legacy", "/a/b/legacy.so"},
        {"/a/b/", "legacy", "/a/b/legacy.so"},
        {"/a/b", "fips.SO", "/a/b/fips.SO"},
        {"/a/b/", "fips.so", "/a/b/fips.so"},
        {"", "legacy.so", "legacy.so"},
        {"/", "x", "/x.so"},
    };
    for (const auto& [dir, name, path] : cases)
        EXPECT_EQ(COpenSslModule::MakeModulePath(dir, name), path) << dir << " " << name;
}

// The files appear in rising order of preference, so each new one has to displace the answer given
// before it. The first three expectations run with no files at all and show the last resort of
// each lookup.
TEST_F(OpenSslModule, DefaultLocationsFollowWhatExists) {
    EXPECT_EQ(COpenSslModule::GetDefaultConfigPath(), m_dir / "own/openssl.cnf");
    EXPECT_EQ(COpenSslModule::GetDefaultProviderDir(), m_dir / "own");
    EXPECT_EQ(COpenSslModule::GetLegacyProviderPath(), "legacy");
    m_dir.WriteFile("usr-lib-orsel/legacy.so", "");
    EXPECT_EQ(COpenSslModule::GetLegacyProviderPath(), m_dir / "usr-lib-orsel/legacy.so");
    m_dir.WriteFile("own/legacy.so", "");
    EXPECT_EQ(COpenSslModule::GetLegacyProviderPath(), m_dir / "own/legacy.so");
    m_dir.WriteFile("opt/openssl.cnf", "");
    // It is this file, not the folder around it, that makes the preferred provider folder win.
    m_dir.WriteFile("opt/ossl-modules/fips.so", "");
    EXPECT_EQ(COpenSslModule::GetDefaultConfigPath(), m_dir / "opt/openssl.cnf");
    EXPECT_EQ(COpenSslModule::GetDefaultProviderDir(), m_dir / "opt/ossl-modules/");

    // Without a folder of our own, the folder of the file that holds this code.
    COpenSslModule::SetLocations(
        crypto::openssl::SOpenSslLocations{m_dir / "none.cnf", m_dir / "none/", "", ""});
    // The path depends on where the test binary was built, so only its existence can be checked.
    EXPECT_TRUE(crypto::openssl::PathExists(COpenSslModule::GetDefaultProviderDir()));
}

// Each step gets one check further than the step before. A single module object serves them all,
// because a failed registration leaves its flag clear and the next call starts from the beginning.
TEST_F(OpenSslModule, RegisteringFipsFailsWithoutItsModuleOrConfiguration) {
    COpenSslModule module;
    {
        const logging::log_capture_t capture;
        EXPECT_EQ(testsupport::FailureLines([&] { module.RegisterFipsProvider(m_dir / "empty", ""); },
                                            "Failed to register"),
                  "FIPS module [" + m_dir / "empty/fips.so" +
                      "] does not exist\nFailed to register crypto provider.");
        EXPECT_TRUE(capture.GetLines().empty());  // nothing logged before the check
    }
    // The content does not matter here: registration tests only that the file exists before it
    // goes on to the configuration.
    m_dir.WriteFile("mods/fips.so", "not a module");
    // With no configuration named and none at the preferred place, the own folder's path is the
    // one reported.
    EXPECT_EQ(testsupport::FailureLines([&] { module.RegisterFipsProvider(m_dir / "mods", ""); },
                                        "Failed to register"),
              "Config file for FIPS module [" + m_dir / "own/openssl.cnf" +
                  "] does not exist\nFailed to register crypto provider.");
    EXPECT_EQ(
        testsupport::FailureLines([&] { module.RegisterFipsProvider(m_dir / "mods", m_dir / "given.cnf"); },
                                  "Failed to register"),
        "Config file for FIPS module [" + m_dir / "given.cnf" +
            "] does not exist\nFailed to register crypto provider.");
    // A configuration that loads, and still no usable provider.
    m_dir.WriteFile("given.cnf", "# empty\n");
    // The empty configuration activates nothing, and the search path by itself loads no module, so
    // the final availability test fails.
    EXPECT_EQ(
        testsupport::FailureLines([&] { module.RegisterFipsProvider(m_dir / "mods", m_dir / "given.cnf"); },
                                  "Failed to register"),
        "FIPS provider is not available for use: [fips]\nFailed to register crypto provider.");
}

TEST_F(OpenSslModule, EnteringFipsModeNeedsTheProvider) {
    if (OSSL_PROVIDER_available(nullptr, "fips") != 0) GTEST_SKIP() << "a FIPS provider is configured here";
    COpenSslModule module;
    const logging::log_capture_t capture;
    EXPECT_EQ(testsupport::FailureLines([&] { module.EnterFipsMode(); }, "-"),
              "FIPS provider is not available for use: [fips]\nFailed to enter FIPS mode");
    // The log line is written before the availability test, so it is there although the switch
    // failed.
    EXPECT_NE(capture.GetText().find("Entering FIPS 140-2 mode of operation"), std::string::npos);
    // The exception came before the property was changed, so the process is still outside FIPS
    // mode.
    EXPECT_EQ(EVP_default_properties_is_fips_enabled(nullptr), 0);
}

TEST_F(OpenSslModule, FipsModeWithARealProvider) {
    const std::string dir = "/usr/lib/x86_64-linux-gnu/ossl-modules";
    if (!crypto::openssl::PathExists(dir + "/fips.so"))
        GTEST_SKIP() << "no FIPS provider module on this system";
    // A FIPS configuration made with the module's own installer.
    const std::string fipsConfig = m_dir / "fipsmodule.cnf";
    // The FIPS module does not start without a configuration that holds its integrity checksum,
    // which this command computes.
    ASSERT_EQ(
        testsupport::RunCommand({"openssl", "fipsinstall", "-module", dir + "/fips.so", "-out", fipsConfig})
            .exitCode,
        0);
    const std::string config =
        m_dir.WriteFile("openssl.cnf", ".include " + fipsConfig +
                                           "\n[openssl_init]\nproviders = prov\n[prov]\nfips = fips_sect\n");
    COpenSslModule module;
    module.RegisterFipsProvider(dir, config);
    // Registration has to come first, since this call only asks whether the provider is available
    // and does not load it.
    module.EnterFipsMode();
    EXPECT_EQ(EVP_default_properties_is_fips_enabled(nullptr), 1);
    module.EnterDefaultMode();
    EXPECT_EQ(EVP_default_properties_is_fips_enabled(nullptr), 0);
}

TEST_F(OpenSslModule, LegacyModeLoadsTheSystemsProviderOrFails) {
    COpenSslModule missing;
    // The first 39 characters are the fixed text up to the opening parenthesis; OpenSSL's own
    // wording follows and is not compared.
    EXPECT_EQ(
        testsupport::FailureLines([&] { missing.EnterLegacyMode(m_dir / "missing"); }, "-").substr(0, 39),
        "'LEGACY provider has not been loaded' (");
    // The same object fails a second time, which shows that the first failure did not mark the
    // provider as loaded.
    const std::string failure = testsupport::FailureOf([&] { missing.EnterLegacyMode(m_dir / "missing"); });
    EXPECT_NE(failure.find("OpenSSL has no LEGACY Object Module"), std::string::npos) << failure;

    COpenSslModule module;
    const logging::log_capture_t capture;
    module.EnterLegacyMode("");  // nothing in our locations: OpenSSL's own module path
    EXPECT_NE(capture.GetText().find("Entering LEGACY mode. Provider path: [legacy]"), std::string::npos);
    EXPECT_NE(OSSL_PROVIDER_available(nullptr, "legacy"), 0);
    // MD4 is implemented by the legacy provider, so a successful fetch proves that the provider
    // works and is not merely listed.
    const crypto::openssl::md_ptr_t md4(EVP_MD_fetch(nullptr, "MD4", "provider=legacy"));
    EXPECT_TRUE(md4);
    const size_t lines = capture.GetLines().size();
    // The folder does not exist, so a second attempt to load would throw, and even its start would
    // add a log line.
    module.EnterLegacyMode(m_dir / "missing");  // once loaded, nothing more happens
    EXPECT_EQ(capture.GetLines().size(), lines);
}

TEST_F(OpenSslModule, ErrorsCarryTheQueue) {
    // An entry left from earlier calls would replace the "Unknown error" text expected next.
    ERR_clear_error();
    EXPECT_EQ(testsupport::FailureOf([] { COpenSslModule::ThrowLastError("Nothing failed"); }),
              "'Nothing failed' (Unknown error)");
    EXPECT_EQ(testsupport::FailureOf([] { COpenSslModule::CheckResult(1, "fine"); }),
              testsupport::kNoFailure);
    // A failed call leaves its reasons in this thread's queue; the exception empties it.
    EXPECT_EQ(EVP_MD_fetch(nullptr, "NO-SUCH-DIGEST", nullptr), nullptr);
    try {
        COpenSslModule::CheckResult(0, "Fetch failed");
        FAIL() << "no failure";
    } catch (const crypto::openssl::COpenSslExc& e) {
        const std::string text = e.what();
        // The 16 characters are the message in quotes, a space and the opening parenthesis.
        EXPECT_EQ(text.substr(0, 16), "'Fetch failed' (");
        EXPECT_NE(text.find("unsupported"), std::string::npos) << text;
        EXPECT_EQ(e.GetErrorCode(), 0);
        // The clone has to keep its derived type; one cut down to the base class would not match
        // here.
        EXPECT_THROW(e.Clone()->Throw(), crypto::openssl::COpenSslExc);
    }
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(OpenSslModule, DefaultModeLeavesTheFipsProperty) {
    COpenSslModule module;
    // Set directly through OpenSSL, because the property can be switched on without a FIPS
    // provider being present.
    ASSERT_EQ(EVP_default_properties_enable_fips(nullptr, 1), 1);
    const logging::log_capture_t capture;
    // The constructor has already loaded the provider, so this call shows that FIPS mode is left
    // even when there is nothing to load.
    module.EnterDefaultMode();
    EXPECT_NE(capture.GetText().find("Entering DEFAULT mode"), std::string::npos);
    EXPECT_EQ(EVP_default_properties_is_fips_enabled(nullptr), 0);
    EXPECT_EQ(COpenSslModule::Instance(), COpenSslModule::Instance());
}

}  // namespace
