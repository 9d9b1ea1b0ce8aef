#pragma once

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>
#include <string>

namespace mongo {

// Reads a configuration file of the plug-in: Boost.Program_options syntax, options not in the
// description refused. The file is opened once; its type, owner (root), group (root) and mode
// (exactly 0100644) are checked on the opened descriptor and the same descriptor is parsed, so
// the file checked is the file read. The parsed options go into vm and the map's notification
// writes the bound ones.
//
// Returns false when the file does not exist (an information line in "mongo_lib") or is refused
// (a warning "Failed to load config from file [%1]." with the cause in "mongo_lib"). Never throws.
bool ReadConfigFile(const std::string& path, const boost::program_options::options_description& description,
                    boost::program_options::variables_map& vm);

}  // namespace mongo
