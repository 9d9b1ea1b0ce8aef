#include "io/blocks/fib_block.h"

#include <limits>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "io/buffers/pools_mngr.h"
#include "io/devices/exact_io.h"

namespace io::block {

std::string SBlockIdentity::ToString() const {
    return FormatPlaceholders("Ordinal number: %1, offset: %2, size: %3",
                              {std::to_string(m_ordinal), std::to_string(m_offset), std::to_string(m_size)});
}

void SBlockIdentity::Serial(io_dev_t& stream) const {
    try {
        if (m_size > std::numeric_limits<uint32_t>::max())
            throw exc::runtime_exc_t("Block size [%1] does not fit the 32-bit field of the block identity.",
                                     m_size);
        WriteValueTo(stream, m_ordinal);
        WriteValueTo(stream, m_offset);
        WriteValueTo(stream, static_cast<uint32_t>(m_size));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize block identity.", e);
    }
}

void SBlockIdentity::Unserialize(io_dev_t& stream) {
    try {
        m_ordinal = ReadValueFrom<uint64_t>(stream);
        m_offset = ReadValueFrom<uint64_t>(stream);
        m_size = ReadValueFrom<uint32_t>(stream);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to unserialize block identity.", e);
    }
}

fib_block_ptr CFibBlock::Allocate() {
    boost::shared_ptr<pool::CObjPool<CFibBlock>> pool = pool::CPoolsMngr::GetInstancePtr()->GetFibBlockPool();
    if (!pool) throw exc::runtime_exc_t("nullptr");
    // A block from the pool may still carry the data block of its previous use.
    return fib_block_ptr::Acquire(
        pool, [] { return std::make_unique<CFibBlock>(); },
        [](CFibBlock& block) { block.ReleaseDataBlock(); });
}

fib_block_ptr CFibBlock::Create(uint64_t offset, uint64_t ordinal, uint64_t size) {
    fib_block_ptr block = Allocate();
    block->m_identity = SBlockIdentity(ordinal, offset, size);
    return block;
}

fib_block_ptr CFibBlock::Create(uint64_t offset, uint64_t ordinal, const data_block_ptr& dataBlock) {
    const CDataBlock& data = *dataBlock;  // an empty pointer fails with "nullptr"
    fib_block_ptr block = Allocate();
    block->m_identity = SBlockIdentity(ordinal, offset, data.GetOriginalSize());
    block->m_dataBlock = dataBlock;
    return block;
}

fib_block_ptr CFibBlock::Create(uint64_t offset, uint64_t ordinal, const content_buf_ptr& content) {
    const CContentBuf& buffer = *content;
    return Create(offset, ordinal,
                  CDataBlock::Create(buffer.GetSize(), CDataBlock::kUncompressed, content, digest::digest_t(),
                                     crypto::key_set_id_ptr()));
}

fib_block_ptr CFibBlock::Clone(const CFibBlock& other) {
    fib_block_ptr block = Allocate();
    block->m_identity = other.m_identity;
    if (other.m_dataBlock) block->m_dataBlock = other.m_dataBlock->Clone(nullptr, nullptr);
    return block;
}

CDataBlock& CFibBlock::GetDataBlockRef() {
    if (!m_dataBlock) throw exc::runtime_exc_t("Sparse block does not have attached data-block.");
    return *m_dataBlock;
}

const CDataBlock& CFibBlock::GetDataBlockRef() const {
    if (!m_dataBlock) throw exc::runtime_exc_t("Sparse block does not have attached data-block.");
    return *m_dataBlock;
}

uint64_t CFibBlock::GetSerializedDataSize() const {
    return sizeof(uint32_t) + (m_dataBlock ? m_dataBlock->GetSerializedSize() : 0);
}

std::string CFibBlock::ToString() const {
    return "Block ID:[" + std::to_string(m_identity.GetOrdinal()) + "],offset:[" +
           std::to_string(m_identity.GetOffset()) + "],size:[" + std::to_string(m_identity.GetSize()) + "]," +
           (m_dataBlock ? "Data block" : "Sparse block");
}

void CFibBlock::Serial(io_dev_t& stream) const {
    m_identity.Serial(stream);
    WriteValueTo(stream, uint32_t{m_dataBlock ? 1u : 0u});
    if (m_dataBlock) m_dataBlock->Serial(stream);
}

fib_block_ptr CFibBlock::Unserialize(io_dev_t& stream) {
    try {
        fib_block_ptr block = Allocate();
        block->m_identity.Unserialize(stream);
        if (ReadValueFrom<uint32_t>(stream) != 0) block->m_dataBlock = CDataBlock::Unserialize(stream);
        return block;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to unserialize FIB block.", e);
    }
}

}  // namespace io::block
