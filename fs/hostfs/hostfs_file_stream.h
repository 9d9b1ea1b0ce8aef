#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "fs/filesys/host_file_object.h"
#include "fs/hostfs/hostfs_file_lock.h"
#include "fs/ops/file_rstream.h"
#include "fs/ops/file_wstream.h"
#include "fs/ops/opened_file.h"
#include "io/buffers/aligned_zero_buf.h"
#include "posix/files/new_file.h"
#include "posix/files/posix_file.h"

namespace fslib::hostfs {

// The longest piece one read or write call of the streams and items moves (the largest signed
// 32-bit count: the file object's positioned write takes a 32-bit length).
inline constexpr size_t kMaxTransferPiece = 2147483647;
// The longest zero run written from the zero buffer at once, so a long run never needs a buffer
// as long as itself.
inline constexpr size_t kZeroChunk = 4194304;

// Writes n zero bytes through write(buffer, length) in chunks from the zero buffer.
template <class Write>
void WriteZeroChunks(io::aligned_zero_buf_t& zeroes, uint64_t n, Write&& write) {
    while (n > 0) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(n, kZeroChunk));
        write(zeroes.Get(piece), piece);
        n -= piece;
    }
}

// A local file opened for reading, optionally under an exclusive flock lock that is taken without
// waiting and left out when another process holds one. The open never waits for a FIFO's writer
// (one without a writer reads as empty) or a device's other end, so that a caller can look at what
// it opened first. One thread at a time.
class hostfs_file_rstream_t : public file_rstream_t {
public:
    hostfs_file_rstream_t(const std::string& path, bool lock);
    ~hostfs_file_rstream_t() override;

    std::string GetPath() override { return m_path; }
    stream_size_t GetFileSize() override;
    void SeekTo(stream_size_t offset) override;
    // Reads in pieces of at most kMaxTransferPiece and stops at the first short piece, so the bytes
    // read always lie at the front of the buffer.
    size_t Read(void* buffer, size_t count) override;
    // Lets the file go; a lock taken at opening keeps it open and locked until destruction.
    void FinishRead() override;
    // The file as opened; none after FinishRead.
    std::optional<opened_file_t> OpenedFile() override;

    bool IsLocked() const { return m_lock && m_lock->IsLocked(); }

private:
    const posix::posix_file_ptr_t& File() const;

    std::string m_path;
    posix::posix_file_ptr_t m_file;
    hostfs_file_lock_ptr_t m_lock;
};

// The source of a copy whose target a creation makes: the file the copy reads, by what its stream
// opened, and those a failed read may move on to. The creation never empties or removes any of
// them; a target made gets no permission bit the source lacks, and one reused lets no one read whom the
// source keeps out.
struct copy_source_t {
    std::string path;  // as the copy names it, for the refusal
    std::optional<opened_file_t> file;
    std::vector<opened_file_t> failover;
};

// A local file open for writing: data goes through a host file object that adopts the stream's
// POSIX file, at the stream's own position. Zero runs that lie where the file is known to read as
// zeroes (below the size it was created with, and at or past everything this stream wrote) are
// skipped, so they stay sparse. One thread at a time.
class hostfs_file_wstream_t : public file_wstream_t {
public:
    // A new file of size bytes (sparse). An existing entry at path fails with exc::CAlreadyExistsExc
    // unless overwrite is set; then it is reused (emptied and resized, same inode) when useExisting
    // is set, else removed and created anew; a directory, a FIFO, a device or a socket there refuses
    // the creation and stays, and is not opened (a reused file is looked at before its open and
    // confirmed by its descriptor after; what remains is a node renamed over the path between the
    // two, which is opened, without waiting nor as a terminal of the process's, and then refused by
    // the descriptor's look, neither written nor emptied). A symbolic link there (a dangling one too) is an
    // entry: without overwrite the refusal says a link stands there; with it the link itself is removed and a
    // new file made, whatever useExisting says, so that nothing is written where it leads. A new file is made
    // with O_EXCL and mode 0640 (less what a copy's source lacks; the folder's own policy for new files, a
    // set-group-ID group or a default ACL, stays), and never through a symbolic link; a reused one is
    // narrowed for the copy's source by the rule of posix/files/copy_readers.h (no one reads it whom the
    // source keeps out, in the ACL as in the bits; the copy is refused, the file left as it was, where it
    // cannot be). A file the creation made or emptied is taken back when it cannot be given its size, and the
    // failure says when an older file's data went with it. The copy's source and the files its fail-over may
    // read (when given) are refused as the older file, before it is touched.
    static boost::shared_ptr<hostfs_file_wstream_t> CreateNew(
        const std::string& path, stream_size_t size, bool overwrite, bool useExisting, bool verbose,
        const std::optional<copy_source_t>& copySource = std::nullopt);
    // An existing file set to length bytes; every zero run is written.
    static boost::shared_ptr<hostfs_file_wstream_t> OpenForUpdate(const std::string& path,
                                                                  stream_size_t length);
    // An existing file, whose size must equal expectedLength when that is given; sizeLimit is the
    // caller's word that the file reads as zeroes below it.
    static boost::shared_ptr<hostfs_file_wstream_t> OpenExisting(const std::string& path,
                                                                 std::optional<stream_size_t> expectedLength,
                                                                 std::optional<stream_size_t> sizeLimit);

    hostfs_file_wstream_t(posix::posix_file_ptr_t file, boost::shared_ptr<filesys::host_file_object_t> object,
                          stream_size_t sizeLimit);
    ~hostfs_file_wstream_t() override;

    void SeekTo(stream_size_t offset) override;
    size_t Write(const void* data, size_t count) override;
    stream_size_t WriteZeroes(size_t count) override;
    std::string GetPath() override { return m_path; }
    void Flush() override;
    void Close() override;

    // Closes the POSIX file itself (after Close), so that a close that fails (a delayed write error,
    // on NFS) is heard; a lock the stream holds goes with it.
    void CloseFile();
    // For the caller of CreateNew whose work with the file failed (a copy): closes the stream without
    // flushing and takes back the file CreateNew made or emptied, by the rules of
    // posix::new_file_t::TakeBack (removed while the path still names it, else left empty; emptied
    // first where it has other names). Returns the lines naming what was left at the path and, where
    // CreateNew emptied or removed an older file, that its data is lost (by the "work"), or an empty
    // text. A stream of another factory takes nothing back.
    std::string TakeBack(const char* work = "creation") noexcept;

    // Takes an exclusive lock on the file (without waiting), held until destruction.
    void Lock();
    void SetFlushOnClose(bool flush) { m_flushOnClose = flush; }
    bool IsLocked() const { return m_lock && m_lock->IsLocked(); }

private:
    const boost::shared_ptr<filesys::host_file_object_t>& Object() const;
    void WriteAt(const void* data, size_t count);

    posix::posix_file_ptr_t m_file;
    boost::shared_ptr<filesys::host_file_object_t> m_object;
    std::string m_path;
    stream_size_t m_sizeLimit;
    stream_size_t m_position = 0;
    stream_size_t m_writtenEnd = 0;  // the end of the furthest write: bytes beyond it are still untouched
    io::aligned_zero_buf_t m_zeroes;
    bool m_flushOnClose = true;
    hostfs_file_lock_ptr_t m_lock;
    // The file CreateNew made or emptied (not ours for the other factories' streams).
    posix::file_identity_t m_created;
    posix::removed_entry_t m_removed;  // an older entry CreateNew removed to make this file
};

// Creates a file for the streams and items: O_CREAT|O_EXCL|O_NOFOLLOW with the permission bits
// (0640 unless given; the umask applies) and size bytes reserved, so an entry that appears at path
// in the meantime (a symbolic link included) fails with EEXIST instead of being opened.
posix::posix_file_ptr_t CreateExclusive(const std::string& path, stream_size_t size,
                                        mode_t permissions = 0640);

}  // namespace fslib::hostfs
