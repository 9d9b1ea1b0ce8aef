/*
 * Lays out one log write as a block of finished lines, each built by appending fields to the
 * caller's string. Format splits the text at newlines and passes each piece to FormatLine, which
 * picks the fields by mode and then adds indentation, text and line end. The prefix is built when
 * the name is set, so laying out lines only reads the object.
 */
#include "logging/line_format.h"

#include "core/util/thread_id.h"
#include "logging/line_transformer.h"
#include "logging/log_kind.h"
#include "logging/number_field.h"
#include "logging/time_stamp.h"

namespace logging::format {
namespace {

std::uint64_t CurrentThreadId() {
    return util::GetCurrentThreadId();
}

void WriteText(std::string& out, std::string_view line, const ILineTransformer* transformer) {
    if (transformer)
        out += transformer->Transform(line);
    else
        out += line;
}

}  // namespace

line_format_t::line_format_t() : m_prefix(MakeEmptyPrefix()) {}

line_format_t::line_format_t(const std::string& name) : m_prefix(MakePrefix(name)) {}

void line_format_t::SetName(const std::string& name) {
    m_prefix = MakePrefix(name);
}

std::string line_format_t::MakePrefix(const std::string& name) {
    std::string prefix = name;
    prefix.resize(static_cast<std::size_t>(GetNameWidth()), ' ');
    prefix += "| ";
    return prefix;
}

std::string line_format_t::MakeEmptyPrefix() {
    return MakePrefix(std::string());
}

void line_format_t::Format(int mode, int kind, int indent, const std::string& eol, std::string_view text,
                           std::string& out, boost::shared_ptr<ILineTransformer> transformer) const {
    // The text must not be a view into out, because out is emptied before the text is read.
    out.clear();
    const ILineTransformer* const transform = transformer.get();
    // The loop below would write nothing for an empty text, so its single line is written here.
    if (text.empty()) {
        FormatLine(mode, 0, kind, indent, eol, text, out, transform);
        return;
    }
    std::size_t position = 0;
    unsigned index = 0;
    // Stopping at the end of the text keeps a final newline from adding a line: "a\n" gives one
    // line, while "a\n\nb" gives three, the middle one empty.
    while (position < text.size()) {
        const std::size_t newline = text.find('\n', position);
        if (newline == std::string_view::npos) {
            FormatLine(mode, index, kind, indent, eol, text.substr(position), out, transform);
            return;
        }
        FormatLine(mode, index, kind, indent, eol, text.substr(position, newline - position), out, transform);
        position = newline + 1;
        ++index;
    }
}

void line_format_t::FormatLine(int mode, unsigned lineIndex, int kind, int indent, const std::string& eol,
                               std::string_view line, std::string& out,
                               const ILineTransformer* transformer) const {
    // Only mode 0 writes the section prefix and marks continuation lines; any mode other than 0
    // and 2 takes the last branch.
    if (mode == 0) {
        WriteTimeStamp(out);
        WriteThreadId(out);
        out += m_prefix;
        WriteLevelTag(out, kind, lineIndex != 0);
    } else if (mode == 2) {
        WriteLevelName(out, kind);
    } else {
        WriteTimeStamp(out);
        WriteShortThreadId(out);
        WriteLevelWord(out, kind);
        WriteLevelCode(out, kind);
    }
    WriteIndent(out, indent);
    // The transformer gets the bare text, without the fields before it or the line end.
    WriteText(out, line, transformer);
    out += eol;
}

void WriteThreadId(std::string& out) {
    out += '<';
    AppendNumber(out, CurrentThreadId(), 6, ' ');
    out += "> ";
}

void WriteShortThreadId(std::string& out) {
    out += "   <";
    // Ids that differ by a multiple of 100 look alike here: 4207 and 107 both leave 7.
    AppendNumber(out, CurrentThreadId() % 100, 2, '0');
    out += "> ";
}

// Each word takes eight characters, so what follows stays in one column.
void WriteLevelWord(std::string& out, int kind) {
    switch (kind) {
        case LK_WARNING:
            out += "Warning ";
            break;
        case LK_ERROR:
            out += "  Error ";
            break;
        default:
            out += "   Info ";
            break;
    }
}

void WriteLevelCode(std::string& out, int kind) {
    // LK_MESSAGE shares "3" with warnings and errors.
    const char* code = kind == 0 ? "5" : kind == LK_INFO ? "6" : "3";
    out += '(';
    out += code;
    out += ")    ";
}

// Names fill nine characters; an unlisted kind adds nothing, so its text starts further left.
void WriteLevelName(std::string& out, int kind) {
    switch (kind) {
        case LK_INFO:
        case LK_MESSAGE:
            out += "Info     ";
            break;
        case LK_WARNING:
            out += "Warning  ";
            break;
        case LK_ERROR:
            out += "Error    ";
            break;
        default:
            break;
    }
}

// All three tags are five characters wide, which lines up continuation text with the first line.
void WriteLevelTag(std::string& out, int kind, bool continuation) {
    if (kind != LK_WARNING && kind != LK_ERROR) return;
    if (continuation)
        out += ">>  |";
    else
        out += kind == LK_WARNING ? "WARN|" : "ERR |";
}

void WriteIndent(std::string& out, int indent) {
    // The check comes before the cast because a negative indent would become a huge unsigned
    // count.
    if (indent > 0) out.append(static_cast<std::size_t>(indent) * 2, ' ');
}

}  // namespace logging::format
