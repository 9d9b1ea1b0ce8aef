#include "plugin/mongo/connection/mongo_cursor.h"

#include <utility>

#include "core/exc/runtime_exc.h"
#include "plugin/mongo/driver/driver_error.h"

namespace mongo {

CMongoCursor::CMongoCursor(std::shared_ptr<const void> clientOwner, driver::cursor_ptr_t cursor)
    : m_clientOwner(std::move(clientOwner)), m_cursor(std::move(cursor)) {
    Advance();
}

driver::CBsonView CMongoCursor::Current() const {
    if (m_current == nullptr)
        throw exc::runtime_exc_t("MongoCursor: No current document: the cursor is at its end.");
    return driver::CBsonView(m_current);
}

void CMongoCursor::Advance() {
    const bson_t* next = nullptr;
    if (mongoc_cursor_next(m_cursor.get(), &next)) {
        m_current = next;
        return;
    }
    m_current = nullptr;
    bson_error_t error;
    const bson_t* reply = nullptr;
    if (!mongoc_cursor_error_document(m_cursor.get(), &error, &reply)) return;
    try {
        driver::ThrowDriverError(error);
    } catch (exc::runtime_exc_t& e) {
        if (reply != nullptr && !bson_empty(reply))
            e.AddTrace("Server reply: " + driver::CBsonView(reply).ToJson());
        throw;
    }
}

}  // namespace mongo
