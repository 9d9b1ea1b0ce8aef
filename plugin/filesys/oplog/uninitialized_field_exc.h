#pragma once

#include <string>
#include <string_view>

#include "core/exc/runtime_exc.h"

namespace mongo {

// A record the host passed in holds a null pointer where its length field promises data. The
// field is named by its path within the record ("pAttributes->pXattrs[1].pValue"), so that the
// export can refuse it the way it refuses a null argument. what() is "<field> argument is not
// initialized".
class CUninitializedFieldExc : public exc::runtime_exc_t {
public:
    explicit CUninitializedFieldExc(std::string field);

    // The field lies inside an outer record: prepends the outer part ("pXattrs[1]." or
    // "pAttributes->") to the path.
    void AddOuterField(std::string_view outer);
    const std::string& GetField() const { return m_field; }

    ZU_EXC_CLONEABLE(CUninitializedFieldExc)

private:
    std::string m_field;
};

}  // namespace mongo
