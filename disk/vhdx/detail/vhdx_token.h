#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

namespace io {
class io_dev_redirector_t;
}  // namespace io

namespace disklib::vhdx {

// The type name of VHDX disks and of their reader and writer tokens.
std::string GetVhdxTypeName();

namespace detail {

// The moniker of a VHDX reader or writer: names the disk by its path, so that it can be written to a
// stream and made again from it. The serialised form is the moniker's 32-bit length and its bytes.
class CVhdxToken {
public:
    explicit CVhdxToken(std::string moniker) : m_moniker(std::move(moniker)) {}
    virtual ~CVhdxToken() = default;

    virtual std::string GetType() const { return GetVhdxTypeName(); }
    virtual std::string GetMoniker() const { return m_moniker; }
    virtual void Serialize(io::io_dev_redirector_t& stream) const;
    // A moniker longer than 64 KiB is refused before anything is allocated for it.
    static boost::shared_ptr<CVhdxToken> Deserialize(io::io_dev_redirector_t& stream);

private:
    std::string m_moniker;
};

}  // namespace detail
}  // namespace disklib::vhdx
