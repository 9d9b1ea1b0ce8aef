#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "fs/filesys/filesys_browser.h"

namespace filesys {

// The shadow file specification: for each file of an image, the path the image knows it by and the
// path of the copy to read instead. Made by Parse and never changed afterwards, so browsers on any
// thread may share it.
class mapping_browser_file_spec_t {
public:
    struct record_t {
        std::wstring path;
        std::wstring shadow;
        bool autoRecovery = false;
    };
    using ptr_t = boost::shared_ptr<mapping_browser_file_spec_t>;

    // <shadowSpec> with its extents from the first <extent> child on (every later sibling element
    // counts as an extent, whatever its name), each with the attributes path, shadow and
    // isAutoRecovery. Any failure adds "Failed to parse mapping browser file specification".
    static ptr_t Parse(const std::string& xml);

    size_t GetCount() const { return m_records.size(); }
    std::wstring Path(size_t index) const;
    std::wstring ShadowPath(size_t index) const;
    // The shadow of the first extent whose path equals path ignoring case; else path itself.
    std::wstring MapPath(const std::wstring& path) const;
    // The file names (after the last "/") of the auto-recovery extents, appended in order.
    void GetAutoRecoveryFileNames(std::vector<std::wstring>& names) const;

private:
    std::vector<boost::shared_ptr<record_t>> m_records;
};

// Opens a file asked for by its full path under its shadow path when the specification lists it;
// everything else goes to the inner browser unchanged. As thread-safe as the inner browser.
class mapping_browser_t : public filesys_browser_t {
public:
    mapping_browser_t(filesys_browser_ptr_t inner, mapping_browser_file_spec_t::ptr_t spec)
        : m_inner(std::move(inner)), m_spec(std::move(spec)) {}

    int32_t GetItemType(const std::wstring& path) override { return m_inner->GetItemType(path); }
    filesys_object_ptr_t CreateOrOpenFile(const std::wstring& path) override {
        return m_inner->CreateOrOpenFile(path);
    }
    filesys_object_ptr_t CreateOrOpenFileByFullPath(const std::wstring& path) override {
        return m_inner->CreateOrOpenFileByFullPath(m_spec->MapPath(path));
    }
    std::wstring GetDescription() override { return m_inner->GetDescription(); }
    bool IsReadOnly() override { return m_inner->IsReadOnly(); }
    filesys_browser_ptr_t CloneReadOnly() override;

private:
    filesys_browser_ptr_t m_inner;
    mapping_browser_file_spec_t::ptr_t m_spec;
};

}  // namespace filesys
