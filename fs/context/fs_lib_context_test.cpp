/*
 * Pins down what CFsLibContext promises its callers: factories found by prefix, scheme handlers,
 * objects kept under a guid, and directory enumerations. The first test goes through the shared
 * Instance(); the others build a context of their own and register into that. The enumeration
 * tests share one path: StartEnumeration hands out an id, later calls with that id consume the
 * listing, and once it has ended the id yields nothing more. One test also records which locks are
 * held while handlers run and while replaced or removed entries are destroyed.
 */
#include "fs/context/fs_lib_context.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fs/context/flrfs_operations.h"
#include "fs/hostfs/hostfs_operations.h"
#include "fs/memfs/memfs_operations.h"
#include "fs/memfs/memfs_path.h"
#include "options/context/common_lib_ctx.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"
#include "threads/synch/held_locks.h"
#include "xml/xml_document.h"

namespace fs_lib_context_test {

using fslib::CFsLibContext;
using testsupport::FailureOf;

// Serves only as an entry that can be recognised by its pointer. Create gives back an empty
// pointer, so a test may compare the factory but must not use what it makes.
class NamedFactory : public fslib::IFsOperationsFactory {
public:
    fslib::fs_operations_ptr_t Create(const fslib::SFsOperationsParams&) override { return {}; }
};

TEST(FsLibContext, FactoriesAreFoundWithoutLetterCase) {
    CFsLibContext* const context = CFsLibContext::Instance();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(CFsLibContext::Instance(), context);
    const auto memfs = context->GetFsOperationsFactory("MemFs://");
    ASSERT_NE(memfs, nullptr);
    EXPECT_EQ(context->GetFsOperationsFactory("memfs://"), memfs);
    EXPECT_EQ(context->GetFsOperationsFactory("MEMFS://"), memfs);
    // The cast checks the concrete type behind the factory. Casting an empty pointer gives an
    // empty pointer too, so a Create that made nothing would also fail here.
    EXPECT_NE(boost::dynamic_pointer_cast<fslib::memfs::memfs_operations_t>(memfs->Create({})), nullptr);
    // An unknown prefix is answered with an empty pointer, not an exception, so callers have to
    // check before they call Create.
    EXPECT_EQ(context->GetFsOperationsFactory("nothing://"), nullptr);
    const auto host = context->GetFsOperationsFactory("HostFS://");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(context->GetFsOperationsFactory("hostfs://"), host);
    EXPECT_EQ(context->GetFsOperationsFactory("HOSTFS://"), host);
    const auto unnamed = context->GetFsOperationsFactory("");
    ASSERT_NE(unnamed, nullptr);
    EXPECT_NE(unnamed, host);  // one factory per key
    // Separate factories may still make the same type of operations: this one yields hostfs
    // operations just as a hostfs factory would.
    EXPECT_NE(boost::dynamic_pointer_cast<fslib::hostfs::hostfs_operations_t>(unnamed->Create({})), nullptr);
    EXPECT_NE(boost::dynamic_pointer_cast<fslib::flrfs_operations_t>(
                  context->GetFsOperationsFactory("flrfs://")->Create({})),
              nullptr);
    // Without a share-path mapping in the process context (the copy tests of this binary add some,
    // and the process context has no way to take one back).
    if (!CCommonLibCtx::Instance()->IsLinuxPathsMappingSet()) {
        EXPECT_EQ(FailureOf([&] { context->GetFsOperationsFactory("NFS://")->Create({}); }),
                  "Failed to find native linux mount path for NFS");
    }
    for (const auto& [prefix, name] :
         std::vector<std::pair<std::string, std::string>>{{"TapeFs://", "TapeFS"},
                                                          {"TAPEFS://", "TapeFS"},
                                                          {"tdatafs://", "tdataFS"},
                                                          {"BlobFS://", "blobFS"}}) {
        const auto factory = context->GetFsOperationsFactory(prefix);
        ASSERT_NE(factory, nullptr) << prefix;
        EXPECT_EQ(FailureOf([&] { factory->Create({}); }), name + " operations no longer supported");
    }
}

TEST(FsLibContext, ARegistrationReplacesTheKeyOfAnyLetterCase) {
    CFsLibContext context;
    const auto replacement = boost::make_shared<NamedFactory>();
    // Registered in lower case and looked up in mixed case, so the check passes only if both calls
    // treat the two spellings as one key.
    context.RegisterFsOperationsFactory("memfs://", replacement);
    EXPECT_EQ(context.GetFsOperationsFactory("MemFs://"), replacement);
}

TEST(FsLibContext, SchemeHandlersAndGuidObjects) {
    struct Handler : fslib::IFsSchemeHandler {
        // Writes each call as the number and a sign for the flag: (7, true) becomes "7+", and (8,
        // false) would become "8-".
        void Handle(uint64_t value, bool flag) override {
            calls.push_back(std::to_string(value) + (flag ? "+" : "-"));
        }
        std::vector<std::string> calls;
    };
    CFsLibContext context;
    const auto handler = boost::make_shared<Handler>();
    context.CallSchemeHandler("x://", 1, true);  // none yet: nothing happens
    context.RegisterSchemeHandler("X://", handler);
    context.CallSchemeHandler("x://", 7, true);
    // No handler is registered for this scheme, so "8-" must not turn up in the list compared
    // below.
    context.CallSchemeHandler("y://", 8, false);
    EXPECT_EQ(handler->calls, std::vector<std::string>{"7+"});
    // Handlers and factories are looked up separately: registering a handler for a scheme does not
    // make a factory appear under it.
    EXPECT_EQ(context.GetFsOperationsFactory("x://"), nullptr);

    const guid::guid_t id = guid::guid_t::Create();
    const auto object = boost::make_shared<int>(5);
    EXPECT_EQ(context.GetGuidObject(id), nullptr);
    context.SetGuidObject(id, object);
    // The id goes through its text form and back, which shows that objects are found by the guid's
    // value and not by the particular guid_t used to store them.
    EXPECT_EQ(context.GetGuidObject(guid::guid_t::Parse(id.ToString())), object);
    context.SetGuidObject(id, boost::make_shared<int>(6));
    // The context gives the object back without its type. The static cast is valid only because
    // this test knows that it stored an int under this id.
    EXPECT_EQ(*boost::static_pointer_cast<int>(context.GetGuidObject(id)), 6);
    context.RemoveGuidObject(id);
    // Removing an id that is already gone must do nothing, so callers need not track whether they
    // removed it before.
    context.RemoveGuidObject(id);
    EXPECT_EQ(context.GetGuidObject(id), nullptr);

    const auto flr = context.GetFLRContext();
    ASSERT_NE(flr, nullptr);
    EXPECT_EQ(context.GetFLRContext(), flr);
    std::string real;
    EXPECT_FALSE(flr->MapPath("/mnt/a", real));  // empty until someone adds rules
}

// What the tables call, and what they let go, runs after their locks: a handler may use the context,
// and a registered object's last reference may end files and threads.
TEST(FsLibContext, HandlersAndWhatTheTablesLetGoRunWithoutTheirLocks) {
    if (!synch::kHeldLockChecks) GTEST_SKIP() << "this build has no lock checks";
    // Must be declared before the context. The handler registered by the second case is still in
    // the table at the end of the test, and its destructor appends here while the context is being
    // destroyed, so this vector has to outlive it.
    std::vector<std::string> seen;
    struct Handler : fslib::IFsSchemeHandler {
        explicit Handler(std::vector<std::string>& seen) : seen(seen) {}
        // The text between the brackets is whatever locks are held at that moment, so "[]" is the
        // wanted result.
        ~Handler() override { seen.push_back("handler let go [" + synch::DescribeHeldLocks() + "]"); }
        void Handle(uint64_t, bool) override {
            seen.push_back("handler called [" + synch::DescribeHeldLocks() + "]");
        }
        std::vector<std::string>& seen;
    };
    struct Object {
        explicit Object(std::vector<std::string>& seen) : seen(seen) {}
        ~Object() { seen.push_back("object let go [" + synch::DescribeHeldLocks() + "]"); }
        std::vector<std::string>& seen;
    };
    struct Factory : NamedFactory {
        explicit Factory(std::vector<std::string>& seen) : seen(seen) {}
        ~Factory() override { seen.push_back("factory let go [" + synch::DescribeHeldLocks() + "]"); }
        std::vector<std::string>& seen;
    };
    CFsLibContext context;
    const guid::guid_t id = guid::guid_t::Create();
    struct Case {
        const char* name;
        std::function<void()> step;
        std::string seen;
    };
    // The order matters. The second case replaces the handler that the first one left registered;
    // run alone, it would find nothing to replace and record nothing.
    const Case cases[] = {
        {"a handler called",
         [&] {
             context.RegisterSchemeHandler("x://", boost::make_shared<Handler>(seen));
             context.CallSchemeHandler("x://", 1, true);
         },
         "handler called []"},
        {"a handler replaced",
         [&] { context.RegisterSchemeHandler("x://", boost::make_shared<Handler>(seen)); },
         "handler let go []"},
        {"a factory replaced",
         [&] {
             // The table holds the only lasting reference, so the next registration destroys this
             // factory during that call. Its successor is a plain NamedFactory, which records
             // nothing and leaves exactly one line to compare.
             context.RegisterFsOperationsFactory("t://", boost::make_shared<Factory>(seen));
             context.RegisterFsOperationsFactory("t://", boost::make_shared<NamedFactory>());
         },
         "factory let go []"},
        {"an object replaced",
         [&] {
             context.SetGuidObject(id, boost::make_shared<Object>(seen));
             context.SetGuidObject(id, boost::make_shared<int>(1));
         },
         "object let go []"},
        {"an object removed",
         [&] {
             // Replaces the int left by the case before, which goes silently, so the only line
             // recorded is the one from the removal.
             context.SetGuidObject(id, boost::make_shared<Object>(seen));
             context.RemoveGuidObject(id);
         },
         "object let go []"},
    };
    for (const Case& c : cases) {
        seen.clear();
        c.step();
        // Compares the whole list, so a second event in the same step fails as surely as a missing
        // one.
        EXPECT_EQ(seen, std::vector<std::string>{c.seen}) << c.name;
    }
    seen.clear();
}

// Counts opening tags only: the space after the name keeps "</list>" and longer tag names out.
// Text without entries gives 0.
size_t CountLists(const std::string& xml) {
    size_t count = 0;
    for (size_t at = xml.find("<list "); at != std::string::npos; at = xml.find("<list ", at + 1))
        ++count;
    return count;
}

TEST(FsLibContext, EnumerationsComeInBatchesOfAThousand) {
    testsupport::TempDir dir;
    // The sizes cycle through 0, 1 and 2 bytes, so empty files have to be listed as well.
    for (int i = 0; i < 2500; ++i)
        std::ofstream(dir / ("f" + std::to_string(i))) << std::string(i % 3, 'x');
    CFsLibContext context;
    std::string xml;
    const std::string id = context.StartEnumeration(dir.Path().string(), "", "", false, xml);
    std::vector<size_t> batches;
    // Three calls are expected; the bound of five ends the test even if the context never reports
    // the end.
    for (int i = 0; i < 5; ++i) {
        std::string batch;
        const bool more = context.GetNextEnumeratedFiles(id, batch);
        batches.push_back(CountLists(batch));
        // Checked after the batch is counted, because the call that returns false still delivers
        // entries: here the last 500 of 2500.
        if (!more) break;
    }
    EXPECT_EQ(batches, (std::vector<size_t>{1000, 1000, 500}));
    std::string untouched = "as it was";
    EXPECT_FALSE(context.GetNextEnumeratedFiles(id, untouched));
    EXPECT_EQ(untouched, "as it was");
}

TEST(FsLibContext, ListingsRunPageByPageAndAreForgottenAtTheirEnd) {
    testsupport::TempDir dir;
    for (int i = 0; i < 1500; ++i)
        dir.WriteFile("f" + std::to_string(i), "");
    CFsLibContext context;
    std::string xml;
    // The two uint8_t arguments select another overload than the bool used above; its listing is
    // continued with RunEnumerationCommand.
    const std::string id = context.StartEnumeration(dir.Path().string(), "", "", uint8_t{0}, uint8_t{0}, xml);
    // The start may already deliver entries, so they count towards the 1500.
    size_t listed = CountLists(xml);
    int pages = 0;
    for (; pages < 10; ++pages) {
        std::string page;
        const bool more = context.RunEnumerationCommand(id, page);
        listed += CountLists(page);
        if (!more) break;
    }
    EXPECT_EQ(listed, 1500u);
    // The break skips the increment, so pages counts the calls that announced more. At least one
    // means the first call did not finish the listing.
    EXPECT_GE(pages, 1);
    std::string untouched = "as it was";
    EXPECT_FALSE(context.RunEnumerationCommand(id, untouched));
    EXPECT_EQ(untouched, "as it was");
    // Removed by hand: nothing is left to run.
    const std::string other =
        context.StartEnumeration(dir.Path().string(), "", "", uint8_t{0}, uint8_t{0}, xml);
    context.RemoveEnumeration(other);
    EXPECT_FALSE(context.RunEnumerationCommand(other, untouched));
}

TEST(FsLibContext, DirectorySizesCountFilesOnly) {
    testsupport::TempDir dir;
    dir.WriteFile("a", std::string(100, 'a'));
    dir.WriteFile("sub/b", std::string(23, 'b'));
    // The link must add nothing: the expected sum is 100 + 23 = 123, while following it would
    // count "a" twice and give 223.
    std::filesystem::create_symlink(dir / "a", dir / "link");
    CFsLibContext context;
    std::string xml;
    const std::string id = context.StartEnumeration(dir.Path().string(), "", "", false, xml);
    EXPECT_EQ(context.CalcDirSizeFromEnumeratedFiles(id), 123u);
    // The enumeration is gone, even an empty one.
    EXPECT_EQ(context.CalcDirSizeFromEnumeratedFiles(id), 0u);
    testsupport::TempDir empty;
    const std::string emptyId = context.StartEnumeration(empty.Path().string(), "", "", false, xml);
    // Zero is both the sum of an empty folder and the answer for an id that is gone, so the return
    // value cannot tell the two apart.
    EXPECT_EQ(context.CalcDirSizeFromEnumeratedFiles(emptyId), 0u);
    EXPECT_FALSE(context.GetNextEnumeratedFiles(emptyId, xml));
    context.RemoveEnumeration("no such id");
    EXPECT_NE(CFsLibContext::GetPathInfo((dir / "a"), 0, 0).find("file_name=\"a\""), std::string::npos);
}

}  // namespace fs_lib_context_test
