/*
 * Keeps VHDX metadata items as their on-disk bytes and converts to and from typed values when a
 * property is used. Fixed-size and raw items fill a buffer from a partition in read and put those
 * bytes back in write, so a setter changes memory alone until write is called. An item answers the
 * property names it has and passes the rest to BaseMeta, whose versions throw. The Create
 * functions fill in the entry fields of a new item and leave its data zero.
 */
#include "disk/vhdx/metadata/vhdx_metadata_items.h"

#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/util/little_endian.h"
#include "disk/vhdx/metadata/known_guids.h"

namespace disklib::vhdx::metadata {
namespace {

const char* BoolText(bool value) {
    return value ? "true" : "false";
}

// The length comes from GetDataLength, which the fixed-size items know before they have data, so a
// new FileParameters entry gets 8. The offset stays 0 and the user flag false, as BaseMeta starts
// them; the offset has to be set once the item has its place.
template <class Meta>
boost::shared_ptr<Meta> MakeNew(const char* guid, bool isVirtualDisk) {
    auto meta = boost::make_shared<Meta>();
    meta->SetGuid(vhdx_guid_t(guid));
    meta->SetLength(meta->GetDataLength());
    meta->SetIsVirtualDisk(isVirtualDisk);
    meta->SetIsRequired(true);
    return meta;
}

}  // namespace

// The text uses the virtual GetName. Asking FileParameters for a uint16 named BlockSize gives
// "VHDx:FileParameters: No {uint16} property with name 'BlockSize'": a known name still fails
// under the wrong type.
void BaseMeta::NoProperty(const char* kind, const std::string& name) const {
    throw exc::runtime_exc_t("VHDx:" + GetName() + ": No {" + kind + "} property with name '" + name + "'");
}

// Prints the entry fields and not the data; overrides call it first and add their own lines.
// Offset and length come out in whatever number base the stream is set to.
void BaseMeta::dump(std::ostream& out) const {
    out << " Metaobject.Guid          : " << m_guid.ToString() << std::endl;
    out << " Metaobject.Offset        : " << m_offset << std::endl;
    out << " Metaobject.Length        : " << m_length << std::endl;
    out << " Metaobject.IsUser        : " << BoolText(m_isUser) << std::endl;
    out << " Metaobject.IsVirtualDisk : " << BoolText(m_isVirtualDisk) << std::endl;
    out << " Metaobject.IsRequired    : " << BoolText(m_isRequired) << std::endl;
}

// Overrides use these base versions as the fallback for a name they do not know.
std::string BaseMeta::StringProperty(const std::string& name) const {
    NoProperty("string", name);
}
uint16_t BaseMeta::Uint16Property(const std::string& name) const {
    NoProperty("uint16", name);
}
uint32_t BaseMeta::Uint32Property(const std::string& name) const {
    NoProperty("uint32", name);
}
uint64_t BaseMeta::Uint64Property(const std::string& name) const {
    NoProperty("uint64", name);
}
bool BaseMeta::BoolProperty(const std::string& name) const {
    NoProperty("boolean", name);
}
vhdx_guid_t BaseMeta::GuidProperty(const std::string& name) const {
    NoProperty("guid", name);
}
void BaseMeta::SetStringProperty(const std::string& name, const std::string&) {
    NoProperty("string", name);
}
void BaseMeta::SetUint16Property(const std::string& name, uint16_t) {
    NoProperty("uint16", name);
}
void BaseMeta::SetUint32Property(const std::string& name, uint32_t) {
    NoProperty("uint32", name);
}
void BaseMeta::SetUint64Property(const std::string& name, uint64_t) {
    NoProperty("uint64", name);
}
void BaseMeta::SetBoolProperty(const std::string& name, bool) {
    NoProperty("boolean", name);
}
void BaseMeta::SetGuidProperty(const std::string& name, const vhdx_guid_t&) {
    NoProperty("guid", name);
}

std::wstring BaseMeta::StringPropertyW(const std::string& name) const {
    return Utf8ToWide(StringProperty(name));
}
void BaseMeta::SetStringPropertyW(const std::string& name, const std::wstring& value) {
    SetStringProperty(name, WideToUtf8(value));
}

template <uint32_t N>
void FixedSizeMeta<N>::read(const base::partition_ptr_t& partition, uint64_t position, uint32_t length) {
    // The entry's length must match before anything is read, so a FileParameters entry of 12 bytes
    // throws and leaves m_data as it was.
    if (length != N)
        throw exc::runtime_exc_t(std::string("VHDx:") + ClassName() +
                                 ".read: Failed to read data, incorrect length (requested length: " +
                                 std::to_string(length) + ", needed length: " + std::to_string(N) + ")");
    partition->Read(position, m_data, N);
}

template <uint32_t N>
void FixedSizeMeta<N>::write(const base::partition_ptr_t& partition, uint64_t position) const {
    partition->Write(position, m_data, N);
}

// The member bodies stand in this source file, so a size that an item derives from must be
// instantiated here; an item with another N would fail to link.
template class FixedSizeMeta<4>;
template class FixedSizeMeta<8>;
template class FixedSizeMeta<16>;

boost::shared_ptr<FileParametersMeta> FileParametersMeta::Create() {
    auto meta = MakeNew<FileParametersMeta>(FileParametersItemGuid, false);
    return meta;
}

void FileParametersMeta::dump(std::ostream& out) const {
    BaseMeta::dump(out);
    // Bytes 0 to 3 hold the block size and bytes 4 to 7 the flags, with LeaveBlocksAllocated in
    // bit 0 and HasParent in bit 1.
    const uint32_t flags = util::ReadLittleEndian32(m_data + 4);
    // The caller may have left the stream in hex. The switch to decimal stays in force after the
    // dump returns.
    out << std::dec;
    out << " Metaobject.Type          : {FileParameters}" << std::endl;
    out << " {*}.BlockSize            : " << util::ReadLittleEndian32(m_data) << std::endl;
    out << " {*}.LeaveBlocksAllocated : " << BoolText(flags & 1) << std::endl;
    out << " {*}.HasParent            : " << BoolText(flags & 2) << std::endl;
}

uint32_t FileParametersMeta::Uint32Property(const std::string& name) const {
    if (name == "BlockSize") return util::ReadLittleEndian32(m_data);
    return BaseMeta::Uint32Property(name);
}

bool FileParametersMeta::BoolProperty(const std::string& name) const {
    const uint32_t flags = util::ReadLittleEndian32(m_data + 4);
    if (name == "LeaveBlocksAllocated") return (flags & 1) != 0;
    if (name == "HasParent") return (flags & 2) != 0;
    return BaseMeta::BoolProperty(name);
}

void FileParametersMeta::SetUint32Property(const std::string& name, uint32_t value) {
    // The base setter throws, so the write below is reached for BlockSize alone.
    if (name != "BlockSize") BaseMeta::SetUint32Property(name, value);
    util::WriteLittleEndian32(m_data, value);
}

void FileParametersMeta::SetBoolProperty(const std::string& name, bool value) {
    uint32_t bit = 0;
    if (name == "LeaveBlocksAllocated")
        bit = 1;
    else if (name == "HasParent")
        bit = 2;
    else
        BaseMeta::SetBoolProperty(name, value);
    const uint32_t flags = util::ReadLittleEndian32(m_data + 4);
    // Changes one bit and keeps the other 31: with flags 3, clearing LeaveBlocksAllocated gives 3
    // & ~1 = 2, so HasParent stays set.
    util::WriteLittleEndian32(m_data + 4, value ? flags | bit : flags & ~bit);
}

boost::shared_ptr<VirtualDiskSizeMeta> VirtualDiskSizeMeta::Create() {
    return MakeNew<VirtualDiskSizeMeta>(VirtualDiskSizeItemGuid, true);
}

void VirtualDiskSizeMeta::dump(std::ostream& out) const {
    BaseMeta::dump(out);
    out << std::dec;
    out << " Metaobject.Type          : {VirtualDiskSize}" << std::endl;
    out << " {*}.VirtualDiskSize      : " << util::ReadLittleEndian64(m_data) << std::endl;
}

uint64_t VirtualDiskSizeMeta::Uint64Property(const std::string& name) const {
    if (name == "VirtualDiskSize") return util::ReadLittleEndian64(m_data);
    return BaseMeta::Uint64Property(name);
}

void VirtualDiskSizeMeta::SetUint64Property(const std::string& name, uint64_t value) {
    if (name != "VirtualDiskSize") BaseMeta::SetUint64Property(name, value);
    util::WriteLittleEndian64(m_data, value);
}

boost::shared_ptr<Page83Meta> Page83Meta::Create() {
    return MakeNew<Page83Meta>(Page83ItemGuid, true);
}

void Page83Meta::dump(std::ostream& out) const {
    BaseMeta::dump(out);
    out << " Metaobject.Type          : {Page83Data}" << std::endl;
    out << " {*}.Page83Data           : " << vhdx_guid_t::FromBytes(m_data).ToString() << std::endl;
}

vhdx_guid_t Page83Meta::GuidProperty(const std::string& name) const {
    // The property is DataGuid, unlike the item's name Page83 and the dump label Page83Data.
    if (name == "DataGuid") return vhdx_guid_t::FromBytes(m_data);
    return BaseMeta::GuidProperty(name);
}

void Page83Meta::SetGuidProperty(const std::string& name, const vhdx_guid_t& value) {
    if (name != "DataGuid") BaseMeta::SetGuidProperty(name, value);
    value.CopyTo(m_data);
}

void SectorSizeMeta::dump(std::ostream& out) const {
    BaseMeta::dump(out);
    out << std::dec;
    out << " Metaobject.Type          : " << TypeName() << std::endl;
    out << DumpLabel() << util::ReadLittleEndian32(m_data) << std::endl;
}

uint32_t SectorSizeMeta::Uint32Property(const std::string& name) const {
    // The property goes by the item's own name, so LogicalSectorSize is found on the logical item
    // and throws on the physical one. Changing GetName renames the property too.
    if (name == GetName()) return util::ReadLittleEndian32(m_data);
    return BaseMeta::Uint32Property(name);
}

void SectorSizeMeta::SetUint32Property(const std::string& name, uint32_t value) {
    if (name != GetName()) BaseMeta::SetUint32Property(name, value);
    util::WriteLittleEndian32(m_data, value);
}

boost::shared_ptr<LogicalSectorSizeMeta> LogicalSectorSizeMeta::Create() {
    return MakeNew<LogicalSectorSizeMeta>(LogicalSectorSizeItemGuid, true);
}

boost::shared_ptr<PhysicalSectorSizeMeta> PhysicalSectorSizeMeta::Create() {
    return MakeNew<PhysicalSectorSizeMeta>(PhysicalSectorSizeItemGuid, true);
}

void RawMeta::read(const base::partition_ptr_t& partition, uint64_t position, uint32_t length) {
    if (length == 0) throw exc::runtime_exc_t("VHDx:RawMeta.read: Failed to read zero length metadata block");
    // Reads into a fresh buffer and swaps it in afterwards, so a read that throws leaves the
    // earlier bytes in place.
    std::vector<uint8_t> bytes(length);
    partition->Read(position, bytes.data(), length);
    m_bytes.swap(bytes);
}

void RawMeta::write(const base::partition_ptr_t& partition, uint64_t position) const {
    // An item that has not been read holds no bytes and writes nothing.
    if (!m_bytes.empty()) partition->Write(position, m_bytes.data(), static_cast<uint32_t>(m_bytes.size()));
}

void RawMeta::dump(std::ostream& out) const {
    BaseMeta::dump(out);
    out << " Metaobject.Type          : {RawMetadataContainer}" << std::endl;
    out << " TODO                     : " << std::endl;
}

}  // namespace disklib::vhdx::metadata
