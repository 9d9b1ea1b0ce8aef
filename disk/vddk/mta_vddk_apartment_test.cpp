#include "disk/vddk/mta_vddk_apartment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "core/exc/runtime_exc.h"
#include "disk/vddk/chars_to_string.h"
#include "disk/vddk/mta_vddk_commands.h"
#include "disk/vddk/testing/fake_vddk_api.h"
#include "disk/vddk/vddk_op_timeout.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "threads/testing/await.h"

namespace {

using namespace disklib::vddk::api;
using namespace disklib::vddk::api::impl;
using testsupport::FailureOf;
using vddktest::CFakeVddkApi;
using vddktest::SFakeVddkRecord;

// The apartment over a fake, with a wait that records every limit and, once told to, gives up at
// once (as a limit that passed) instead of waiting.
struct SApartment {
    explicit SApartment(int32_t timeoutSec = 3600) : record(std::make_shared<SFakeVddkRecord>()) {
        apartment = boost::make_shared<CMtaVddkApartment>(
            [this] {
                auto made = boost::make_shared<CFakeVddkApi>(record);
                fake = made.get();
                return made;
            },
            timeoutSec,
            [this](synch::CMtaInvokeCtx& context, int64_t limitMs) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    limits.push_back(limitMs);
                }
                if (expire || (expireOnCommandThread && OnCommandThread())) return context.Wait(0);
                return CMtaVddkApartment::WaitForCommand(context, limitMs);
            });
    }
    std::vector<int64_t> Limits() {
        std::lock_guard<std::mutex> lock(mutex);
        return limits;
    }
    // The fake is made and called on the command thread only.
    bool OnCommandThread() {
        std::lock_guard<std::mutex> lock(record->mutex);
        return record->threads.count(vddktest::ThreadId()) != 0;
    }

    std::shared_ptr<SFakeVddkRecord> record;
    CFakeVddkApi* fake = nullptr;
    std::atomic<bool> expire{false};
    // A wait on the command thread itself gives up at once instead of waiting behind itself.
    std::atomic<bool> expireOnCommandThread{false};
    std::mutex mutex;
    std::vector<int64_t> limits;
    boost::shared_ptr<CMtaVddkApartment> apartment;
};

SVddkConnectParams Params() {
    SVddkConnectParams params;
    params.serverName = "esx";
    params.kind = kVddkConnectVm;
    return params;
}

TEST(MtaVddkApartment, RunsEverythingOnItsOneThreadAndForwardsResults) {
    const uint64_t me = vddktest::ThreadId();
    auto state = std::make_unique<SApartment>();
    IVddkApi& api = *state->apartment;
    api.PrepareForAccess(Params(), "vm", 7);
    const SVddkConnHandle connection = api.ConnectEx(Params(), true, "", "");
    EXPECT_EQ(reinterpret_cast<void*>(0x100), connection.handle);
    EXPECT_EQ("esx", state->fake->lastServer);
    const SVddkDiskHandle disk = api.Open(connection, "d", 0);
    EXPECT_EQ(reinterpret_cast<void*>(0x200), disk.handle);
    EXPECT_EQ(1048576u, api.GetDiskSize(disk));
    EXPECT_EQ((std::vector<SVddkBlock>{{1, 2}, {3, 4}}), api.GetAllocatedBlocks(disk, 0, 8, 1));
    EXPECT_EQ("nbd", api.GetTransportMode(disk));
    EXPECT_TRUE(api.IsAsyncIoEnabled(disk));
    std::vector<unsigned char> buffer(1024, 0);
    api.Read(disk, 0, 2, buffer.data());
    EXPECT_EQ(std::vector<unsigned char>(1024, 0xAB), buffer);
    std::vector<unsigned char> data(512, 0x11);
    api.Write(disk, 0, 1, data.data());
    EXPECT_EQ(data, state->fake->written);
    auto task = boost::make_shared<vddktest::CRecordingTask>();
    api.ReadAsync(disk, 0, 1, buffer.data(), task);
    EXPECT_EQ(buffer.data(), state->fake->lastAsyncBuffer);
    api.WriteAsync(disk, 0, 1, data.data(), task);
    EXPECT_EQ(data.data(), state->fake->lastAsyncBuffer);
    EXPECT_EQ(2, task->Calls());
    api.Close(disk);
    api.Disconnect(connection);
    api.EndAccess(Params(), "vm");
    api.Cleanup(Params());
    EXPECT_EQ(15u, state->record->calls.size());

    const std::vector<int64_t> limits = state->Limits();
    ASSERT_EQ(16u, limits.size());
    EXPECT_EQ(CMtaVddkApartment::kLifeCycleLimitMs, limits[0]);
    EXPECT_EQ(7000, limits[1]);
    EXPECT_EQ(3'600'000, limits[2]);
    EXPECT_EQ(1'200'000, limits[14]);
    EXPECT_EQ(3'600'000, limits[15]);

    std::shared_ptr<SFakeVddkRecord> record = state->record;
    state->apartment.reset();
    ASSERT_EQ(1u, record->threads.size());
    EXPECT_NE(me, *record->threads.begin());
    EXPECT_EQ(*record->threads.begin(), record->destroyedOn);
}

TEST(MtaVddkApartment, LongLimitsAreNotCutToThirtyTwoBits) {
    SApartment state(3'000'000);
    state.apartment->Close(SVddkDiskHandle{});
    EXPECT_EQ(int64_t{3'000'000'000}, state.Limits().back());
}

TEST(MtaVddkApartment, AHangingCallTimesOutAndEndsTheApartmentsUse) {
    SApartment state;
    IVddkApi& api = *state.apartment;
    state.record->Hold("Read");
    state.expire = true;
    std::vector<unsigned char> buffer(512, 0);
    try {
        api.Read(SVddkDiskHandle{}, 0, 1, buffer.data());
        FAIL() << "no time-out";
    } catch (const disklib::vddk::fail::vddk_op_timeout_t& e) {
        EXPECT_STREQ("VDDK operation timed out: Read\n--tr:Failed to execute VDDK command 'Read'", e.what());
    }
    state.expire = false;
    EXPECT_EQ("VDDK operation timed out: Read\n--tr:Failed to execute VDDK command 'GetDiskSize'",
              FailureOf([&] { api.GetDiskSize(SVddkDiskHandle{}); }));
    EXPECT_EQ("VDDK operation timed out: Read\n--tr:Failed to execute VDDK command 'EndAccess'",
              FailureOf([&] { api.EndAccess(Params(), "vm"); }));
    state.record->WaitHeld();
    state.record->Release();
    std::shared_ptr<SFakeVddkRecord> record = state.record;
    // The deinitializer runs behind the overrunning command, which by then has finished.
    state.apartment.reset();
    EXPECT_EQ(0u, record->CallsOf("GetDiskSize"));
    EXPECT_EQ(0u, record->CallsOf("EndAccess"));
    EXPECT_NE(0u, record->destroyedOn);
    // The late command filled its own buffer, never the caller's.
    EXPECT_EQ(std::vector<unsigned char>(512, 0), buffer);
}

// The library tells an asynchronous read's task on the command thread, inside the command that runs
// the read. A task that calls the apartment there, or lets its last reference go there (after its
// caller gave up on an overrunning read), must not wait behind the command that runs it: the call
// is refused at once and the apartment goes on; the end shuts the library down on that thread.
TEST(MtaVddkApartment, NothingWaitsBehindItselfOnTheCommandThread) {
    struct calling_back_task_t : io::disk::IAsyncIoTask {
        boost::shared_ptr<CMtaVddkApartment> held;  // let go when told, if set
        CMtaVddkApartment* apartment = nullptr;     // called when told, if set
        std::string failure;
        std::atomic<bool> told{false};
        void Complete() override { Told(); }
        void Failed(const std::exception&) override { Told(); }
        void Told() {
            if (apartment) failure = FailureOf([&] { apartment->GetDiskSize(SVddkDiskHandle{}); });
            held.reset();
            told = true;
        }
    };
    {
        SCOPED_TRACE("the task calls the apartment");
        SApartment state;
        state.expireOnCommandThread = true;
        const auto task = boost::make_shared<calling_back_task_t>();
        task->apartment = state.apartment.get();
        std::vector<unsigned char> buffer(512, 0);
        state.apartment->ReadAsync(SVddkDiskHandle{}, 0, 1, buffer.data(), task);
        EXPECT_EQ(task->failure,
                  "CMtaVddkApartment was called on its own command thread (from a library callback), where "
                  "the command would wait behind the one that runs it\n--tr:Failed to execute VDDK command "
                  "'GetDiskSize'");
        EXPECT_EQ(1048576u, state.apartment->GetDiskSize(SVddkDiskHandle{}));
    }
    {
        SCOPED_TRACE("the task holds the last reference");
        logging::log_capture_t capture;
        SApartment state;
        state.expireOnCommandThread = true;
        const std::shared_ptr<SFakeVddkRecord> record = state.record;
        record->Hold("ReadAsync");
        const auto task = boost::make_shared<calling_back_task_t>();
        task->held = state.apartment;
        std::vector<unsigned char> buffer(512, 0);
        state.expire = true;
        EXPECT_NE(FailureOf([&] {
                      state.apartment->ReadAsync(SVddkDiskHandle{}, 0, 1, buffer.data(), task);
                  }).find("VDDK operation timed out: ReadAsync"),
                  std::string::npos);
        state.expire = false;
        state.apartment.reset();
        record->WaitHeld();
        record->Release();
        ASSERT_TRUE(threads_testing::Await([&] { return task->told.load(); }));
        ASSERT_TRUE(threads_testing::Await([&] {
            const std::lock_guard<std::mutex> lock(record->mutex);
            return record->destroyedOn != 0;
        }));
        EXPECT_EQ(1u, record->threads.count(record->destroyedOn));
        EXPECT_EQ(0u, capture.CountLinesWith("Failed to deinitialize MTA VDDK apartment"))
            << capture.GetText();
    }
}

TEST(MtaVddkApartment, PrepareForAccessWithoutTimeOnlyLooks) {
    auto record = std::make_shared<SFakeVddkRecord>();
    CMtaVddkApartment apartment([record] { return boost::make_shared<CFakeVddkApi>(record); }, 3600);
    record->Hold("PrepareForAccess");
    EXPECT_EQ(
        "VDDK operation timed out: PrepareForAccess\n--tr:Failed to execute VDDK command 'PrepareForAccess'",
        FailureOf([&] { apartment.PrepareForAccess(Params(), "vm", 0); }));
    EXPECT_EQ("VDDK operation timed out: PrepareForAccess\n--tr:Failed to execute VDDK command 'Cleanup'",
              FailureOf([&] { apartment.Cleanup(Params()); }));
    record->WaitHeld();
    record->Release();
}

TEST(MtaVddkApartment, TheRealWaitLooksWhenGivenNoTime) {
    struct SNothing : synch::IMtaCommand {
        void Execute() override {}
        std::string GetName() override { return "nothing"; }
    };
    synch::CMtaInvokeCtx context(boost::make_shared<SNothing>());
    EXPECT_FALSE(CMtaVddkApartment::WaitForCommand(context, 0));
    EXPECT_FALSE(CMtaVddkApartment::WaitForCommand(context, -5));
    context.Execute();
    EXPECT_TRUE(CMtaVddkApartment::WaitForCommand(context, 0));
    EXPECT_TRUE(CMtaVddkApartment::WaitForCommand(context, int64_t{10'000'000'000}));
}

TEST(MtaVddkApartment, LibraryErrorsKeepTheirTypeAndTheApartmentGoesOn) {
    SApartment state;
    state.record->failures["Open"] = [] { throw exc::runtime_exc_t("VDDK error: 3. Value: 0x3", 77); };
    try {
        state.apartment->Open(SVddkConnHandle{}, "d", 0);
        FAIL() << "no failure";
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_EQ(77, e.GetErrorCode());
        EXPECT_STREQ("VDDK error: 3. Value: 0x3\n--tr:Failed to execute VDDK command 'Open'", e.what());
    }
    EXPECT_EQ(1048576u, state.apartment->GetDiskSize(SVddkDiskHandle{}));
}

TEST(MtaVddkApartment, AFailingFactoryStopsTheThread) {
    logging::log_capture_t capture;
    const std::string failure = FailureOf([] {
        CMtaVddkApartment apartment([]() -> IVddkApi::ptr_t { throw exc::runtime_exc_t("cannot load"); },
                                    3600);
    });
    EXPECT_EQ("cannot load\nFailed to initialize MTA VDDK apartment", failure);
    EXPECT_EQ(1u, capture.CountLinesWith("Initializing MTA VDDK apartment Failed."));
    EXPECT_EQ(1u, capture.CountLinesWith("MTA invoke thread was stopped."));
    EXPECT_EQ("call to empty boost::function\nFailed to initialize MTA VDDK apartment",
              FailureOf([] { CMtaVddkApartment apartment(CMtaVddkApartment::factory_t(), 3600); }));
}

TEST(MtaVddkApartment, MissingResultsNameTheirType) {
    const CMtaVddkConnectExCommand command(Params(), "", "", true, nullptr);
    EXPECT_EQ("Parameter is not available. Type: [disklib::vddk::api::SVddkConnHandle]",
              FailureOf([&] { command.GetResult(); }));
    EXPECT_EQ("std::vector<disklib::vddk::api::SVddkBlock, std::allocator<disklib::vddk::api::SVddkBlock> >",
              CharsToString(typeid(std::vector<SVddkBlock>).name()));
    EXPECT_EQ("not a type ~", CharsToString("not a type ~"));
    EXPECT_EQ("unsigned long", CharsToString(typeid(uint64_t).name()));
}

}  // namespace
