// The demo host: drives the plug-in library the way the backup agent does and prints what it
// sees. Usage: zu_demo_host [path of libZuMongoPluginDll.so]

#include <exception>
#include <iostream>
#include <string>

#include "tests/host/plugin_host.h"

namespace {

void PrintHostLog(testhost::plugin_host_t& host) {
    for (const testhost::log_line_t& line : host.LogLines())
        std::cout << "  host log [" << line.level << "] " << line.text << "\n";
    host.ClearLog();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string library = argc > 1 ? argv[1] : testhost::plugin_library_t::DefaultPath();
    try {
        testhost::plugin_host_t host(library);
        std::cout << "loaded " << library << " (" << host.Library().ResolvedNames().size() << " exports at "
                  << testhost::kPluginApiVersion << ")\n";

        host.Init();
        std::cout << "initialised\n";
        PrintHostLog(host);

        const testhost::host_text_t version = host.GetPluginVersion();
        std::cout << "version: " << version.text << " (" << version.size << " bytes)\n";
        const testhost::host_text_t className = host.GetPluginClassName();
        std::cout << "class name: " << className.text << " (" << className.size << " bytes)\n";
        PrintHostLog(host);

        host.Release();
        std::cout << "released\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "zu_demo_host: " << e.what() << std::endl;
        return 1;
    }
}
