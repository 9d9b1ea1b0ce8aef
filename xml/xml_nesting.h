#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How deep the elements of a text nest and how many attributes an element carries, measured before
// TinyXML reads it. TinyXML reads the children of an element by recursion, so a text of a hundred
// thousand nested elements overflows the stack of the thread that parses it, and it checks each
// attribute against all before it; texts from outside are measured first and refused past fixed
// bounds.
namespace xmlpp {

// The deepest nesting of elements that a parse lets TinyXML read. The documents of this system
// nest a handful of levels (an argument set two: its root and its items, with a nested set being a
// text of its own; disk, change-tracking and configuration specifications fewer than ten), so 32
// is far above any real one. TinyXML takes about 230 bytes of stack a level, so its recursion
// stays under 8 KiB, and a whole ZuDispatch of argument sets nested as deep as they may go
// (CPQXCommandArgs::kMaxNesting) around such a text takes about 20 KiB of stack (42 KiB under
// AddressSanitizer): well within 64 KiB, the smallest thread stack the agent or a host runs a
// parse on (a test runs one there).
constexpr size_t kMaxXmlNesting = 32;

// The most attributes one element may carry. TinyXML looks for a duplicate through every attribute
// it has read of the element before, so the cost of a tag grows with the square of its attributes
// (forty thousand take seconds). The writers of this system put at most 21 on one element (the
// job statistics of the StoreOnce back-end; an argument Item has three), so 256 is far above any
// real one.
constexpr size_t kMaxXmlAttributes = 256;

struct xml_nesting_t {
    // Elements open at once at the deepest point: 0 for a text without elements, 1 for a lone root.
    size_t depth = 0;
    // Byte offset of the '<' of the element that first reached that depth.
    size_t deepestAt = 0;
    // The most attributes on one element, the byte offset of the '<' of the first element that
    // carries them, and its name.
    size_t attributes = 0;
    size_t crowdedAt = 0;
    std::string crowdedName;
    // Where TinyXML gives up reading, without an error of its own, before the end of the text: a
    // top-level declaration with a version, encoding or standalone attribute it cannot read
    // ("<?xml version>"), after which it reads nothing more. npos when it does not.
    size_t abandonedAt = std::string_view::npos;
};

// Reads the text as TinyXML does, in one pass without recursion, and reports how deep its
// elements nest and how many attributes the most crowded one carries. It follows TinyXML's reading
// of every construct that decides where markup is:
// comments, CDATA sections, declarations and other "<?" or "<!" nodes (which end at the first '>'),
// quoted and unquoted attribute values (which may hold '<' and '>'), empty-element tags, end tags,
// entities (a numeric one runs to the next ';' and can swallow markup on its way), the UTF-8 mode a
// byte-order mark or a declaration switches on (where a lead byte swallows the bytes it claims) and
// where TinyXML gives up with an error. So the depth and the attribute count are never less than
// those of the tree TinyXML builds from the same text (an attribute TinyXML fails on counts), and
// equal to them when TinyXML reads the text without an error.
// The text ends at its first zero byte, as TinyXML's does. The scan stops as soon as the depth
// passes `limit`, or once the tag whose attributes pass `attributeLimit` has been read; the
// element that passed is the one reported.
xml_nesting_t MeasureXmlNesting(std::string_view text, size_t limit = kMaxXmlNesting,
                                size_t attributeLimit = kMaxXmlAttributes);

}  // namespace xmlpp
