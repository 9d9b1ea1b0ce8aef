/*
 * Runs the module class, the loader functions, the executable path and the CDLOpenExc serializer
 * against the real dynamic loader, with a test module from the build tree and a path that does not
 * exist. Expected loader texts are fetched from dlerror at run time, so the checks do not depend
 * on the C library's wording. RTLD_NOLOAD probes tell whether the module is still loaded, so each
 * test has to release the handles it opens.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/exc/not_impl_exc.h"
#include "logging/log_capture.h"
#include "logging/test_support.h"
#include "os/system/dl_open_exc.h"
#include "os/system/dynamic_library.h"
#include "os/system/executable_path.h"
#include "os/system/lin_module.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"

namespace {

const std::string kModule = std::string(ZU_BINARY_DIR) + "/tests/modules/libzu_test_module.so";
const std::string kMissing = "/nonexistent/libzu_missing.so";

// What dlopen says about a path it cannot open.
std::string LoaderTextFor(const std::string& path) {
    if (void* handle = ::dlopen(path.c_str(), RTLD_NOW)) {
        ::dlclose(handle);
        // A marker that matches no loader text, so a path that opens by surprise makes the
        // comparison fail.
        return "<opened>";
    }
    return ::dlerror();
}

TEST(LinModule, LoadsLooksUpAndUnloads) {
    {
        lin::lin_module_t module(kModule);
        EXPECT_EQ(module.GetPath(), kModule);
        const auto answer = reinterpret_cast<int (*)()>(module.GetProc("zu_test_module_answer"));
        EXPECT_EQ(answer(), 42);
        const std::string failure = testsupport::FailureOf([&] { module.GetProc("zu_no_such_symbol"); });
        EXPECT_EQ(failure.rfind("Failed to load zu_no_such_symbol. Error = ", 0), 0u) << failure;
        // First and last position differ only if the name occurs more than once: in the fixed
        // prefix and again in the loader's text.
        EXPECT_NE(failure.find("zu_no_such_symbol"), failure.rfind("zu_no_such_symbol")) << failure;
        EXPECT_EQ(failure.back(), '\n');
        // A symbol whose value is null: no loader text, so no line end either.
        EXPECT_EQ(testsupport::FailureOf([&] { module.GetProc("zu_test_module_null"); }),
                  "Failed to load zu_test_module_null. Error = ");
        const lin::lin_module_t wide(std::wstring(kModule.begin(), kModule.end()));
        EXPECT_EQ(wide.GetPath(), kModule);
    }
    // Unloaded with the last object: the loader no longer has it.
    EXPECT_EQ(::dlopen(kModule.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

    EXPECT_EQ(testsupport::FailureOf([] { lin::lin_module_t module(kMissing); }),
              "Dynamic library cannot be loaded. Path to library: [" + kMissing + "]. Error: [" +
                  LoaderTextFor(kMissing) + "]");
}

TEST(DlFunctions, OpenSymbolClose) {
    void* handle = lin::DlOpen(kModule, RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)()>(lin::DlSym(handle, "zu_test_module_answer"))(), 42);
    EXPECT_EQ(testsupport::FailureOf([&] { lin::DlSym(handle, "zu_test_module_null"); }),
              "Failed to load symbol [zu_test_module_null]: Unknown error.");
    const std::string missing = testsupport::FailureOf([&] { lin::DlSym(handle, "zu_no_such_symbol"); });
    EXPECT_EQ(missing.rfind("Failed to load symbol [zu_no_such_symbol]: ", 0), 0u) << missing;
    // The loader does have a text for a name it cannot find, unlike for the null symbol above.
    EXPECT_NE(missing, "Failed to load symbol [zu_no_such_symbol]: Unknown error.");
    EXPECT_THROW(lin::DlSym(handle, "zu_no_such_symbol"), lin::CDLOpenExc);
    lin::DlClose(handle);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(testsupport::FailureOf([&] { lin::DlClose(handle); }),
              "Failed to unload library: no library is open.");

    EXPECT_EQ(testsupport::FailureOf([] { lin::DlOpen(kMissing, RTLD_NOW); }),
              "Failed to open library [" + kMissing + "]: " + LoaderTextFor(kMissing) + ".");
    EXPECT_THROW(lin::DlOpen(kMissing, RTLD_NOW), lin::CDLOpenExc);

    // A library of the system, by its bare name through the loader's search.
    void* libm = lin::DlOpen("libm.so.6", RTLD_NOW);
    EXPECT_EQ(reinterpret_cast<double (*)(double)>(lin::DlSym(libm, "cos"))(0.0), 1.0);
    lin::DlClose(libm);
}

TEST(DlFunctions, LoadLibraryFromListLogsEachTry) {
    const logging::log_capture_t capture;
    EXPECT_EQ(lin::LoadLibraryFromList({}, RTLD_NOW), nullptr);
    EXPECT_TRUE(capture.GetLines().empty());

    // The missing path fails, the module opens, and libm is not tried: the expected log below has
    // no line for it.
    void* handle = lin::LoadLibraryFromList({kMissing, kModule, "libm.so.6"}, RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    // RTLD_NOLOAD gives back the handle of a library already loaded, so equality shows that the
    // module was the one opened.
    EXPECT_EQ(handle, ::dlopen(kModule.c_str(), RTLD_NOW | RTLD_NOLOAD));
    ::dlclose(handle);  // the reference that RTLD_NOLOAD took
    EXPECT_EQ(
        logging::testing::LineTails(capture.GetLines()),
        (std::vector<std::string>{
            "         | Trying to load library [" + kMissing + "].",
            "         | WARN|Failed to load library [" + kMissing + "].",
            "         | >>  |Failed to open library [" + kMissing + "]: " + LoaderTextFor(kMissing) + ".",
            "         | Trying to load library [" + kModule + "].",
            "         | Library [" + kModule + "] was loaded successfully.",
        }));
    lin::DlClose(handle);
    EXPECT_EQ(lin::LoadLibraryFromList({kMissing}, RTLD_NOW), nullptr);
}

TEST(ExecutablePath, AgreesWithReadlink) {
    // readlink runs as a child process, where /proc/self would be the child itself; the path
    // therefore names this process by its pid.
    const auto readlink =
        testsupport::RunCommand({"readlink", "-f", "/proc/" + std::to_string(::getpid()) + "/exe"});
    ASSERT_EQ(readlink.exitCode, 0) << readlink.err;
    EXPECT_EQ(lin::GetExecutablePath() + "\n", readlink.out);
    const std::string path = lin::GetExecutablePath();
    EXPECT_EQ(lin::GetExecutablePathW(), std::wstring(path.begin(), path.end()));
}

TEST(DlOpenExcSerializer, BlobOfThePlainText) {
    const lin::CDLOpenExc::CSerializer serializer;
    lin::CDLOpenExc failure("a");
    failure.AddTrace("b");
    failure.SetErrorCode(7);
    const exc::exception_blob_ptr_t blob = serializer.Serialize(failure);
    ASSERT_TRUE(blob);
    // Length 3 as four little-endian bytes, then the text. The explicit size 7 keeps the zero
    // bytes from ending the string, and the split literal keeps "a" from being read as another hex
    // digit of \x00.
    EXPECT_EQ(std::string(blob->begin(), blob->end()), std::string("\x03\x00\x00\x00"
                                                                   "a\nb",
                                                                   7));
    // Deserialize reports success by throwing, so the flag shows that the handler really ran.
    bool rebuiltSeen = false;
    try {
        serializer.Deserialize(blob);
    } catch (const lin::CDLOpenExc& rebuilt) {
        rebuiltSeen = true;
        // "a" was the message and "b" a trace; they come back as one plain part, and the code 7 as
        // 0.
        ASSERT_EQ(rebuilt.GetMessageParts().size(), 1u);
        EXPECT_EQ(rebuilt.GetMessageParts()[0].text, "a\nb");
        EXPECT_FALSE(rebuilt.GetMessageParts()[0].isTrace);
        EXPECT_EQ(rebuilt.GetErrorCode(), 0);
    }
    EXPECT_TRUE(rebuiltSeen);
    EXPECT_FALSE(serializer.Serialize(std::runtime_error("other")));
    EXPECT_FALSE(serializer.Serialize(exc::runtime_exc_t("ours, not the loader's")));
    // The two-argument overload is visible through the using declaration but not overridden, so
    // the base class's refusal is expected.
    boost::shared_ptr<exc::exc_base_t> rebuilt;
    EXPECT_EQ(testsupport::FailureOf([&] { serializer.Deserialize(blob, rebuilt); }),
              "Method exception_type_deserializer_t::Deserialize is not implemented.");
}

TEST(DlOpenExcSerializer, RefusesBlobsThatDoNotHoldTheirText) {
    const lin::CDLOpenExc::CSerializer serializer;
    const std::string trace = "\n--tr:CDLOpenExc: Failed to read the serialized exception.";
    // In turn: 3 bytes claimed with 2 present, a length cut off after 2 of its 4 bytes, 4294967295
    // bytes claimed with 2 present, and no bytes at all.
    for (const std::string& bytes : {std::string("\x03\x00\x00\x00"
                                                 "a\n",
                                                 6),
                                     std::string("\x03\x00", 2),
                                     std::string("\xff\xff\xff\xff"
                                                 "ab",
                                                 6),
                                     std::string()}) {
        const auto blob = boost::make_shared<cnt::array_t<char>>(bytes.data(), bytes.size());
        // CDLOpenExc derives from runtime_exc_t, so its handler has to come first; otherwise a
        // wrongly rebuilt exception would land in the handler for read failures.
        try {
            serializer.Deserialize(blob);
        } catch (const lin::CDLOpenExc& e) {
            ADD_FAILURE() << "rebuilt from a short blob: " << e.what();
        } catch (const exc::runtime_exc_t& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.substr(what.size() - trace.size()), trace) << what;
        }
    }
    // A null pointer, unlike the empty blob above, stops at the check for a missing blob.
    EXPECT_NE(testsupport::FailureOf([&] { serializer.Deserialize(nullptr); }).find(trace),
              std::string::npos);
}

}  // namespace
