/*
 * Reads the calling thread's return addresses, turns them into readable lines and attaches them to
 * an exception. CaptureStackTrace collects and names the frames; AddStackTrace puts a heading in
 * front and passes the whole list on in one call.
 */
#include "core/exc/stack_trace.h"

#include <execinfo.h>

#include <boost/core/demangle.hpp>
#include <cstdlib>
#include <memory>

#include "core/exc/exc_base.h"
#include "core/format/format_message.h"
#include "core/util/errno_keeper.h"

namespace exc {

namespace {

constexpr int kMaxFrames = 64;

// "module(mangled+0x1f) [0x...]" with the mangled name demangled.
std::string DemangleFrame(const char* symbol) {
    std::string text(symbol);
    const size_t open = text.find('(');
    const size_t plus = text.find('+', open == std::string::npos ? 0 : open);
    // A frame without a function name, such as "prog(+0x1f) [0x...]", has the plus right after the
    // parenthesis and is returned unchanged.
    if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return text;
    const std::string mangled = text.substr(open + 1, plus - open - 1);
    return text.substr(0, open + 1) + boost::core::demangle(mangled.c_str()) + text.substr(plus);
}

}  // namespace

std::vector<std::string> CaptureStackTrace(unsigned skipFrames) {
    util::errno_keeper_t keepErrno;
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    std::vector<std::string> lines;
    // Frame 0 is this function.
    const int first = 1 + static_cast<int>(skipFrames);
    // With skipFrames 2, first is 3, so a stack of three frames or fewer gives an empty list.
    if (count <= first) return lines;
    // backtrace_symbols returns one malloc'ed block for all the strings, so a single free releases
    // it. It is null on failure, and the loop then prints raw addresses.
    const std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
    lines.reserve(static_cast<size_t>(count - first));
    for (int i = first; i < count; ++i) {
        if (symbols)
            lines.push_back(DemangleFrame(symbols.get()[i]));
        else
            lines.push_back(FormatMessage("[{}]", frames[i]));
    }
    return lines;
}

void AddStackTrace(exc_base_t& exception, unsigned skipFrames) {
    util::errno_keeper_t keepErrno;
    // The added one leaves out the frame of AddStackTrace itself.
    std::vector<std::string> lines = CaptureStackTrace(skipFrames + 1);
    lines.insert(lines.begin(), "Stack:");
    exception.AddTraces(lines);
}

}  // namespace exc
