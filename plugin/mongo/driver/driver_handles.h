#pragma once

// Owning handles of the C driver's objects. A client is not thread-safe: a client and everything
// made from it (databases, collections, sessions, cursors) are used by one thread at a time, and
// go before their client.

#include <mongoc/mongoc.h>

#include <memory>

namespace mongo::driver {

struct UriDeleter {
    void operator()(mongoc_uri_t* p) const noexcept { mongoc_uri_destroy(p); }
};
struct ClientDeleter {
    void operator()(mongoc_client_t* p) const noexcept { mongoc_client_destroy(p); }
};
struct DatabaseDeleter {
    void operator()(mongoc_database_t* p) const noexcept { mongoc_database_destroy(p); }
};
struct CollectionDeleter {
    void operator()(mongoc_collection_t* p) const noexcept { mongoc_collection_destroy(p); }
};
struct SessionDeleter {
    void operator()(mongoc_client_session_t* p) const noexcept { mongoc_client_session_destroy(p); }
};
struct CursorDeleter {
    void operator()(mongoc_cursor_t* p) const noexcept { mongoc_cursor_destroy(p); }
};

using uri_ptr_t = std::unique_ptr<mongoc_uri_t, UriDeleter>;
using client_ptr_t = std::unique_ptr<mongoc_client_t, ClientDeleter>;
using database_ptr_t = std::unique_ptr<mongoc_database_t, DatabaseDeleter>;
using collection_ptr_t = std::unique_ptr<mongoc_collection_t, CollectionDeleter>;
using session_ptr_t = std::unique_ptr<mongoc_client_session_t, SessionDeleter>;
using cursor_ptr_t = std::unique_ptr<mongoc_cursor_t, CursorDeleter>;

}  // namespace mongo::driver
