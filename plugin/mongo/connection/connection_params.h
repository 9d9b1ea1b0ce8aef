#pragma once

#include <string>

#include "plugin/mongo/connection/mongo_database_connection.h"
#include "plugin/mongo/connection/temp_instance_dir.h"

namespace pqx {
class CPQXCommandArgs;
}

namespace mongo {

// Turns the arguments of "AddConnection" into the parameters of CMongoDatabaseConnection::Create:
// a "mongodb://" URI with the escaped credentials (SCRAM-SHA-256), host and port, and the
// options: "tls" and its switches, "tlsCAFile" and "tlsCertificateKeyFile" (the PEM texts written
// to "ca.pem" and "x509_client.pem" of a private directory, made in `slot` on the first file),
// "tlsCertificateKeyFilePassword", "authMechanism" and "authSource"; and the database name
// (`query_db`, default "admin"). MONGODB-X509 authenticates against "$external" unless `auth_db`
// names another database. The returned parameters hold the directory too, so that the connection
// keeps it. A failure adds "Failed get parameters to add connection to mongo database."; its text
// never holds a password, key or URI, and a directory it made is gone again.
CMongoDatabaseConnection::SDbParams ReadConnectionParams(const pqx::CPQXCommandArgs& arguments,
                                                         const std::string& defaultHost,
                                                         temp_dir_slot_t& slot);

}  // namespace mongo
