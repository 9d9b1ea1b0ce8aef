/*
 * Checks how the base exception composes its texts, what copies carry along, and that classes
 * derived from it keep their type through Clone and Throw. MixedParts supplies a common sample,
 * and a template runs the same clone and throw steps for each class tried.
 */
#include "core/exc/exc_base.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "core/exc/file_locked_exc.h"
#include "core/exc/internal_error.h"
#include "core/exc/not_impl_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/exc/runtime_exc_with_stack.h"
#include "core/util/log_hook.h"
#include "core/util/thread_id.h"

namespace exc {
namespace {

// The trace part sits between two plain ones, so a text that left it out or moved it to the end
// would show.
exc_base_t MixedParts() {
    exc_base_t e("Disk is full.");
    e.AddTrace("CWriter: Failed to write block.");
    e.AddMessage("Backup stopped.");
    return e;
}

TEST(ExcBase, ComposesFullPlainAndUserTexts) {
    const exc_base_t e = MixedParts();
    EXPECT_STREQ(e.what(), "Disk is full.\n--tr:CWriter: Failed to write block.\nBackup stopped.");
    EXPECT_EQ(e.GetPlainText(), "Disk is full.\nCWriter: Failed to write block.\nBackup stopped.");
    // Leaving out the middle part must not leave an empty line behind.
    EXPECT_EQ(e.GetUserText(), "Disk is full.\nBackup stopped.");
    ASSERT_EQ(e.GetMessageParts().size(), 3u);
    EXPECT_TRUE(e.GetMessageParts()[1].isTrace);
}

TEST(ExcBase, DefaultHasNoPartsAndEmptyText) {
    const exc_base_t e;
    EXPECT_STREQ(e.what(), "");
    EXPECT_TRUE(e.GetMessageParts().empty());
}

TEST(ExcBase, TraceEventsAreLinesOfTheFullTextOnly) {
    runtime_exc_t e("Stopped.");
    // An event without a text still gets its line, ending in a colon.
    e.GetTraceData().AddEvent(4);
    e.GetTraceData().AddEvent(7, "late");
    EXPECT_STREQ(e.what(), "Stopped.\n--tr:event:4:\n--tr:event:7:late");
    // Events are not message parts, so neither the user text nor the plain text shows them.
    EXPECT_EQ(e.GetUserText(), "Stopped.");
    EXPECT_EQ(e.GetPlainText(), "Stopped.");

    // A copy has its own trace data: adding to it changes only the copy's text.
    runtime_exc_t copy(e);
    copy.GetTraceData().AddEvent(9, "copy");
    EXPECT_STREQ(e.what(), "Stopped.\n--tr:event:4:\n--tr:event:7:late");
    EXPECT_STREQ(copy.what(), "Stopped.\n--tr:event:4:\n--tr:event:7:late\n--tr:event:9:copy");
}

TEST(ExcBase, CopyKeepsPartsTraceDataAndThreadId) {
    // Made on this thread first, so the check below can tell whether assignment replaced the
    // thread id.
    exc_base_t made;
    std::thread([&] {
        made = MixedParts();
        made.GetTraceData().AddEvent(1, "x");
    }).join();
    // Assignment copies the thread id of the source, which was made on the other thread.
    EXPECT_NE(made.GetThreadId(), util::GetCurrentThreadId());
    const exc_base_t copy(made);
    EXPECT_STREQ(copy.what(), made.what());
    EXPECT_EQ(copy.GetThreadId(), made.GetThreadId());
    EXPECT_EQ(copy.GetTraceData().GetEvents(), made.GetTraceData().GetEvents());
}

TEST(ExcBase, RecordsTheMakingThread) {
    uint64_t otherId = 0;
    uint64_t recorded = 0;
    // The ids are written by the other thread and read only after join, so no lock is needed.
    std::thread([&] {
        otherId = util::GetCurrentThreadId();
        recorded = runtime_exc_t("x").GetThreadId();
    }).join();
    EXPECT_EQ(recorded, otherId);
    EXPECT_EQ(runtime_exc_t("y").GetThreadId(), util::GetCurrentThreadId());
}

TEST(ExcBase, TransformMessagesRewritesEveryPart) {
    exc_base_t e = MixedParts();
    // The mark is added after the transform, so the brackets enclose only the part's own text and
    // "--tr:" stays outside.
    e.TransformMessages([](const std::string& text) { return "<" + text + ">"; });
    EXPECT_STREQ(e.what(), "<Disk is full.>\n--tr:<CWriter: Failed to write block.>\n<Backup stopped.>");
}

// Clone and Throw must keep the dynamic type of every class of the hierarchy.
template <class T>
void ExpectCloneAndThrowKeepType(const T& original) {
    const boost::shared_ptr<exc_base_t> clone = original.Clone();
    ASSERT_TRUE(clone);
    // typeid on the dereferenced pointer gives the dynamic type, so a clone cut down to a base
    // class is caught here.
    EXPECT_EQ(typeid(*clone), typeid(T));
    EXPECT_STREQ(clone->what(), original.what());
    EXPECT_EQ(clone->GetThreadId(), original.GetThreadId());
    try {
        // Calling through the base reference makes the virtual Throw do the work, as for a caller
        // that doesn't know the type.
        const exc_base_t& asBase = *clone;
        asBase.Throw();
    } catch (const T& thrown) {
        // The handler would also accept a class derived from T, so the exact type is compared as
        // well.
        EXPECT_EQ(typeid(thrown), typeid(T));
        EXPECT_STREQ(thrown.what(), original.what());
        return;
    } catch (...) {
    }
    // Reached when something other than a T was thrown; the empty handler above lets the test
    // report it here.
    ADD_FAILURE() << "Throw did not throw a " << typeid(T).name();
}

TEST(ExcBase, CloneAndThrowKeepTheDynamicType) {
    ExpectCloneAndThrowKeepType(MixedParts());
    runtime_exc_t withCode(std::string("Host refused."), 42);
    ExpectCloneAndThrowKeepType(withCode);
    // The type alone would not show a lost field, so the code 42 is read back from the clone. The
    // cast to a reference throws if the type is wrong.
    EXPECT_EQ(dynamic_cast<runtime_exc_t&>(*withCode.Clone()).GetErrorCode(), 42);
    ExpectCloneAndThrowKeepType(CNotImplExc("CDeviceFile", "Resize"));
    ExpectCloneAndThrowKeepType(CRuntimeExcWithStack("Overflow."));
    ExpectCloneAndThrowKeepType(file_locked_exc_t("/tmp/a.log"));
    // A hook that does nothing stands in while the internal error is built and cloned. The
    // previous one is put back afterwards, because the hook outlives this test.
    const util::error_log_hook_t previous = util::SetErrorLogHook([](const std::string&) noexcept {});
    ExpectCloneAndThrowKeepType(COrselInternalError("broken"));
    util::SetErrorLogHook(previous);
}

TEST(ExcBase, BuildingKeepsErrno) {
    // Set once and checked after all the steps, so a change made by any of them and not undone
    // shows at the end. The steps cover plain and formatted messages, a trace, an event and the
    // class with a stack.
    errno = EBADF;
    exc_base_t e("a");
    e.AddMessage("b");
    e.AddTrace("c");
    e.GetTraceData().AddEvent(1);
    runtime_exc_t formatted("Value %1 of %2", 1, std::string("x"));
    CRuntimeExcWithStack withStack("x %1", 2);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace exc
