#pragma once

#include <string>

#include "plugin/mongo/backup/chunk_stats.h"

namespace mongo {

// One chunk file handed to the host: its file name and its chunk's record. Kept by the queue's file
// enumerator, reported by "StopOplogQueue". A value; one thread at a time.
struct SResultFileInfo {
    std::string Name;
    backup::SChunkStats ChunkStats;

    // The compact XML text <ResultFileInfo Name="..."><ChunkStats .../></ResultFileInfo>.
    std::string ToXml() const;
};

}  // namespace mongo
