#include "appliances/storeonce/store_once_api.h"

#include <boost/make_shared.hpp>

namespace storeonce {

CStoreOnceApi::CStoreOnceApi(boost::shared_ptr<CStoreOnceDllLoader> loader) : m_loader(std::move(loader)) {}

boost::shared_ptr<CStoreOnceApi> CStoreOnceApi::Create(const std::wstring& directory) {
    return boost::make_shared<CStoreOnceApi>(boost::make_shared<CStoreOnceDllLoader>(directory));
}

}  // namespace storeonce
