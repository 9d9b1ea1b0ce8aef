#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_command.h"

// Outside judges of the XML this layer writes: libxml2's xmllint and Python's xml.etree. A text
// that only TinyXML reads back is not proven to be XML.
namespace xmlpp::xmltest {

inline ::testing::AssertionResult XmllintAccepts(const std::string& text) {
    const auto result = testsupport::RunCommand({"xmllint", "--noout", "-"}, text);
    if (result.exitCode == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "xmllint refused [" << text << "]: " << result.err;
}

// The document as Python reads it: for every element in document order, one line of its tag, its
// attributes in written order and its text, as repr() shows them.
inline std::string PythonView(const std::string& text) {
    const auto result = testsupport::RunPython(R"(
import sys, xml.etree.ElementTree as ET
root = ET.fromstring(sys.stdin.buffer.read())
for e in root.iter():
    print(repr(e.tag), repr(list(e.attrib.items())), repr(e.text))
)",
                                               {}, text);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

}  // namespace xmlpp::xmltest
