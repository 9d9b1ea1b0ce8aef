#pragma once

#include <string>

namespace posix {

// An exclusive lock that processes share by name: an open-file-description write lock on a POSIX
// shared-memory object, held while this holder keeps its descriptor. Two holders exclude each
// other whether they live in two processes or in two threads of one. Closing the descriptor (the
// holder's destruction, or the process's end) is the only release; the object itself stays. A
// child forked meanwhile shares the lock until its copy of the descriptor is closed (exec closes
// it). Movable, not copyable; one thread at a time.
class CSharedMemoryLock {
public:
    CSharedMemoryLock(std::string name, int descriptor) noexcept;
    ~CSharedMemoryLock();
    CSharedMemoryLock(CSharedMemoryLock&& other) noexcept;
    CSharedMemoryLock& operator=(CSharedMemoryLock&& other) noexcept;
    CSharedMemoryLock(const CSharedMemoryLock&) = delete;
    CSharedMemoryLock& operator=(const CSharedMemoryLock&) = delete;

    // The object's name as shm_open took it, always beginning with "/".
    const std::string& GetName() const { return m_name; }
    // -1 once moved from.
    int GetDescriptor() const { return m_descriptor; }

private:
    void Close() noexcept;

    std::string m_name;
    int m_descriptor = -1;
};

// Opens the shared-memory object of that name (a "/" is put before a name without one; created
// read-write with mode 0600 when missing) and waits until this holder has the exclusive lock on
// it. The wait has no limit of its own: holders keep the lock only while they set something up.
// posix::errno_exc_t "Failed to open shared memory . Name: [<object name>]" or "Failed to lock
// mutex. Name: [<name>]" (a signal ending the wait is a failed lock); nothing stays open.
CSharedMemoryLock OpenSharedMemory(const std::string& name);

// Opens (creating with mode 0600 when missing) the shared-memory object read-write, refusing one
// that another user owns: such an object could have been made by someone else beforehand, with a
// mode or content of their choosing. posix::errno_exc_t "Failed to open shared memory . Name:
// [<object name>]" (EACCES for a foreign owner); nothing stays open. The object name begins with "/"
// and holds no other "/".
//
// The objects live in the agent's own folder (SharedObjectFolder), not in the machine's shared
// "/dev/shm": there any user may make a name first, and an object of another user that stands at a
// pool's name would lock every agent out of it. The folder is made (mode 0700) when it is missing
// and refused unless it is a folder of this process's user that no one else may write (EACCES), each
// step taken without following a link; the object is opened in it without following a link.
int OpenOwnSharedMemory(const std::string& objectName);

// Removes the object from the folder; errno of the failure (ENOENT included), 0 once removed.
int RemoveOwnSharedMemory(const std::string& objectName) noexcept;

// The folder of the objects: "/run/OrselBackup/shm" (a folder of the system that only root may
// write), or the one a test set. Any thread.
std::string SharedObjectFolder();

// Puts the objects into another folder while it lives (tests: their own temporary folder), then
// restores the one before. One at a time, not while objects are being opened.
class CScopedSharedObjectFolder {
public:
    explicit CScopedSharedObjectFolder(std::string folder);
    ~CScopedSharedObjectFolder();
    CScopedSharedObjectFolder(const CScopedSharedObjectFolder&) = delete;
    CScopedSharedObjectFolder& operator=(const CScopedSharedObjectFolder&) = delete;

private:
    std::string m_previous;
};

}  // namespace posix
