#pragma once

namespace synch {

// A lock with separate read and write sides, shared between components through a shared pointer.
// The base class itself never blocks: all four operations return at once.
class CAbstractLock {
public:
    virtual ~CAbstractLock() = default;
    virtual void LockRead() {}
    virtual void UnlockRead() {}
    virtual void LockWrite() {}
    virtual void UnlockWrite() {}

    // A lock of the I/O stack gets a name (a literal), under which the guards mark it as held while
    // they hold it (threads/synch/held_locks.h); unnamed locks are not marked. Set before the lock is
    // shared.
    void MarkHeldAs(const char* name) noexcept { m_heldName = name; }
    const char* HeldName() const noexcept { return m_heldName; }

private:
    const char* m_heldName = nullptr;
};

}  // namespace synch
