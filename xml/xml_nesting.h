#pragma once

#include <cstddef>
#include <string_view>

// How deep the elements of a text nest, measured before TinyXML reads it. TinyXML reads the
// children of an element by recursion, so a text of a hundred thousand nested elements overflows
// the stack of the thread that parses it; texts from outside are measured first and refused past
// a fixed depth.
namespace xmlpp {

// The deepest nesting of elements that a parse lets TinyXML read. The documents of this system
// nest a handful of levels (an argument set two: its root and its items, with a nested set being a
// text of its own; disk, change-tracking and configuration specifications fewer than ten), so 256
// is far above any real one. TinyXML takes about 250 bytes of stack a level, so 256 levels stay
// within 64 KiB, safe on the smallest thread stack the agent or a host runs a parse on.
constexpr size_t kMaxXmlNesting = 256;

struct xml_nesting_t {
    // Elements open at once at the deepest point: 0 for a text without elements, 1 for a lone root.
    size_t depth = 0;
    // Byte offset of the '<' of the element that first reached that depth.
    size_t deepestAt = 0;
};

// Reads the text as TinyXML does, in one pass without recursion, and reports how deep its
// elements nest. It follows TinyXML's reading of every construct that decides where markup is:
// comments, CDATA sections, declarations and other "<?" or "<!" nodes (which end at the first '>'),
// quoted and unquoted attribute values (which may hold '<' and '>'), empty-element tags, end tags,
// entities (a numeric one runs to the next ';' and can swallow markup on its way), the UTF-8 mode a
// byte-order mark or a declaration switches on (where a lead byte swallows the bytes it claims) and
// where TinyXML gives up with an error. So the depth is never less than that of the tree TinyXML
// builds from the same text, and equal to it when TinyXML reads the text without an error.
// The text ends at its first zero byte, as TinyXML's does. The scan stops as soon as the depth
// passes `limit`; the element that passed it is the one reported.
xml_nesting_t MeasureXmlNesting(std::string_view text, size_t limit = kMaxXmlNesting);

}  // namespace xmlpp
