/*
 * Turns a run's server settings into the named arguments from which both kinds of run open their
 * connection.
 */
#include "bench/oplog_plugin_side.h"

namespace bench {

void SetConnectionArgs(const plugin_run_t& run, pqx::CPQXCommandArgs& args) {
    args.SetString("host", run.host);
    args.SetUInt32("port", run.port);
    args.SetString("username", run.user);
    args.SetPassword("password", run.password);
    args.SetString("query_db", "local");
}

}  // namespace bench
