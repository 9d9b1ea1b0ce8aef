#pragma once

#include <boost/make_shared.hpp>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "disk/ctk/ctk_tracker.h"
#include "disk/ctk/ctk_tracker_cursor.h"

namespace ctktest {

// "{block,type,end}" per area, separated by blanks, of a whole walk in the users' calling order.
inline std::string Walk(io::ctk::ctk_tracker_cursor_t& cursor) {
    std::string text;
    while (!cursor.IsEof()) {
        io::ctk::SCtkArea area;
        cursor.GetCurrentArea(area);
        io::ctk::SCtkMoveResult moved;
        cursor.MoveTo(area.endBlock, moved);
        if (!text.empty()) text += " ";
        text += "{" + std::to_string(area.block) + "," + std::to_string(area.type) + "," +
                std::to_string(area.endBlock) + "}";
    }
    return text;
}

// Reports a fixed list of blocks.
class ListTracker : public io::ctk::ctk_tracker_t {
public:
    ListTracker(std::vector<uint64_t> blocks, bool sparse) : m_blocks(std::move(blocks)), m_sparse(sparse) {}
    std::string ToString() const override { return "list"; }
    bool IsSparse() const override { return m_sparse; }
    bool NextChangedBlock(uint64_t* block) override {
        ++calls;
        if (m_next == m_blocks.size()) return false;
        *block = m_blocks[m_next++];
        return true;
    }
    int calls = 0;

private:
    std::vector<uint64_t> m_blocks;
    bool m_sparse;
    size_t m_next = 0;
};

inline boost::shared_ptr<ListTracker> Tracker(std::vector<uint64_t> blocks, bool sparse = false) {
    return boost::make_shared<ListTracker>(std::move(blocks), sparse);
}

// A cursor that plays a fixed list of areas, each with the counts its move reports, and counts the
// calls it gets.
class ScriptedCursor : public io::ctk::ctk_tracker_cursor_t {
public:
    struct step_t {
        int32_t type;
        uint64_t endBlock;
        io::ctk::SCtkMoveResult moved{};
    };
    explicit ScriptedCursor(std::vector<step_t> steps, uint64_t blockSize = 4096, bool sparse = false,
                            std::string name = "scripted")
        : m_steps(std::move(steps)), m_blockSize(blockSize), m_sparse(sparse), m_name(std::move(name)) {}

    std::string ToString() const override { return m_name; }
    bool IsEof() const override { return m_index == m_steps.size(); }
    void GetCurrentArea(io::ctk::SCtkArea& area) override {
        ++areaQueries;
        if (IsEof()) throw std::runtime_error("scripted cursor at EOF");
        area = {m_position, m_steps[m_index].type, m_steps[m_index].endBlock};
    }
    void MoveTo(uint64_t target, io::ctk::SCtkMoveResult& result) override {
        ++moves;
        if (IsEof()) throw std::runtime_error("scripted cursor moved at EOF");
        result = m_steps[m_index].moved;
        m_position = target;
        if (target >= m_steps[m_index].endBlock) ++m_index;
    }
    uint64_t GetBlockSize() const override { return m_blockSize; }
    bool IsSparse() const override { return m_sparse; }

    int areaQueries = 0;
    int moves = 0;

private:
    std::vector<step_t> m_steps;
    uint64_t m_blockSize;
    bool m_sparse;
    std::string m_name;
    size_t m_index = 0;
    uint64_t m_position = 0;
};

}  // namespace ctktest
