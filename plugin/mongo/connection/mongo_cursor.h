#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "plugin/mongo/driver/bson_view.h"
#include "plugin/mongo/driver/driver_handles.h"

namespace mongo {

// A server cursor, standing on one document or at its end. Made standing on the first document
// (the first batch is fetched then). A tailable cursor reaches its end whenever an advance brings
// no document; the server keeps it open, and a later Advance asks again.
//
// A cursor keeps the driver client it reads through alive, and it is not thread-safe: one thread
// at a time uses it, and no other thread uses that client meanwhile. The cursors of
// CMongoDatabaseConnection::Find read through a client of their own, so they may move to another
// thread (an oplog queue's producer); those of Aggregate share the connection's client.
class CMongoCursor {
public:
    // Takes the cursor and what keeps its client alive, and moves to the first document.
    CMongoCursor(std::shared_ptr<const void> clientOwner, driver::cursor_ptr_t cursor);
    CMongoCursor(const CMongoCursor&) = delete;
    CMongoCursor& operator=(const CMongoCursor&) = delete;

    // False at the end: the last advance brought no document and no error.
    bool HasDocument() const { return m_current != nullptr; }
    // The current document, valid until the next Advance or the cursor's end. At the end it fails
    // with "MongoCursor: No current document: the cursor is at its end.".
    driver::CBsonView Current() const;
    // The current document's bytes, straight from the driver's reply buffer.
    std::span<const uint8_t> Document() const { return Current().Bytes(); }
    // Moves to the next document; this is where a tailable await cursor waits for new ones.
    // A server or network failure throws the driver's text, with the server's reply as a trace.
    void Advance();

private:
    std::shared_ptr<const void> m_clientOwner;  // declared first: outlives the cursor
    driver::cursor_ptr_t m_cursor;
    const bson_t* m_current = nullptr;
};

}  // namespace mongo
