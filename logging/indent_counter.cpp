#include "logging/indent_counter.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>

namespace logging {
namespace {

struct SIndentCell {
    std::uint64_t counterId;
    int value;
};

constinit std::atomic<std::uint64_t> g_nextCounterId{1};

// The calling thread's non-zero levels, one per log it is indented in (usually one).
std::vector<SIndentCell>& ThreadCells() {
    thread_local std::vector<SIndentCell> cells;
    return cells;
}

std::vector<SIndentCell>::iterator FindCell(std::vector<SIndentCell>& cells, std::uint64_t id) {
    return std::find_if(cells.begin(), cells.end(), [id](const SIndentCell& c) { return c.counterId == id; });
}

}  // namespace

indent_counter_t::indent_counter_t() : m_id(g_nextCounterId.fetch_add(1, std::memory_order_relaxed)) {}

int GetIndent(const indent_counter_t& counter) noexcept {
    auto& cells = ThreadCells();
    const auto cell = FindCell(cells, counter.GetId());
    return cell == cells.end() ? 0 : cell->value;
}

void IncIndent(const indent_counter_t& counter) noexcept {
    auto& cells = ThreadCells();
    const auto cell = FindCell(cells, counter.GetId());
    if (cell != cells.end()) {
        ++cell->value;
        return;
    }
    try {
        cells.push_back({counter.GetId(), 1});
    } catch (const std::exception&) {
        // Out of memory for one int: the thread's lines stay at their current level.
    }
}

void DecIndent(const indent_counter_t& counter) noexcept {
    auto& cells = ThreadCells();
    const auto cell = FindCell(cells, counter.GetId());
    if (cell == cells.end()) return;
    if (--cell->value <= 0) cells.erase(cell);
}

}  // namespace logging
