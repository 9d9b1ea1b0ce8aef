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
};

}  // namespace synch
