#pragma once

#include <acl/libacl.h>
#include <sys/acl.h>

#include <memory>
#include <type_traits>

namespace linuxacl {

// Releases what libacl handed out (an ACL, a qualifier, a text) with acl_free.
struct SAclFree {
    void operator()(void* object) const noexcept {
        if (object != nullptr) ::acl_free(object);
    }
};

// Owns one ACL; moves to whoever takes it on.
using acl_owner_t = std::unique_ptr<std::remove_pointer_t<acl_t>, SAclFree>;
// Owns one qualifier (a uid_t or gid_t that acl_get_qualifier allocated).
using acl_qualifier_owner_t = std::unique_ptr<void, SAclFree>;

// Runs `change` on the owned ACL, which libacl may move while it grows (acl_create_entry,
// acl_calc_mask); the owner holds the ACL afterwards whether the change succeeded or threw.
template <class Change>
void ChangeOwnedAcl(acl_owner_t& owner, Change change) {
    acl_t raw = owner.release();
    try {
        change(raw);
    } catch (...) {
        owner.reset(raw);
        throw;
    }
    owner.reset(raw);
}

}  // namespace linuxacl
