#include "appliances/ddboost/path/ddboost_path_ref.h"

#include <boost/make_shared.hpp>

#include "core/text/encoding.h"
#include "core/text/no_case.h"

namespace ddboost {

namespace {

std::vector<char> ZeroTerminated(const std::string& text) {
    std::vector<char> bytes(text.size() + 1, '\0');
    std::copy(text.begin(), text.end(), bytes.begin());
    return bytes;
}

}  // namespace

boost::shared_ptr<CDDBoostPathRef> CDDBoostPathRef::Create(const CDDBoostPath::ptr_t& path) {
    return boost::make_shared<CDDBoostPathRef>(*path);
}

CDDBoostPathRef::CDDBoostPathRef(const CDDBoostPath& path) {
    std::string inUnit = WideToMultiByte(path.GetPath());
    if (StartsWithNoCase(inUnit, "/")) inUnit.erase(0, 1);
    m_unit = ZeroTerminated(WideToMultiByte(path.GetUnit()));
    m_path = ZeroTerminated(inUnit);
    m_record = ddp_path_t{m_unit.data(), m_path.data()};
}

}  // namespace ddboost
