/*
 * Checks the parameter record's constructors, factories and chained modifier in two ways. One test
 * flattens the fields into a string and compares it with a table of expected lines. The other
 * follows the context's address through each form to show that ownership moves from the caller
 * into the record. Both take their contexts from the fixture, which makes a new one on every call.
 */
#include "fs/path/fs_operations_params.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>

namespace {

using fslib::SFsOperationsParams;
using fslib::throttling_ctx_ptr_t;

struct CtxFixture : ::testing::Test {
    throttling_ctx_ptr_t MakeCtx() const { return boost::make_shared<io::CNetworkTrottlingCtx>(); }
};

// Every field as one comparable line, so that a table row names the whole record.
std::string Fields(const SFsOperationsParams& p) {
    // A bool is promoted to int here and prints as 1 or 0. The context is not part of the line;
    // the second test covers it.
    return std::to_string(p.option1) + std::to_string(p.useConnectionPool) +
           std::to_string(p.logMemFsOperations) + " mode=" + std::to_string(p.mode) + " path=[" + p.path +
           "] aux=[" + p.auxiliaryText + "] copy=[" + p.pathCopy + "] " + std::to_string(p.option2) +
           std::to_string(p.logOperations);
}

TEST_F(CtxFixture, DefaultsAndTheWithForms) {
    // The leading 101 is option1 set, useConnectionPool clear and logMemFsOperations set; the
    // closing 01 is option2 clear and logOperations set.
    const std::string defaults = "101 mode=0 path=[] aux=[] copy=[] 01";
    struct Row {
        const char* name;
        // Held by value: DisableLogOperations returns a reference to a temporary in the rows
        // below, so the record must be copied before that temporary is gone.
        SFsOperationsParams params;
        std::string expected;
    } rows[] = {
        {"default constructor", SFsOperationsParams(), defaults},
        {"constructor", SFsOperationsParams(MakeCtx()), defaults},
        {"WithConnectionPool(true)", SFsOperationsParams::WithConnectionPool(MakeCtx(), true),
         "010 mode=8 path=[] aux=[] copy=[] 00"},
        {"WithConnectionPool(false)", SFsOperationsParams::WithConnectionPool(MakeCtx(), false),
         "010 mode=0 path=[] aux=[] copy=[] 00"},
        {"WithMode(true)", SFsOperationsParams::WithMode(MakeCtx(), true),
         "101 mode=3 path=[] aux=[] copy=[] 01"},
        {"WithMode(false)", SFsOperationsParams::WithMode(MakeCtx(), false),
         "101 mode=1 path=[] aux=[] copy=[] 01"},
        {"DisableLogOperations", SFsOperationsParams(MakeCtx()).DisableLogOperations(),
         "101 mode=0 path=[] aux=[] copy=[] 00"},
        {"WithMode then DisableLogOperations",
         SFsOperationsParams::WithMode(MakeCtx(), true).DisableLogOperations(),
         "101 mode=3 path=[] aux=[] copy=[] 00"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Fields(row.params), row.expected) << row.name;
}

TEST_F(CtxFixture, EveryFormMovesTheContextIn) {
    struct Maker {
        const char* name;
        // Lambdas without captures convert to this plain function pointer, which lets a
        // constructor and factories with differing parameters share one table.
        SFsOperationsParams (*make)(throttling_ctx_ptr_t&&);
    } makers[] = {
        {"constructor", [](throttling_ctx_ptr_t&& c) { return SFsOperationsParams(std::move(c)); }},
        {"WithConnectionPool",
         [](throttling_ctx_ptr_t&& c) {
             return SFsOperationsParams::WithConnectionPool(std::move(c), true);
         }},
        {"WithMode",
         [](throttling_ctx_ptr_t&& c) { return SFsOperationsParams::WithMode(std::move(c), false); }},
    };
    for (const Maker& maker : makers) {
        throttling_ctx_ptr_t ctx = MakeCtx();
        // Taken before the move, because afterwards ctx is empty and no longer gives an address to
        // compare with.
        const auto* raw = ctx.get();
        const SFsOperationsParams params = maker.make(std::move(ctx));
        EXPECT_FALSE(ctx) << maker.name;
        EXPECT_EQ(params.throttlingCtx.get(), raw) << maker.name;
        // Copies of the record share the one context.
        const SFsOperationsParams copy = params;
        EXPECT_EQ(copy.throttlingCtx, params.throttlingCtx) << maker.name;
    }
    EXPECT_FALSE(SFsOperationsParams().throttlingCtx);
}

}  // namespace
