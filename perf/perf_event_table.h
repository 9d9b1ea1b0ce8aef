#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class CAgentOptions;

namespace perf {

// The enabled event identifiers: one 256-bit set per group, element g for group g. The table
// grows when an identifier beyond its end is enabled and shrinks only by Clear.
//
// Not synchronised: the manager fills a table on the switching-on thread and publishes it only
// when it is complete; from then on the table is only read, by any thread.
class CPerfEventTable {
public:
    // Groups made at once by the first enabling (0 to 99), and the slack added beyond a group
    // that lies past the end.
    static constexpr size_t kInitialGroups = 100;
    static constexpr size_t kGrowthSlack = 5;

    void EnableEvent(uint32_t id);
    // All 256 identifiers of the id's group; the low 8 bits of id are ignored.
    void EnableEventGroup(uint32_t id);

    // Two comparisons and a bit test: no lock, no allocation, and the table never grows here.
    bool IsEventEnabled(uint32_t id) const noexcept {
        const size_t group = id >> 8;
        if (group >= m_groups.size()) return false;
        return (m_groups[group][(id & 0xFF) >> 6] >> (id & 0x3F) & 1u) != 0;
    }
    bool IsGroupEnabled(uint32_t id) const noexcept;
    bool NothingEnabled() const noexcept;
    void Clear() noexcept { m_groups.clear(); }
    size_t GetGroupCount() const noexcept { return m_groups.size(); }

    // The fixed selection of a log switched on without options.
    void EnableDefaultEvents();
    // The selection named by the agent's "Collect..." options; empty when none is set.
    void EnableFromOptions(const CAgentOptions& options);

private:
    using group_t = std::array<uint64_t, 4>;

    group_t& MakeRoom(uint32_t id);

    std::vector<group_t> m_groups;
};

}  // namespace perf
