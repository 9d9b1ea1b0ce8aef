// Loading the shipped library the way the host does: what it makes visible and what it starts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "tests/host/plugin_library.h"
#include "tests/support/run_command.h"

namespace {

using testhost::plugin_library_t;

TEST(PluginLoad, StartsNoThread) {
    const std::string path = plugin_library_t::DefaultPath();
    if (plugin_library_t::IsLoaded(path))
        GTEST_SKIP() << "needs a process of its own (ctest runs each case alone)";
    const int before = testhost::CountProcessThreads();
    plugin_library_t library(path);
    EXPECT_EQ(testhost::CountProcessThreads(), before);
}

TEST(PluginLoad, ResolvesExactlyTheListedExportsAtTheApiVersion) {
    plugin_library_t library(plugin_library_t::DefaultPath());
    const std::set<std::string> listed = plugin_library_t::ReadExportsList();
    EXPECT_EQ(library.ResolvedNames(), listed);

    std::set<std::string> known(std::begin(testhost::kAllExportNames), std::end(testhost::kAllExportNames));
    EXPECT_EQ(known.size(), 49u);
    for (const std::string& name : listed)
        EXPECT_TRUE(known.count(name)) << name << " is not an export of the interface";

    for (const std::string& name : listed) {
        // A host that does not ask for the version finds the same function.
        EXPECT_EQ(library.FindSymbol(name), library.FindSymbol(name, testhost::kPluginApiVersion)) << name;
        EXPECT_EQ(library.FindSymbol(name, "ZUPLUGIN_API_2.0"), nullptr) << name;
    }
    // The library's own code stays hidden (mongo::GetPluginConfig()).
    EXPECT_EQ(library.FindSymbol("_ZN5mongo15GetPluginConfigEv"), nullptr);
}

// The dynamic symbol table as the dynamic loader reads it (readelf), against the list.
TEST(PluginLoad, DynamicSymbolTableHoldsOnlyTheListedExports) {
    const testsupport::CommandResult result =
        testsupport::RunCommand({"readelf", "--dyn-syms", "--wide", plugin_library_t::DefaultPath()});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    std::set<std::string> defined;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        if (!(fields >> num >> value >> size >> type >> bind >> vis >> ndx >> name)) continue;
        if (num.back() != ':' || ndx == "UND" || bind == "LOCAL" || ndx == "Ndx") continue;
        if (ndx == "ABS" && name == testhost::kPluginApiVersion) continue;
        EXPECT_EQ(type, "FUNC") << name;
        const std::string suffix = std::string("@@") + testhost::kPluginApiVersion;
        ASSERT_TRUE(name.size() > suffix.size() && name.ends_with(suffix)) << name;
        defined.insert(name.substr(0, name.size() - suffix.size()));
    }
    EXPECT_EQ(defined, plugin_library_t::ReadExportsList());
}

}  // namespace
