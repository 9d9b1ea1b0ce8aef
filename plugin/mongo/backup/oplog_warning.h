#pragma once

#include <cstdint>
#include <string>

#include "plugin/mongo/backup/oplog_timestamp.h"
#include "xml/xml_node.h"

namespace mongo::backup {

// A warning of an oplog backup queue, reported by "CreateOplogQueue" as XML text. Known as
// CMongoOplogBackup::SWarning. Made at construction, then only read.
struct SOplogWarning {
    SOplogWarning(int32_t kind, std::string message) : Kind(kind), Message(std::move(message)) {}
    virtual ~SOplogWarning() = default;

    // Writes the attributes "Kind" and "Message" into the element; kinds add their own fields.
    virtual void Serialize(const xmlpp::CXmlNode& element) const;
    // The compact text of a document whose root "OplogWarning" Serialize filled.
    std::string ToXmlString() const;

    int32_t Kind;
    std::string Message;
};

// The first entry the cursor returned is not the requested start (the oplog no longer holds it, or
// it never existed). Known as CMongoOplogBackup::SMissingStartTmWarning.
struct SMissingStartTmWarning : SOplogWarning {
    static constexpr int32_t kKind = 2;

    SMissingStartTmWarning(oplog_ts_t expected, oplog_ts_t found);

    // The base's attributes, then a child "ActualBeginTimestamp".
    void Serialize(const xmlpp::CXmlNode& element) const override;

    oplog_ts_t ActualBeginTimestamp;
};

}  // namespace mongo::backup
