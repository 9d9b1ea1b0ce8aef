/*
 * Serves a tree of nodes held in memory through the directory source interface, so that listing
 * code can be run against chosen contents, failures and delays. A test builds the tree with
 * AddDirectory and AddFile and wraps its root in a source; OpenSubdirectory then wraps a child in
 * a further source with a read position of its own. Sources opened from one another share the
 * nodes and one log. The nodes carry no lock, so the tree has to be complete before several
 * threads list it.
 */
#pragma once

// An in-memory directory source for the size calculation's tests (header only; not part of the
// library): a tree built in code whose directories can fail, block or record who lists them.

#include <atomic>
#include <boost/make_shared.hpp>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "fs/hostfs/directory_enum_source.h"

namespace fslib::testing {

struct SMemoryNode {
    // fetch makes the node's own listing throw, open makes its parent's OpenSubdirectory throw,
    // and foreign throws an int, which a handler for std::exception does not catch.
    enum class failure_t { none, fetch, open, foreign };

    std::string name;
    bool isDirectory = false;
    int64_t size = 0;
    failure_t failure = failure_t::none;
    // Called on every fetch of this directory (on the fetching thread).
    std::function<void()> onFetch;
    std::vector<std::shared_ptr<SMemoryNode>> children;

    // The reference stays valid while more siblings are added, because the vector holds pointers
    // and not the nodes themselves.
    SMemoryNode& AddDirectory(const std::string& childName) {
        auto child = std::make_shared<SMemoryNode>();
        child->name = childName;
        child->isDirectory = true;
        children.push_back(child);
        return *child;
    }
    SMemoryNode& AddFile(const std::string& childName, int64_t bytes) {
        auto child = std::make_shared<SMemoryNode>();
        child->name = childName;
        child->size = bytes;
        children.push_back(child);
        return *child;
    }
};

// What every source of one tree shares: the masks it was asked to normalise and how many threads
// were fetching at once.
struct SMemoryTreeLog {
    std::mutex mutex;
    std::vector<std::wstring> normalized;
    std::atomic<int> fetching{0};
    std::atomic<int> mostFetching{0};
};

class CMemorySource : public IDirectoryEnumSource {
public:
    CMemorySource(std::shared_ptr<SMemoryNode> node, std::string path, std::string separator,
                  std::shared_ptr<SMemoryTreeLog> log)
        : m_node(std::move(node)),
          m_path(std::move(path)),
          m_separator(std::move(separator)),
          m_log(std::move(log)) {}

    std::list<util::CFileInfo> Fetch(size_t maxCount) override {
        const int now = ++m_log->fetching;
        // Raises the peak without a lock: a failed exchange reloads most, so the loop ends once
        // the peak is at least now. With a peak of 2 and now 3 it stores 3; if another thread
        // stores 4 first, most becomes 4 and nothing is written.
        for (int most = m_log->mostFetching;
             now > most && !m_log->mostFetching.compare_exchange_weak(most, now);) {
        }
        // Lowers the count on the throws below as well as on a normal return.
        struct leave_t {
            std::atomic<int>& counter;
            ~leave_t() { --counter; }
        } leave{m_log->fetching};
        // Runs while this fetch is counted, so a hook that blocks keeps the count up, and it runs
        // before a planned failure.
        if (m_node->onFetch) m_node->onFetch();
        if (m_node->failure == SMemoryNode::failure_t::fetch) throw exc::runtime_exc_t("listing refused");
        if (m_node->failure == SMemoryNode::failure_t::foreign) throw 42;
        std::list<util::CFileInfo> entries;
        // m_next carries on from the last call: five children with a maxCount of 2 come as 2, 2, 1
        // and then an empty list.
        while (entries.size() < maxCount && m_next < m_node->children.size()) {
            const SMemoryNode& child = *m_node->children[m_next++];
            util::CFileInfo& info = entries.emplace_back();
            info.Name.Set(child.name);
            info.FileType.Set(child.isDirectory ? util::ftDirectory : util::ftRegularFile);
            info.Size.Set(child.size);
        }
        return entries;
    }

    boost::shared_ptr<IDirectoryEnumSource> OpenSubdirectory(const std::string& name) override {
        for (const auto& child : m_node->children) {
            if (child->name != name) continue;
            // The child's failure is tested here, so the parent can still list a directory that
            // refuses to open.
            if (child->failure == SMemoryNode::failure_t::open) throw exc::runtime_exc_t("opening refused");
            return boost::make_shared<CMemorySource>(child, m_path + m_separator + name, m_separator, m_log);
        }
        throw exc::runtime_exc_t("no such directory");
    }

    std::string GetPath() const override { return m_path; }
    std::string GetSeparator() const override { return m_separator; }
    std::wstring NormalizeMask(const std::wstring& mask) const override {
        const std::lock_guard<std::mutex> lock(m_log->mutex);
        m_log->normalized.push_back(mask);
        return mask;
    }

private:
    std::shared_ptr<SMemoryNode> m_node;
    std::string m_path;
    std::string m_separator;
    std::shared_ptr<SMemoryTreeLog> m_log;
    size_t m_next = 0;
};

}  // namespace fslib::testing
