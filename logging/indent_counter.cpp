#include "logging/indent_counter.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <list>

namespace logging {
namespace {

struct SIndentCell {
    std::uint64_t counterId;
    int value;
    // Handed out by GetIndentPtr: the cell stays (even at 0) until the thread ends, so the pointer
    // its holder keeps stays valid.
    bool pinned;
};

constinit std::atomic<std::uint64_t> g_nextCounterId{1};

// Set once the calling thread's cells are destroyed. Objects destroyed later at thread or process
// exit (singletons released by exit handlers, other thread-local objects) may still write scoped
// lines; they are logged without indentation instead of touching freed cells. Trivially
// destructible, so it outlives every thread-local object with a destructor.
constinit thread_local bool t_cellsGone = false;

// A list, so that a cell's address survives the making and dropping of the others.
using cell_list_t = std::list<SIndentCell>;

struct SThreadCells {
    cell_list_t cells;
    ~SThreadCells() { t_cellsGone = true; }
};

// The calling thread's non-zero (or pinned) levels, one per log it is indented in (usually one);
// null once the thread's cells are gone.
cell_list_t* ThreadCells() noexcept {
    if (t_cellsGone) return nullptr;
    thread_local SThreadCells holder;
    return &holder.cells;
}

cell_list_t::iterator FindCell(cell_list_t& cells, std::uint64_t id) {
    return std::find_if(cells.begin(), cells.end(), [id](const SIndentCell& c) { return c.counterId == id; });
}

}  // namespace

indent_counter_t::indent_counter_t() : m_id(g_nextCounterId.fetch_add(1, std::memory_order_relaxed)) {}

int GetIndent(const indent_counter_t& counter) noexcept {
    auto* const live = ThreadCells();
    if (live == nullptr) return 0;
    auto& cells = *live;
    const auto cell = FindCell(cells, counter.GetId());
    return cell == cells.end() ? 0 : cell->value;
}

void IncIndent(const indent_counter_t& counter) noexcept {
    auto* const live = ThreadCells();
    if (live == nullptr) return;
    auto& cells = *live;
    const auto cell = FindCell(cells, counter.GetId());
    if (cell != cells.end()) {
        ++cell->value;
        return;
    }
    try {
        cells.push_back({counter.GetId(), 1, false});
    } catch (const std::exception&) {
        // Out of memory for one int: the thread's lines stay at their current level.
    }
}

void DecIndent(const indent_counter_t& counter) noexcept {
    auto* const live = ThreadCells();
    if (live == nullptr) return;
    auto& cells = *live;
    const auto cell = FindCell(cells, counter.GetId());
    if (cell == cells.end()) return;
    if (--cell->value <= 0) {
        cell->value = 0;
        if (!cell->pinned) cells.erase(cell);
    }
}

int* GetIndentPtr(const indent_counter_t& counter) noexcept {
    auto* const live = ThreadCells();
    if (live == nullptr) return nullptr;
    auto& cells = *live;
    auto cell = FindCell(cells, counter.GetId());
    if (cell == cells.end()) {
        try {
            cell = cells.insert(cells.end(), {counter.GetId(), 0, true});
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    cell->pinned = true;
    return &cell->value;
}

}  // namespace logging
