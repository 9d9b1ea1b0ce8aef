#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <string_view>

namespace logging {
class ILineTransformer;
}

namespace logging::format {

// Lays out the lines of one log write: time stamp, thread id, section prefix, level tag, the
// thread's indentation, the text and the receiver's line end.
//
// Owned by a section (shared by its copies); the log calls Format under its own mutex, and a
// rename goes through log_t::SetFormatName under the same mutex.
class line_format_t {
public:
    line_format_t();
    explicit line_format_t(const std::string& name);

    void SetName(const std::string& name);
    const std::string& GetPrefix() const { return m_prefix; }

    // The name resized to exactly GetNameWidth() characters (cut or padded with blanks) + "| ".
    static std::string MakePrefix(const std::string& name);
    static std::string MakeEmptyPrefix();
    static int GetNameWidth() { return 9; }

    void WritePrefix(std::string& out) const { out += m_prefix; }

    // Lays out every line of text (split at "\n") into out, replacing its content.
    void Format(int mode, int kind, int indent, const std::string& eol, std::string_view text,
                std::string& out, boost::shared_ptr<ILineTransformer> transformer) const;

    // Lays out one line (index 0 is the first line of a text) and appends it to out.
    void FormatLine(int mode, unsigned lineIndex, int kind, int indent, const std::string& eol,
                    std::string_view line, std::string& out, const ILineTransformer* transformer) const;

private:
    std::string m_prefix;
};

// Field writers; each appends to out.
void WriteThreadId(std::string& out);
void WriteShortThreadId(std::string& out);
void WriteLevelWord(std::string& out, int kind);
void WriteLevelCode(std::string& out, int kind);
void WriteLevelName(std::string& out, int kind);
void WriteLevelTag(std::string& out, int kind, bool continuation);
void WriteIndent(std::string& out, int indent);

}  // namespace logging::format
