#pragma once

#include <memory>
#include <string>

namespace mongo {

// A private directory for the certificate files of one connection, named by a new GUID under the
// plug-in's temporary folder, and removed with everything in it when the object goes. The driver
// reads the files at every new TLS connection (and X.509 at every authentication), so the
// connection keeps its directory for as long as it lives.
//
// Made and destroyed on one thread; the path may be read from any.
class CTempInstanceDir {
public:
    // Under the plug-in's current temporary folder (GetDefaultTempDir).
    CTempInstanceDir();
    // Under the given folder (see CreateTempInstanceDir).
    explicit CTempInstanceDir(const std::string& folder);
    // Removal failures are written to the "mongo_lib" log section only.
    ~CTempInstanceDir();
    CTempInstanceDir(const CTempInstanceDir&) = delete;
    CTempInstanceDir& operator=(const CTempInstanceDir&) = delete;

    const std::string& GetPath() const { return m_path; }

private:
    std::string m_path;
};

// The slot that the connection parameters fill with a directory on their first certificate file.
using temp_dir_slot_t = std::shared_ptr<CTempInstanceDir>;

// Makes a new directory "<folder>/{guid}" with mode 0700 and returns its path. The folder and any
// missing parent are made with mode 0700; a folder that exists already is used only when it is a
// real directory (not a link) owned by the process's effective user and not writable by group or
// others, so that nobody else can swap the files the driver will read. In place of any other
// folder, a private one made beside it ("<folder>.XXXXXX") is used for the rest of the process,
// with one warning in the log. Failures add "Failed to initialize temporary directory.".
std::string CreateTempInstanceDir(const std::string& folder);
std::string CreateTempInstanceDir();
// The same with the directory's name given: "<folder>/<name>", which must not exist yet
// ("Directory already exists.").
std::string CreateTempInstanceDir(const std::string& folder, const std::string& name);

// Removes from the folder the instance directories that are ours and whose process no longer runs
// (each names its process in a file of its own), and nothing else; a folder that is not ours is
// left alone. Failures are logged as warnings only.
void RemoveStaleInstanceDirs(const std::string& folder);
// The same for the plug-in's current temporary folder.
void RemoveStaleInstanceDirs();

// Creates the file "<directory>/<name>" (never an existing file or a link), mode 0600, writes the
// text completely and closes it; returns the path. A failure removes the partial file and adds
// "Failed to create temporary file [<name>].".
std::string WriteTextFile(const std::string& directory, const std::string& name, const std::string& text);

// Writes a PEM text as a file of the slot's directory, making the directory first when the slot
// is empty. Line breaks that travelled as the two characters "\n" become real line feeds.
std::string WriteCertificateFile(temp_dir_slot_t& slot, const std::string& name, const std::string& pemText);

}  // namespace mongo
