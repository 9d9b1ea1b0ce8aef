#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdarg>
#include <cstdint>
#include <string>

namespace disklib {

// Operations on the hypervisor's disk library that the process supplies from outside the disk
// library; the library only forwards to them. Held by the disk library context.
class IVddkOperations {
public:
    using ptr_t = boost::shared_ptr<IVddkOperations>;

    virtual ~IVddkOperations() = default;
    virtual void OperationA(uint64_t value, bool first, bool second) = 0;
    virtual void OperationB(uint64_t value) = 0;
    // The second step of shutting the library down.
    virtual void OperationC() = 0;
    virtual void OperationD(const std::string& text, const boost::shared_ptr<void>& object) = 0;
    // The first step of shutting the library down.
    virtual void OperationE() = 0;
    // The text of one of the library's log calls (printf format and its arguments).
    virtual std::string FormatLogCall(const char* format, va_list args) = 0;
};

}  // namespace disklib
