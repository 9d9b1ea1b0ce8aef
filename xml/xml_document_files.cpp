// Saving and loading whole documents through the POSIX file layer.
#include <exception>

#include "core/exc/rethrow.h"
#include "posix/files/posix_file.h"
#include "xml/xml_document.h"

namespace xmlpp {

void CXmlDocument::SaveToFile(const std::string& path, bool friendly) const {
    try {
        // The text first: a document that cannot be printed leaves the file untouched.
        const std::string text = ToString(friendly);
        const posix::posix_file_ptr_t file = posix::posix_file_t::CreateOrOpenFile(path);
        file->WriteAll(text);
        // The file is opened without truncation; a longer former content must not survive.
        file->SetSize(text.size());
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to save to file [%2].", "CXmlDocument", path, e);
    }
}

CXmlDocument CXmlDocument::LoadFromFile(const std::string& path) {
    try {
        const posix::posix_file_ptr_t file = posix::posix_file_t::OpenFile4Read(path);
        std::string text;
        file->ReadAllToString(text);
        return CXmlDocument(text);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to load from file [%2].", "CXmlDocument", path, e);
    }
}

}  // namespace xmlpp
