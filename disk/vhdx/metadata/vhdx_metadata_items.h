/*
 * Models VHDX metadata items behind one base class, so that code holding a meta_ptr_t can read,
 * write, dump and query an item without knowing its kind. An item pairs the fields of its table
 * entry with its data: read and write move the data, while the entry fields have setters of their
 * own. FixedSizeMeta holds data of a length set at compile time and its subclasses give the bytes
 * names and types; RawMeta takes its length at run time.
 */
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "disk/vhdx/base/vhdx_partition.h"
#include "disk/vhdx/detail/vhdx_guid.h"

namespace disklib::vhdx::metadata {

// One item of the metadata region: the fields of its table entry, its data, and typed properties
// by name. Owned by the metadata table; not safe for concurrent use.
class BaseMeta {
public:
    virtual ~BaseMeta() = default;

    // Goes into the failure text of NoProperty; the sector size items also use it as their
    // property name.
    virtual std::string GetName() const { return "?"; }
    // position is where the item's data starts in the partition, and length is what its entry
    // gives. The fixed-size and raw versions leave m_offset and m_length untouched, so the caller
    // sets those.
    virtual void read(const base::partition_ptr_t& partition, uint64_t position, uint32_t length) = 0;
    virtual void write(const base::partition_ptr_t& partition, uint64_t position) const = 0;
    // The size of the data held now, while GetLength returns the entry field. The two are stored
    // apart, so when data of another size comes in, SetLength has to bring the entry in line.
    virtual uint32_t GetDataLength() const = 0;
    virtual void dump(std::ostream& out) const;

    // An item overrides the types it has properties of; for the others these base versions stay in
    // force and throw.
    virtual std::string StringProperty(const std::string& name) const;
    virtual uint16_t Uint16Property(const std::string& name) const;
    virtual uint32_t Uint32Property(const std::string& name) const;
    virtual uint64_t Uint64Property(const std::string& name) const;
    virtual bool BoolProperty(const std::string& name) const;
    virtual vhdx_guid_t GuidProperty(const std::string& name) const;
    virtual void SetStringProperty(const std::string& name, const std::string& value);
    virtual void SetUint16Property(const std::string& name, uint16_t value);
    virtual void SetUint32Property(const std::string& name, uint32_t value);
    virtual void SetUint64Property(const std::string& name, uint64_t value);
    virtual void SetBoolProperty(const std::string& name, bool value);
    virtual void SetGuidProperty(const std::string& name, const vhdx_guid_t& value);

    // Not virtual: the wide forms convert to or from UTF-8 and go through the virtual string
    // property, so overriding that one serves both.
    std::wstring StringPropertyW(const std::string& name) const;
    void SetStringPropertyW(const std::string& name, const std::wstring& value);

    vhdx_guid_t GetGuid() const { return m_guid; }
    void SetGuid(const vhdx_guid_t& value) { m_guid = value; }
    uint32_t GetOffset() const { return m_offset; }
    void SetOffset(uint32_t value) { m_offset = value; }
    uint32_t GetLength() const { return m_length; }
    void SetLength(uint32_t value) { m_length = value; }
    bool IsUser() const { return m_isUser; }
    void SetIsUser(bool value) { m_isUser = value; }
    bool IsVirtualDisk() const { return m_isVirtualDisk; }
    void SetIsVirtualDisk(bool value) { m_isVirtualDisk = value; }
    bool IsRequired() const { return m_isRequired; }
    void SetIsRequired(bool value) { m_isRequired = value; }

protected:
    // Must not return: the base getters have no return statement after it, so coming back would be
    // undefined behaviour.
    [[noreturn]] void NoProperty(const char* kind, const std::string& name) const;

private:
    vhdx_guid_t m_guid;
    uint32_t m_offset = 0;
    uint32_t m_length = 0;
    bool m_isUser = false;
    bool m_isVirtualDisk = false;
    bool m_isRequired = false;
};

using meta_ptr_t = boost::shared_ptr<BaseMeta>;

// An item whose data has a fixed length, read only when its entry gives exactly that length.
template <uint32_t N>
class FixedSizeMeta : public BaseMeta {
public:
    void read(const base::partition_ptr_t& partition, uint64_t position, uint32_t length) override;
    void write(const base::partition_ptr_t& partition, uint64_t position) const override;
    // Known without any data, which lets a new item get its entry length before it is filled.
    uint32_t GetDataLength() const override { return N; }

protected:
    // The class name of the item's failure texts ("FileParametersMeta").
    virtual const char* ClassName() const = 0;
    // The entry fields a new file's item carries.
    void InitNew(const char* guid, bool isVirtualDisk);

    // The bytes as they stand on disk, zero until read or a setter fills them. Accessors decode
    // them at each call, so there is no decoded copy to keep in step.
    uint8_t m_data[N] = {};
};

// Eight bytes: a little-endian uint32 block size, then a uint32 of flags. BlockSize is a uint32
// property; the two flags are reached one by one as boolean properties.
class FileParametersMeta : public FixedSizeMeta<8> {
public:
    static boost::shared_ptr<FileParametersMeta> Create();
    std::string GetName() const override { return "FileParameters"; }
    void dump(std::ostream& out) const override;
    uint32_t Uint32Property(const std::string& name) const override;
    bool BoolProperty(const std::string& name) const override;
    void SetUint32Property(const std::string& name, uint32_t value) override;
    void SetBoolProperty(const std::string& name, bool value) override;

protected:
    const char* ClassName() const override { return "FileParametersMeta"; }
};

// One little-endian uint64, the size of the virtual disk in bytes.
class VirtualDiskSizeMeta : public FixedSizeMeta<8> {
public:
    static boost::shared_ptr<VirtualDiskSizeMeta> Create();
    std::string GetName() const override { return "VirtualDiskSize"; }
    void dump(std::ostream& out) const override;
    uint64_t Uint64Property(const std::string& name) const override;
    void SetUint64Property(const std::string& name, uint64_t value) override;

protected:
    const char* ClassName() const override { return "VirtualDiskSizeMeta"; }
};

// One GUID of 16 bytes, reached as the property DataGuid.
class Page83Meta : public FixedSizeMeta<16> {
public:
    static boost::shared_ptr<Page83Meta> Create();
    std::string GetName() const override { return "Page83"; }
    void dump(std::ostream& out) const override;
    vhdx_guid_t GuidProperty(const std::string& name) const override;
    void SetGuidProperty(const std::string& name, const vhdx_guid_t& value) override;

protected:
    const char* ClassName() const override { return "Page83Meta"; }
};

// The logical and the physical sector size items differ only in their names.
class SectorSizeMeta : public FixedSizeMeta<4> {
public:
    void dump(std::ostream& out) const override;
    uint32_t Uint32Property(const std::string& name) const override;
    void SetUint32Property(const std::string& name, uint32_t value) override;

protected:
    // These two serve the dump alone; the property name comes from GetName.
    virtual const char* TypeName() const = 0;
    virtual const char* DumpLabel() const = 0;
};

class LogicalSectorSizeMeta : public SectorSizeMeta {
public:
    static boost::shared_ptr<LogicalSectorSizeMeta> Create();
    std::string GetName() const override { return "LogicalSectorSize"; }

protected:
    const char* ClassName() const override { return "LogicalSectorSizeMeta"; }
    const char* TypeName() const override { return "{VirtualDiskLogicalSectorSize}"; }
    // Padded so that the colon lines up with those of the lines BaseMeta prints.
    const char* DumpLabel() const override { return " {*}.LogicalSectorSize    : "; }
};

class PhysicalSectorSizeMeta : public SectorSizeMeta {
public:
    static boost::shared_ptr<PhysicalSectorSizeMeta> Create();
    std::string GetName() const override { return "PhysicalSectorSize"; }

protected:
    const char* ClassName() const override { return "PhysicalSectorSizeMeta"; }
    const char* TypeName() const override { return "{VirtualDiskPhysicalSectorSize}"; }
    const char* DumpLabel() const override { return " {*}.PhysicalSectorSize   : "; }
};

// An item of a GUID this engine does not know, kept byte for byte so that it survives a rewrite.
class RawMeta : public BaseMeta {
public:
    explicit RawMeta(std::string name) : m_name(std::move(name)) {}
    std::string GetName() const override { return m_name; }
    void read(const base::partition_ptr_t& partition, uint64_t position, uint32_t length) override;
    void write(const base::partition_ptr_t& partition, uint64_t position) const override;
    // Follows the bytes held, so it is 0 until a read has succeeded.
    uint32_t GetDataLength() const override { return static_cast<uint32_t>(m_bytes.size()); }
    void dump(std::ostream& out) const override;

private:
    // Given by the creator, since the bytes do not tell what the item is.
    std::string m_name;
    std::vector<uint8_t> m_bytes;
};

}  // namespace disklib::vhdx::metadata
