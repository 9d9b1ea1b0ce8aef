#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <string>

namespace storeonce {

class CStoreOncePath;
using store_once_path_ptr = boost::shared_ptr<const CStoreOncePath>;

// One object (file) or directory prefix on a StoreOnce appliance: the server (a host, or a
// Catalyst-over-Fibre-Channel server named "COFC-..."), the Catalyst store on it and the object
// path in the store ("/" between levels; a trailing "/" marks a directory prefix). Object keys
// use "|" where paths use "/": /dir/file is the object |dir|file.
//
// A value: validated once when made, never changed, shared as a pointer to const, read by any
// thread. Every derivation returns a new path that passed the same validation.
class CStoreOncePath {
public:
    // Checks the object path for symbols the appliance refuses (unless the option
    // StoreOnceDisableInvalidSymbolsCheck is set): exc::runtime_exc_t "Invalid HP StoreOnce path:
    // [<path>]. Path cannot contain symbol '<c>' (Code: 0x<hhhh>, Position: <n>)".
    static store_once_path_ptr Create(const std::wstring& server, const std::wstring& store,
                                      const std::wstring& objectPath);
    // "storeonce://" server ":" store ("@" or "/") object path; the scheme in any letter case,
    // the server may hold ":", the store may not. Failures: exc::CRuntimeExcWithStack
    // "Invalid HP StoreOnce path: <text>.".
    static store_once_path_ptr Parse(const std::wstring& text);
    static store_once_path_ptr Parse(const std::string& text);  // locale multibyte
    // The text after the scheme, in UTF-8.
    static store_once_path_ptr ParseAddress(const std::string& address);

    const std::wstring& GetServer() const { return m_server; }
    const std::wstring& GetStore() const { return m_store; }
    const std::wstring& GetObjectPath() const { return m_objectPath; }
    std::string GetServerA() const;
    std::string GetStoreA() const;
    std::string GetObjectPathA() const;

    // "storeonce://<server>:<store>@<object path>"
    std::wstring ToString() const;
    std::string ToStringA() const;
    // "[<server>] <store>:<object path>"
    std::string ToLogString() const;
    // The full text of the store's root ("/").
    std::string GetRootString() const;
    std::wstring ToSiblingString(const std::wstring& objectPath) const;

    std::wstring GetObjectKey() const;
    std::string GetObjectKeyA() const;
    static std::wstring PathToObjectKey(const std::wstring& text);
    static std::wstring ObjectKeyToPath(const std::wstring& key);

    bool IsRoot() const;
    bool IsDirectory() const;
    // The number of "/" once trailing "/" are dropped: "/" and "" 0, "/a" 1, "/a/b/" 2.
    std::size_t GetDepth() const;
    // The last level: "/a/b" and "/a/b/" give "b", "/" gives "".
    std::wstring GetFileName() const;

    static bool IsCoFCServer(const std::wstring& server);
    static bool IsStoreOncePath(const std::string& text);

    store_once_path_ptr GetParent() const;
    store_once_path_ptr Combine(const std::wstring& name) const;
    store_once_path_ptr AsDirectory() const;
    store_once_path_ptr GetAncestor(std::size_t depth) const;

    // Use Create; public only for make_shared.
    CStoreOncePath(std::wstring server, std::wstring store, std::wstring objectPath);

private:
    std::wstring m_server;
    std::wstring m_store;
    std::wstring m_objectPath;
};

// As a formatter argument: the narrow full text, or "nullptr" for an empty pointer.
std::string FormatArgument(const store_once_path_ptr& path);
std::string FormatArgument(const boost::shared_ptr<CStoreOncePath>& path);

}  // namespace storeonce
