/*
 * Serves a VMDK disk kept as a text descriptor plus a flat data file. Opening parses the
 * descriptor first, because that yields the flat file's path and the capacity, and then requires
 * the flat file to be exactly that long. Reads and writes are checked against the capacity and go
 * to the same offset of the flat file. Resizing changes the flat file, then the capacity in
 * memory, then the descriptor, while creation builds both files without a disk object. The
 * registration at the end ties the path prefix to the constructor.
 */
#include "disk/vhd/vmdk_monolithic_flat_disk.h"

#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cerrno>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/text/no_case.h"
#include "core/text/parse.h"
#include "core/text/str.h"
#include "core/text/strings.h"
#include "disk/core/disk_kinds.h"
#include "logging/log_section.h"
#include "posix/files/new_file.h"

namespace disklib::vmdk {

namespace {

const char kPrefix[] = "MonolithicVmdk://";
const wchar_t kWidePrefix[] = L"MonolithicVmdk://";
const char kParseFailure[] = "Failed to parse VMDK descriptor: ";

// The parts come without their separators: "/a/disk.vmdk" gives "/a", "disk" and "vmdk".
struct split_path_t {
    std::wstring folder;
    std::wstring fileName;
    std::wstring extension;
};

// Works from the last dot and the last slash, and throws unless the path has a slash with a dot
// somewhere after it. For "/disk.vmdk" the folder is empty, and folder + "/" + name still gives an
// absolute path.
split_path_t SplitVmdkPath(const std::wstring& path) {
    const std::string utf8 = WideToUtf8NoThrow(path);
    const size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos)
        throw exc::runtime_exc_t("Failed to parse VMDK disk path '" + utf8 +
                                 "': No extension has been found");
    const size_t slash = path.rfind(L'/');
    if (slash == std::wstring::npos)
        throw exc::runtime_exc_t("Failed to parse VMDK disk path '" + utf8 +
                                 "': No folder separator has been found, path should be absolute");
    // Here the last dot belongs to a folder: in "/tmp/a.b/disk" the dot is at 6 and the slash at
    // 8.
    if (slash > dot)
        throw exc::runtime_exc_t("Failed to parse VMDK disk path '" + utf8 +
                                 "': No extension has been found in VMDK file name");
    return {path.substr(0, slash), path.substr(slash + 1, dot - slash - 1), path.substr(dot + 1)};
}

// Takes what follows the last '=' and trims blanks, tabs and quotes, so version = 1 gives 1 and a
// quoted or bare createType gives the same value. The line number only serves the error text.
std::string ParseKeyValue(const std::string& line, size_t lineNumber) {
    const size_t equals = line.rfind('=');
    if (equals == std::string::npos)
        throw exc::runtime_exc_t(std::string(kParseFailure) + "Line " + std::to_string(lineNumber) +
                                 ": Character '=' is missing");
    return Trim(std::string_view(line).substr(equals + 1), " \t\"");
}

// Positioned transfers of exactly size bytes; a short count (the file ended) fails.
void ReadExactAt(const posix::posix_file_ptr_t& file, uint64_t offset, size_t size, void* buffer) {
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(file->GetFd(), out + done, size - done, static_cast<off_t>(offset + done));
        // An interrupted call has moved no bytes, so the same position is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw posix::errno_exc_t("Failed to read from file '%1'.", file->GetPath(), errno);
        // Zero means the end of the file; without this exit the loop would spin forever.
        if (n == 0)
            throw exc::runtime_exc_t(
                "Failed to read from file '%1': it ended after %2 of %3 bytes at offset %4.", file->GetPath(),
                done, size, offset);
        done += static_cast<size_t>(n);
    }
}

// Repeats after a partial write from the first byte not yet written. With size 0 the loop makes no
// system call.
void WriteExactAt(const posix::posix_file_ptr_t& file, uint64_t offset, size_t size, const void* data) {
    const auto* in = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(file->GetFd(), in + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // A result of zero sets no errno, so EIO stands in for it; it must also end the loop,
        // which would otherwise make no progress.
        if (n <= 0)
            throw posix::errno_exc_t("Failed to write to file '%1'.", file->GetPath(), n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
    }
}

}  // namespace

bool IsMonolithicVmdkPath(const std::string& path) {
    return StartsWithNoCase(path, kPrefix);
}
bool IsMonolithicVmdkPath(const std::wstring& path) {
    return StartsWithNoCase(path, kWidePrefix);
}

std::string StripMonolithicVmdkPrefix(const std::string& path) {
    return IsMonolithicVmdkPath(path) ? path.substr(sizeof(kPrefix) - 1) : path;
}

std::wstring StripMonolithicVmdkPrefix(const std::wstring& path) {
    // The view's size already leaves out the terminating zero, so nothing is subtracted here.
    return IsMonolithicVmdkPath(path) ? path.substr(std::wstring_view(kWidePrefix).size()) : path;
}

CVmdkMonolithicFlatDisk::CVmdkMonolithicFlatDisk(const std::string& path, bool readOnly)
    : CVmdkMonolithicFlatDisk(Utf8ToWide(path), readOnly) {}

// Accepts the path with or without the prefix. Open relies on both members set here, and whatever
// it throws leaves the constructor, so an existing object has both files open and matching at that
// moment.
CVmdkMonolithicFlatDisk::CVmdkMonolithicFlatDisk(const std::wstring& path, bool readOnly)
    : m_readOnly(readOnly), m_descriptorPath(StripMonolithicVmdkPrefix(path)) {
    Open();
}

// The order is fixed: ParseDescriptor reads through m_descriptor and sets the m_flatPath and
// m_capacity used after it.
void CVmdkMonolithicFlatDisk::Open() {
    auto open = [this](const std::wstring& path) {
        const util::str_t name(path);
        return m_readOnly ? posix::posix_file_t::OpenFile4Read(name)
                          : posix::posix_file_t::OpenFile4ReadWrite(name);
    };
    m_descriptor = open(m_descriptorPath);
    ParseDescriptor();
    m_flat = open(m_flatPath);
    const uint64_t flatSize = m_flat->GetSize();
    // The sizes must be equal, not merely large enough: RW 4096 asks for 2097152 bytes, so a flat
    // file of 1048576 is refused.
    if (flatSize != m_capacity)
        throw exc::runtime_exc_t(
            "Failed to open Monolithic Flat VMDK file: Incorrect capacity [descriptor capacity: " +
            std::to_string(m_capacity) + ", flat file size: " + std::to_string(flatSize) + "]");
}

// Goes through the text once, line by line, and sets m_extentFileName, m_flatPath and m_capacity
// from the extent line. The keys may come in any order, because the three flags are tested only
// after the loop. Lines that start with none of the known words, comments among them, are skipped.
void CVmdkMonolithicFlatDisk::ParseDescriptor() {
    const uint64_t size = m_descriptor->GetSize();
    // Checked before the text is allocated, so a large file given by mistake is not loaded into
    // memory.
    if (size > kMaxDescriptorSize)
        throw exc::runtime_exc_t(
            "Failed to open Monolithic Flat VMDK file: Too big size of descriptor file, probably specified "
            "file ('" +
            WideToUtf8NoThrow(m_descriptorPath) + "') isn't VMDK descriptor");
    std::string text(size, '\0');
    ReadExactAt(m_descriptor, 0, text.size(), text.data());

    bool version = false;
    bool createType = false;
    bool extent = false;
    size_t lineNumber = 0;
    size_t start = 0;
    // With <= a text ending in a newline yields one more, empty line, which matches no key. An
    // empty file also passes once and then fails for the missing version.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ++lineNumber;
        // Dropping '\r' lets descriptors with CRLF line ends parse, and leading tabs or blanks do
        // not hide a key.
        const std::string line = Trim(std::string_view(text).substr(start, end - start), " \t\r\n");
        start = end + 1;
        // The key is matched as a prefix in any letter case, so "version 1" gets here too and
        // fails in ParseKeyValue for want of '='.
        if (StartsWithNoCase(line, "version")) {
            if (ParseInt<int32_t>(ParseKeyValue(line, lineNumber)) != 1)
                throw exc::runtime_exc_t(std::string(kParseFailure) + "Only [version] = 1 is supported");
            version = true;
        } else if (StartsWithNoCase(line, "createType")) {
            // Unlike the key, the value is compared with its letter case.
            if (ParseKeyValue(line, lineNumber) != "monolithicFlat")
                throw exc::runtime_exc_t(std::string(kParseFailure) +
                                         "Only [createType] = \"monolithicFlat\" is supported");
            createType = true;
        } else if (StartsWithNoCase(line, "RW")) {
            if (extent)
                throw exc::runtime_exc_t(std::string(kParseFailure) +
                                         "Only disks with one extent is supported");
            extent = true;
            std::string rest = line.substr(2);
            // Tabs become blanks so that the search for the end of the sector count has one
            // separator to look for.
            for (char& c : rest)
                if (c == '\t') c = ' ';
            rest = Trim(rest, " ");
            const size_t firstQuote = rest.find('"');
            if (firstQuote == std::string::npos)
                throw exc::runtime_exc_t(std::string(kParseFailure) +
                                         "Disk layout doesn't contain \"quoted\" flat-data file name");
            // Only the folder is used, but the split also makes opening demand an absolute
            // descriptor path with an extension.
            const split_path_t parts = SplitVmdkPath(m_descriptorPath);
            // The name lies between the first and the last quote: in 2048 FLAT "d-flat.vmdk" 0
            // they are at 10 and 22, which gives 11 characters. With a single quote the name runs
            // to the end of the line.
            const size_t lastQuote = rest.rfind('"');
            const std::string name = lastQuote == firstQuote
                                         ? rest.substr(firstQuote + 1)
                                         : rest.substr(firstQuote + 1, lastQuote - firstQuote - 1);
            m_extentFileName = Utf8ToWide(name);
            m_flatPath = parts.folder + L"/" + m_extentFileName;
            // The count ends at the first blank. A line such as RW, a tab and the quoted name has
            // no blank left after trimming and is refused.
            const size_t blank = rest.find(' ');
            if (blank == std::string::npos)
                throw exc::runtime_exc_t(std::string(kParseFailure) + "Disk layout doesn't contain capacity");
            // Parsed as signed, so that a count like -2048 reaches the range check and is reported
            // as it was written.
            const auto sectors = ParseInt<int64_t>(rest.substr(0, blank));
            // The count comes from the file: times 512 it must stay a positive signed offset.
            if (sectors <= 0 || sectors >= kSectorCountLimit)
                throw exc::runtime_exc_t("Failed to parse VMDK descriptor: Invalid sector count [%1]",
                                         sectors);
            m_capacity = static_cast<uint64_t>(sectors) * 512;
        }
    }
    if (!version)
        throw exc::runtime_exc_t(std::string(kParseFailure) + "Mandatory key 'version' has not been found");
    if (!createType)
        throw exc::runtime_exc_t(std::string(kParseFailure) +
                                 "Mandatory key 'createType' has not been found");
    if (!extent)
        throw exc::runtime_exc_t(std::string(kParseFailure) + "Mandatory key 'RW' has not been found");
}

std::string CVmdkMonolithicFlatDisk::GetPath4Log() {
    return WideToUtf8NoThrow(m_descriptorPath);
}

void CVmdkMonolithicFlatDisk::Read(io::stream_pos_t offset, size_t size, void* buffer) {
    // Comparing size with the space left avoids the sum offset + size, which could wrap. A request
    // of zero bytes at the very end passes and transfers nothing.
    if (offset > m_capacity || size > m_capacity - offset)
        throw exc::runtime_exc_t(
            "Failed to read from Monolithic Flat VMDK disk: Requested data is out of bounds");
    ReadExactAt(m_flat, offset, size, buffer);
}

// Keeps the bounds rule of Read, so a write never extends the flat file. On a read-only disk the
// refusal comes from pwrite, since the file was opened for reading.
void CVmdkMonolithicFlatDisk::Write(io::stream_pos_t offset, size_t size, const void* buffer) {
    if (offset > m_capacity || size > m_capacity - offset)
        throw exc::runtime_exc_t(
            "Failed to write into Monolithic Flat VMDK disk: Buffer is out of capacity bounds");
    WriteExactAt(m_flat, offset, size, buffer);
}

io::disk::ranges_ptr_t CVmdkMonolithicFlatDisk::TryCreateUnaccountedChangesMatrix(
    const io::ctk::ICtkSpec::ptr_t&) {
    // The result is an empty list rather than a null pointer, whatever the argument.
    return boost::make_shared<std::vector<util::rangeset_t>>();
}

// Rounds up to whole sectors: 1000 bytes become 2 sectors, 1024 bytes. If changing the flat file
// throws, m_capacity and the descriptor keep their old values. An unchanged size leaves the flat
// file alone but still rewrites the descriptor.
void CVmdkMonolithicFlatDisk::Resize(io::stream_size_t newSize) {
    if (m_readOnly)
        throw exc::runtime_exc_t("Failed to resize Monolithic Flat VMDK file opened in read only mode");
    const uint64_t sectors = newSize / 512 + (newSize % 512 != 0 ? 1 : 0);
    if (sectors == 0 || sectors >= static_cast<uint64_t>(kSectorCountLimit))
        throw exc::runtime_exc_t("Failed to resize Monolithic Flat VMDK file: invalid size [%1]", newSize);
    const uint64_t bytes = sectors * 512;
    if (bytes < m_capacity) {
        m_flat->SetSize(bytes);
    } else if (bytes > m_capacity) {
        try {
            // The range starts at the old end, so m_capacity may only change after this: growing
            // from 1024 to 3145728 passes offset 1024 and length 3144704.
            posix::posix_file_t::SparseFileSetZeroData(m_flat, m_capacity, bytes - m_capacity);
        } catch (const std::exception&) {
            // Any standard exception above leads to plain lengthening; a failure here reaches the
            // caller.
            m_flat->SetSize(bytes);
        }
    }
    m_capacity = bytes;
    RewriteDescriptor(sectors);
}

// Builds the whole text anew from the extent name and the count, so other lines of a descriptor
// made elsewhere are not carried over.
void CVmdkMonolithicFlatDisk::RewriteDescriptor(uint64_t sectors) {
    const std::string text = BuildDescriptor(WideToUtf8(m_extentFileName), sectors);
    // Going from 2048 to 2 sectors makes the text three characters shorter; without the cut, the
    // old last three would remain at its end.
    m_descriptor->SetSize(text.size());
    WriteExactAt(m_descriptor, 0, text.size(), text.data());
    m_descriptor->Flush();
}

void CVmdkMonolithicFlatDisk::Flush() {
    // Nothing can have been written through a read-only disk, so there is nothing to flush.
    if (m_readOnly) return;
    m_flat->Flush();
    m_descriptor->Flush();
}

std::string CVmdkMonolithicFlatDisk::BuildDescriptor(const std::string& extentFileName, uint64_t sectors) {
    // The format quotes createType; readers such as qemu-img refuse it bare.
    return "# Disk DescriptorFile\nversion=1\nencoding=\"UTF-8\"\nCID=fffffffe\nparentCID=ffffffff\n"
           "createType=\"monolithicFlat\"\n\n# Extent description\nRW " +
           std::to_string(sectors) + " FLAT \"" + extentFileName + "\" 0";
}

// Takes a plain path, as the prefix is not stripped here. "/a/disk.vmdk" with 1048476 bytes gives
// "/a/disk-flat.vmdk" with 2048 sectors, 1048576 bytes. A bad path or capacity throws before
// either file is touched.
std::wstring CVmdkMonolithicFlatDisk::Create(const std::wstring& descriptorPath, uint64_t capacity) {
    const split_path_t parts = SplitVmdkPath(descriptorPath);
    const std::wstring extentFileName = parts.fileName + L"-flat." + parts.extension;
    const std::wstring flatPath = parts.folder + L"/" + extentFileName;
    const uint64_t sectors = capacity / 512 + (capacity % 512 != 0 ? 1 : 0);
    if (sectors == 0 || sectors >= static_cast<uint64_t>(kSectorCountLimit))
        throw exc::runtime_exc_t("Failed to create VMDK disk '%1': invalid capacity [%2]",
                                 WideToUtf8NoThrow(descriptorPath), capacity);
    const uint64_t size = sectors * 512;
    logging::dsk_section.Message("Creating VMDK disk '" + WideToUtf8NoThrow(flatPath) +
                                 "' [disk capacity: " + std::to_string(size) + "]");
    // Existing files are cut: a stale tail past the new content would change the disk or the text.
    // Both paths are open before either older file is emptied, so that a path that refuses leaves
    // both as they were; from then on any failure leaves neither file (no flat file without its
    // descriptor).
    posix::new_file_t flat(util::str_t(flatPath), 0, posix::new_file_mode_t::kReplace,
                           posix::new_file_start_t::kDeferred);
    logging::dsk_section.Message("Creating VMDK disk descriptor '" + WideToUtf8NoThrow(descriptorPath) + "'");
    posix::new_file_t descriptor(util::str_t(descriptorPath), 0, posix::new_file_mode_t::kReplace,
                                 posix::new_file_start_t::kDeferred);
    posix::CompleteCreation({&flat, &descriptor}, [&] {
        // This length and the descriptor's count come from the same sector number, which is what
        // the size check in Open needs.
        flat.GiveLength(size);
        const std::string text = BuildDescriptor(WideToUtf8(extentFileName), sectors);
        descriptor.File()->Write(text.size(), text.data());
        descriptor.Close();
        flat.Close();
    });
    return flatPath;
}

void RegisterMonolithicVmdkDiskKind() {
    SDiskKind kind;
    kind.isPath = [](const std::string& path) { return IsMonolithicVmdkPath(path); };
    // The path arrives with its prefix; the constructor strips it.
    kind.open = [](const std::string& path, bool readOnly) -> io::disk::disk_t::ptr_t {
        return boost::make_shared<CVmdkMonolithicFlatDisk>(path, readOnly);
    };
    SetDiskKind(EDiskKind::MonolithicVmdk, kind);
}

}  // namespace disklib::vmdk
