#pragma once

#include <cstdint>
#include <span>

namespace mongo::backup {

// What an oplog backup queue reads: raw BSON documents in oplog order. The source stands on one
// document (after it was opened and after each Advance) or at its end; the bytes of the current
// document stay valid and unchanged until the next Advance or the source's destruction.
//
// A MongoDB cursor on the oplog is the real source; tests put in sources of their own.
// Threads: opened on the caller's thread, then used by the queue's producer thread only.
class IOplogDocumentSource {
public:
    virtual ~IOplogDocumentSource() = default;

    // False at the end: the last advance brought no document and no error.
    virtual bool HasDocument() const = 0;
    // The current document's bytes; only while HasDocument().
    virtual std::span<const uint8_t> Document() const = 0;
    // Moves to the next document, which may mean waiting for the server. Failures (a server error,
    // a lost connection) throw.
    virtual void Advance() = 0;
};

}  // namespace mongo::backup
