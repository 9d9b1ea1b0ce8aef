#include "options/context/common_lib_ctx.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/make_shared.hpp>
#include <thread>

#include "core/exc/runtime_exc.h"
#include "crypto/runtime_key_store.h"
#include "io/blocks/rehydration_errors.h"
#include "io/buffers/bufs_pool.h"
#include "io/devices/io_dev_pool.h"
#include "io/message/generic_message_factory.h"
#include "io/message/message_deserialization_context.h"
#include "io/output/cout_multiplexor.h"
#include "io/testing/failure_of.h"
#include "io/testing/log_lines.h"
#include "logging/error_reports.h"
#include "logging/log_capture.h"
#include "os/paths/fs_functions.h"
#include "os/paths/path_utils.h"
#include "os/system/memory_info.h"
#include "posix/files/posix_file.h"
#include "tests/support/temp_dir.h"

namespace {

// Refuses every path under a folder and records what it was asked.
class RefusingPolicy : public security::IFilesAccessPermissions {
public:
    explicit RefusingPolicy(std::string folder) : m_folder(std::move(folder)) {}
    void CheckAccess(const util::str_t& path) override {
        m_asked.push_back(path.GetUtf8String());
        if (path.GetUtf8String().rfind(m_folder, 0) == 0) {
            throw exc::runtime_exc_t("Access to [%1] is not allowed.", path.GetUtf8String());
        }
    }
    std::vector<std::string> m_asked;

private:
    std::string m_folder;
};

TEST(CommonLibCtxTest, OneInstanceAcrossThreads) {
    std::vector<boost::shared_ptr<CCommonLibCtx>> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = CCommonLibCtx::Instance(); });
    }
    for (auto& t : threads)
        t.join();
    const auto first = CCommonLibCtx::Instance();
    for (const auto& p : seen)
        EXPECT_EQ(p.get(), first.get());
    const long before = first.use_count();
    {
        const auto another = CCommonLibCtx::Instance();
        EXPECT_EQ(first.use_count(), before + 1);
    }
    EXPECT_EQ(first.use_count(), before);
}

TEST(CommonLibCtxTest, FreshContext) {
    CCommonLibCtx context;
    EXPECT_DOUBLE_EQ(context.GetRatio(), 1.0);
    EXPECT_FALSE(context.GetFlag());
    EXPECT_FALSE(context.GetIgnoreRehydrationErrors());
    EXPECT_FALSE(context.IsRestrictedModeEnabled());
    EXPECT_FALSE(context.AreNonPrefixPathsDisabled());
    context.CheckFilesAccess(util::str_t(""));
    context.CheckFilesAccess(util::str_t("/any/path"));

    // The pool table holds exactly the default pool, under id 0.
    EXPECT_EQ(context.FindFreePoolId(), 1u);
    EXPECT_EQ(context.FindFreePoolId(0), 1u);
    EXPECT_FALSE(context.IsPoolIdFree(0));
    EXPECT_TRUE(context.IsPoolIdFree(1));
    const auto defaultPool = context.GetPool(0);
    ASSERT_TRUE(defaultPool);
    EXPECT_EQ(context.GetPool(0), defaultPool);
    EXPECT_FALSE(defaultPool->GetContext());
    EXPECT_EQ(defaultPool->CountDevices(io::io_dev_pool_t::enTransport), 0u);
    uint32_t given = 99;
    EXPECT_EQ(context.CreatePool(9, true, [&](uint32_t id) { return static_cast<int32_t>(given = id); }), 0);
    EXPECT_EQ(given, 0u);
    context.DestroyPools();
    EXPECT_EQ(iotest::FailureOf([&] { context.GetPool(0); }), "Unable to find connections pool by id: 0.");
    EXPECT_EQ(context.FindFreePoolId(0), 0u);
    EXPECT_EQ(defaultPool.use_count(), 2);  // the context still owns it, unreachable by id

    ASSERT_TRUE(context.GetCoutMultiplexor());
    EXPECT_EQ(context.GetCoutMultiplexor(), context.GetCoutMultiplexor());

    // One key store per process context, empty until key sets are added.
    const auto keyStore = context.GetRuntimeKeyStore();
    ASSERT_TRUE(keyStore);
    EXPECT_EQ(context.GetRuntimeKeyStore(), keyStore);
    std::vector<crypto::key_set_ptr> keySets;
    keyStore->GetKeySets(keySets);
    EXPECT_TRUE(keySets.empty());

    context.SetRatio(0.25);
    context.SetFlag(true);
    context.EnableRestrictedMode();
    context.DisableNonPrefixPaths();
    EXPECT_DOUBLE_EQ(context.GetRatio(), 0.25);
    EXPECT_TRUE(context.GetFlag() && context.IsRestrictedModeEnabled() &&
                context.AreNonPrefixPathsDisabled());
}

TEST(CommonLibCtxTest, MessageFactoriesOfTheContext) {
    CCommonLibCtx context;
    const auto messages = context.GetMessageDeserializationContext();
    ASSERT_TRUE(messages);
    EXPECT_EQ(context.GetMessageDeserializationContext(), messages);
    const auto generic = messages->GetFactory(0);
    EXPECT_NE(dynamic_cast<io::message::CGenericMessageFactory*>(generic.get()), nullptr);
    EXPECT_EQ(messages->GetFactory(1), generic);
    EXPECT_FALSE(messages->FindFactory(2));
}

class CountingRedirector : public io::IStdInOutRedirector {
public:
    void WriteMessage(const std::string& message) override { m_messages.push_back(message); }
    std::vector<std::string> m_messages;
};

// Makes the contexts destroyed in its scope see a multiplexor whose Clear throws.
class FailingClear {
public:
    FailingClear() : m_previous(CCommonLibCtx::SetMultiplexorClear(&Throw)) {}
    ~FailingClear() { CCommonLibCtx::SetMultiplexorClear(m_previous); }

private:
    static void Throw(io::CCoutMultiplexor&) { throw exc::runtime_exc_t("Redirector registry is damaged."); }
    CCommonLibCtx::multiplexor_clear_t m_previous;
};

TEST(CommonLibCtxTest, SharedMembersOutliveTheContext) {
    boost::shared_ptr<io::CCoutMultiplexor> multiplexor;
    boost::weak_ptr<io::message::CMessageDeserializationContext> messages;
    boost::weak_ptr<io::io_dev_pool_t> defaultPool;
    const auto redirector = boost::make_shared<CountingRedirector>();
    {
        CCommonLibCtx context;
        multiplexor = context.GetCoutMultiplexor();
        messages = context.GetMessageDeserializationContext();
        defaultPool = context.GetPool(0);
        multiplexor->Register(redirector);
    }
    // The holder keeps the multiplexor, and the context's end cleared its redirectors.
    ASSERT_EQ(multiplexor.use_count(), 1);
    multiplexor->WriteOutput("after", 0);
    EXPECT_TRUE(redirector->m_messages.empty());
    EXPECT_TRUE(messages.expired());
    EXPECT_TRUE(defaultPool.expired());
}

TEST(CommonLibCtxTest, FailingClearIsLoggedAndTheRestDestroyed) {
    boost::shared_ptr<io::CCoutMultiplexor> multiplexor;
    boost::weak_ptr<io::message::CMessageDeserializationContext> messages;
    boost::weak_ptr<io::io_dev_pool_t> defaultPool;
    boost::weak_ptr<crypto::CRuntimeKeyStore> keys;
    const auto redirector = boost::make_shared<CountingRedirector>();
    logging::log_capture_t capture;
    {
        const FailingClear failing;
        auto context = std::make_unique<CCommonLibCtx>();
        multiplexor = context->GetCoutMultiplexor();
        messages = context->GetMessageDeserializationContext();
        defaultPool = context->GetPool(0);
        keys = context->GetRuntimeKeyStore();
        multiplexor->Register(redirector);
        EXPECT_NO_THROW(context.reset());
    }
    EXPECT_EQ(iotest::LinesWith(capture, "Redirector registry is damaged.").size(), 1u) << capture.GetText();
    EXPECT_NE(capture.GetText().find("ERR |"), std::string::npos) << capture.GetText();
    EXPECT_TRUE(messages.expired());
    EXPECT_TRUE(defaultPool.expired());
    EXPECT_TRUE(keys.expired());
    // Clear never ran, so the redirector is still there.
    multiplexor->WriteOutput("still", 0);
    EXPECT_EQ(redirector->m_messages, std::vector<std::string>{"still"});
}

TEST(CommonLibCtxTest, IgnoreRehydrationErrorsWarnsEachTime) {
    CCommonLibCtx context;
    logging::log_capture_t capture;
    context.SetIgnoreRehydrationErrors(true);
    context.SetIgnoreRehydrationErrors(true);
    context.SetIgnoreRehydrationErrors(false);
    EXPECT_FALSE(context.GetIgnoreRehydrationErrors());
    EXPECT_EQ(iotest::LinesWith(capture,
                                "The 'IgnoreRehydrationErrors' option is enabled. Ensure this is intentional")
                  .size(),
              2u)
        << capture.GetText();
}

TEST(CommonLibCtxTest, TheProcessContextFeedsTheLowerLayers) {
    const auto context = CCommonLibCtx::Instance();
    context->SetIgnoreRehydrationErrors(true);
    EXPECT_TRUE(io::block::GetIgnoreRehydrationErrors());  // the data blocks read the switch from here
    context->SetIgnoreRehydrationErrors(false);
    EXPECT_FALSE(io::block::GetIgnoreRehydrationErrors());
    // The buffer pool's growth reads /proc/meminfo through the os layer from now on.
    const io::block::available_memory_probe_t probe = io::block::SetAvailableMemoryProbe(nullptr);
    EXPECT_EQ(probe, &meminfo::GetAvailableMemoryMb);
    io::block::SetAvailableMemoryProbe(probe);
}

// Error frames of the lower layers go to the controlling process through the context's multiplexor:
// to its redirectors, or into the "cli" log section when none is registered; not to standard error.
TEST(CommonLibCtxTest, ErrorFramesReachTheRedirectorsOfTheProcessContext) {
    const auto context = CCommonLibCtx::Instance();
    const auto redirector = boost::make_shared<CountingRedirector>();
    context->GetCoutMultiplexor()->Register(redirector);
    const std::runtime_error cause("disk gone");
    logging::OutputError("Backup failed: ", cause);
    logging::LogAndOutputError("Backup failed.", cause);
    context->GetCoutMultiplexor()->Remove(redirector);
    EXPECT_EQ(redirector->m_messages,
              (std::vector<std::string>{"--err:\nBackup failed: disk gone\n:err--",
                                        "--err:\nBackup failed.\ndisk gone\n:err--"}));

    logging::log_capture_t capture;
    logging::OutputError("nobody listens");
    EXPECT_EQ(iotest::LinesWith(capture, "nobody listens").size(), 1u) << capture.GetText();
    EXPECT_EQ(iotest::LinesWith(capture, "Redirectors are empty.").size(), 1u) << capture.GetText();
}

TEST(CommonLibCtxTest, RefusingPolicyStopsFileCodeBeforeItTouchesAnything) {
    testsupport::TempDir dir("policy");
    const std::string allowed = dir.WriteFile("allowed", "a");
    const std::string refused = dir.WriteFile("secret/file", "s");
    const auto context = CCommonLibCtx::Instance();
    const auto policy = boost::make_shared<RefusingPolicy>(dir / "secret");
    context->SetFilesAccessPermissions(policy);

    EXPECT_TRUE(CPathUtils::Exists(allowed));
    const std::string failure = iotest::FailureOf([&] { CPathUtils::Exists(refused); });
    EXPECT_EQ(failure, "Access to [" + refused +
                           "] is not allowed.\n--tr:CPathUtils: Failed to check whether [" + refused +
                           "] exists.");
    EXPECT_EQ(iotest::FailureOf([&] { util::fs_remove(refused); }),
              "Access to [" + refused + "] is not allowed.");
    EXPECT_EQ(testsupport::ReadFile(refused), "s");
    EXPECT_THROW(CPathUtils::CreateDirectory(dir / "secret/new", false, 0700), exc::runtime_exc_t);
    struct stat st {};
    EXPECT_NE(::lstat((dir / "secret/new").c_str(), &st), 0);
    EXPECT_EQ(std::count(policy->m_asked.begin(), policy->m_asked.end(), allowed), 1);

    // The file factories of the POSIX layer refuse as well, and open or create nothing.
    EXPECT_EQ(iotest::FailureOf([&] { posix::posix_file_t::OpenFile4Read(refused); }),
              "Access to [" + refused + "] is not allowed.");
    EXPECT_THROW(posix::posix_file_t::OpenFile4ReadWrite(refused), exc::runtime_exc_t);
    EXPECT_THROW(posix::posix_file_t::CreateOrOpenFile(dir / "secret/created"), exc::runtime_exc_t);
    EXPECT_NE(::lstat((dir / "secret/created").c_str(), &st), 0);
    EXPECT_TRUE(posix::posix_file_t::OpenFile4Read(allowed));

    context->SetFilesAccessPermissions(boost::make_shared<security::CUnrestrictedFilesAccessPermissions>());
    EXPECT_TRUE(CPathUtils::Exists(refused));
    EXPECT_THROW(context->SetFilesAccessPermissions({}), exc::runtime_exc_t);
}

TEST(CommonLibCtxTest, PoolIds) {
    CCommonLibCtx context;
    EXPECT_EQ(context.FindFreePoolId(), 1u);
    auto p = boost::make_shared<io::io_dev_pool_t>(nullptr, cnt::CFlags());
    auto q = boost::make_shared<io::io_dev_pool_t>(nullptr, cnt::CFlags());
    EXPECT_EQ(context.AddPool(5, p), 5u);
    EXPECT_EQ(context.AddPool(5, q), 6u);
    EXPECT_EQ(context.FindFreePoolId(), 1u);
    EXPECT_EQ(context.FindFreePoolId(5), 7u);
    EXPECT_EQ(context.GetPool(5), p);
    EXPECT_FALSE(context.IsPoolIdFree(6));

    q.reset();
    EXPECT_EQ(iotest::FailureOf([&] { context.GetPool(6); }),
              "Connections pool [6] has already been destroyed.");
    EXPECT_FALSE(context.IsPoolIdFree(6));
    EXPECT_EQ(iotest::FailureOf([&] { context.GetPool(7); }), "Unable to find connections pool by id: 7.");
    EXPECT_EQ(iotest::FailureOf([&] { context.FindFreePoolId(0x7FFFFFFF); }),
              "Cannot find free pool id ( check started from pool id '2147483647').");
    EXPECT_EQ(iotest::FailureOf([&] { context.FindFreePoolId(0xFFFFFFFF); }),
              "Cannot find free pool id ( check started from pool id '-1').");

    context.SetPool(0, p);
    EXPECT_EQ(context.FindFreePoolId(0), 1u);
    logging::log_capture_t capture;
    context.DestroyPools();
    EXPECT_EQ(iotest::FailureOf([&] { context.GetPool(0); }), "Unable to find connections pool by id: 0.");
    EXPECT_EQ(context.FindFreePoolId(0), 0u);
    EXPECT_NE(capture.GetText().find("Destroying connection pools. ok."), std::string::npos)
        << capture.GetText();
    EXPECT_EQ(p.use_count(), 1);
}

TEST(CommonLibCtxTest, CreatePool) {
    CCommonLibCtx context;
    context.SetPool(0, boost::shared_ptr<io::io_dev_pool_t>());
    uint32_t given = 99;
    auto creator = [&](uint32_t id) {
        given = id;
        // The creator runs under the pool lock and may register its pool itself.
        context.SetPool(id, boost::weak_ptr<io::io_dev_pool_t>());
        return static_cast<int32_t>(id) + 100;
    };
    EXPECT_EQ(context.CreatePool(9, true, creator), 100);
    EXPECT_EQ(given, 0u);
    EXPECT_EQ(context.CreatePool(9, false, creator), 109);
    EXPECT_EQ(given, 9u);
    EXPECT_EQ(context.CreatePool(9, false, creator), 110);
    EXPECT_THROW(context.CreatePool(1, false, {}), std::bad_function_call);
}

TEST(CommonLibCtxTest, Guids) {
    CCommonLibCtx context;
    const guid::guid_t null;
    EXPECT_FALSE(context.HasGuid(null));
    context.AddGuid(null);
    context.AddGuid(null);
    EXPECT_TRUE(context.HasGuid(null));
    const guid::guid_t other = guid::guid_t::Create();
    EXPECT_FALSE(context.HasGuid(other));
}

class Factory : public IReaderWriterFactory {
public:
    explicit Factory(std::vector<std::string> types) : m_types(std::move(types)) {}
    void GetSupportedTypes(std::vector<std::string>& types) const override { types = m_types; }

private:
    std::vector<std::string> m_types;
};

TEST(CommonLibCtxTest, ReaderWriterFactories) {
    CCommonLibCtx context;
    auto first = boost::make_shared<Factory>(std::vector<std::string>{"vhd", "raw"});
    auto second = boost::make_shared<Factory>(std::vector<std::string>{"raw"});
    context.RegisterReaderWriterFactory(first);
    context.RegisterReaderWriterFactory(second);
    context.RegisterReaderWriterFactory(boost::make_shared<Factory>(std::vector<std::string>{}));
    EXPECT_EQ(context.GetReaderWriterFactory("vhd"), first);
    EXPECT_EQ(context.GetReaderWriterFactory("raw"), second);
    EXPECT_EQ(iotest::FailureOf([&] { context.GetReaderWriterFactory("VHD"); }),
              "There is no factory for the specified type of reader/writer: 'VHD'.");
}

}  // namespace
