/*
 * Implements a Reed-Solomon erasure code over GF(256) whose data blocks are sent as they are and
 * whose parity rows form a Cauchy matrix. Encoding, whole or one block at a time, XORs scaled data
 * blocks into the parity. Reconstruction builds the matrix that produced the k blocks at hand,
 * inverts it and applies the inverse to them. Addition and subtraction are both XOR in this field,
 * so galois::multiplyAdd serves both directions.
 */
#include "fec/korvel_reed_solomon.h"

#include <algorithm>
#include <utility>

#include "fec/galois_field_tables.h"
#include "fec/galois_multiply_add.h"

namespace rudodivo {
namespace {

constexpr int maxBlocks = 256;

}  // namespace

// Multiplies by adding logarithms. Zero has no logarithm and is handled first. For 2 and 0x80 the
// logarithms are 1 and 7, and exp[8] is 0x1D. The largest sum, 254 + 254, still fits the 512-entry
// table.
uint8_t KorvelReedSolomon::mul(uint8_t a, uint8_t b)
{
    if (a == 0 || b == 0)
        return 0;
    return galois::fieldTables.exp[static_cast<size_t>(galois::fieldTables.log[a]) + galois::fieldTables.log[b]];
}

// The argument must not be zero: log[0] is merely the table's default 0, so the result would be 1,
// which is no inverse. Both callers ensure this.
uint8_t KorvelReedSolomon::inverse(uint8_t a)
{
    return galois::fieldTables.exp[static_cast<size_t>(galois::fieldOrder - galois::fieldTables.log[a])];
}

KorvelReedSolomon::KorvelReedSolomon(int k, int m, Matrix parity)
    : k_(k), m_(m), parity_(std::move(parity)), columns_(static_cast<size_t>(k) * static_cast<size_t>(m))
{
    // A transposed copy of the parity matrix, so that addToParity() reads one data block's
    // coefficients from adjacent bytes. With m = 3, data block 2 in parity row 1 is at 2 * 3 + 1 =
    // 7.
    for (size_t i = 0; i < parity_.size(); ++i) {
        for (size_t j = 0; j < parity_[i].size(); ++j)
            columns_[j * parity_.size() + i] = parity_[i][j];
    }
}

std::optional<KorvelReedSolomon> KorvelReedSolomon::make(int k, int m)
{
    // At most 256 blocks, since each needs its own byte value as x or y below.
    if (k < 1 || m < 1 || k + m > maxBlocks)
        return std::nullopt;
    Matrix parity(static_cast<size_t>(m), std::vector<uint8_t>(static_cast<size_t>(k)));
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < k; ++j) {
            // x runs from k to k + m - 1 and y from 0 to k - 1, so they never meet and x ^ y is
            // never zero. Distinct values also make every square submatrix invertible, which is
            // why any k different blocks are enough to rebuild the data.
            const auto x = static_cast<uint8_t>(k + i);
            const auto y = static_cast<uint8_t>(j);
            parity[static_cast<size_t>(i)][static_cast<size_t>(j)] = inverse(static_cast<uint8_t>(x ^ y));
        }
    }
    return KorvelReedSolomon(k, m, std::move(parity));
}

std::optional<std::vector<KorvelReedSolomon::Block>> KorvelReedSolomon::encode(const std::vector<Block>& source,
                                                                               size_t blockBytes) const
{
    std::vector<Block> out;
    if (!encodeInto(source, blockBytes, out))
        return std::nullopt;
    return out;
}

bool KorvelReedSolomon::encodeInto(const std::vector<Block>& source, size_t blockBytes,
                                   std::vector<Block>& parity) const
{
    if (source.size() != static_cast<size_t>(k_))
        return false;
    for (const Block& block : source) {
        if (block.size() != blockBytes)
            return false;
    }
    parity.resize(static_cast<size_t>(m_));
    // The blocks must start as zeros because addToParity() XORs into them; both size checks come
    // first, so a refused call leaves parity as it was.
    for (Block& block : parity) {
        reserveWithHeadroom(block, blockBytes);
        block.assign(blockBytes, 0);
    }
    for (size_t j = 0; j < source.size(); ++j)
        addToParity(j, source[j], parity);
    return true;
}

// Adds one data block's share to all m parity blocks. The order of blocks does not matter, but
// each must be added once: a second time would cancel the first.
void KorvelReedSolomon::addToParity(size_t dataIndex, std::span<const uint8_t> block, std::vector<Block>& parity) const
{
    if (dataIndex >= static_cast<size_t>(k_))
        return;
    parity.resize(static_cast<size_t>(m_));
    const uint8_t* column = columns_.data() + dataIndex * static_cast<size_t>(m_);
    for (size_t i = 0; i < parity.size(); ++i) {
        Block& out = parity[i];
        // A shorter block counts as padded with zeros, which contribute nothing. After 100 bytes
        // and then 120, the parity has grown by 20 zero bytes before the longer block is added.
        if (out.size() < block.size()) {
            reserveWithHeadroom(out, block.size());
            out.resize(block.size(), 0);
        }
        galois::multiplyAdd(out.data(), block.data(), block.size(), column[i]);
    }
}

// Uses the first k entries and ignores the rest. Blocks must already be padded to blockBytes, and
// the result holds all k data blocks at that padded length, in index order.
std::optional<std::vector<KorvelReedSolomon::Block>>
KorvelReedSolomon::reconstruct(const std::vector<Received>& received, size_t blockBytes) const
{
    const auto k = static_cast<size_t>(k_);
    if (received.size() < k)
        return std::nullopt;
    Matrix decoding(k, std::vector<uint8_t>(k, 0));
    for (size_t r = 0; r < k; ++r) {
        const Received& entry = received[r];
        if (entry.block.size() != blockBytes || entry.index < 0 || entry.index >= k_ + m_)
            return std::nullopt;
        // A data block contributes an identity row, a parity block its encoding row. The same
        // index twice gives two equal rows, which invert() reports as singular.
        if (entry.index < k_) {
            decoding[r][static_cast<size_t>(entry.index)] = 1;
        } else {
            decoding[r] = parity_[static_cast<size_t>(entry.index - k_)];
        }
    }
    std::optional<Matrix> inverted = invert(std::move(decoding), k_);
    if (!inverted)
        return std::nullopt;
    std::vector<Block> out(k, Block(blockBytes, 0));
    for (size_t i = 0; i < k; ++i) {
        for (size_t r = 0; r < k; ++r) {
            galois::multiplyAdd(out[i].data(), received[r].block.data(), blockBytes, (*inverted)[i][r]);
        }
    }
    return out;
}

// Gauss-Jordan elimination: the row operations that turn a into the identity turn companion from
// the identity into the inverse.
std::optional<KorvelReedSolomon::Matrix> KorvelReedSolomon::invert(Matrix a, int size)
{
    if (size < 0 || a.size() != static_cast<size_t>(size))
        return std::nullopt;
    const auto n = static_cast<size_t>(size);
    for (const auto& row : a) {
        if (row.size() != n)
            return std::nullopt;
    }
    Matrix companion(n, std::vector<uint8_t>(n, 0));
    for (size_t i = 0; i < n; ++i)
        companion[i][i] = 1;
    for (size_t c = 0; c < n; ++c) {
        size_t pivot = c;
        // Rows above c already hold earlier pivots, so the search starts at c; finding no nonzero
        // entry means the matrix has no inverse.
        while (pivot < n && a[pivot][c] == 0)
            ++pivot;
        if (pivot == n)
            return std::nullopt;
        if (pivot != c) {
            std::swap(a[pivot], a[c]);
            std::swap(companion[pivot], companion[c]);
        }
        // Taken before the loop, which overwrites a[c][c] with 1.
        const uint8_t f = inverse(a[c][c]);
        for (size_t j = 0; j < n; ++j) {
            a[c][j] = mul(a[c][j], f);
            companion[c][j] = mul(companion[c][j], f);
        }
        for (size_t r2 = 0; r2 < n; ++r2) {
            const uint8_t g = a[r2][c];
            // The pivot row must be skipped, since XORing it with itself would erase it.
            if (r2 == c || g == 0)
                continue;
            galois::multiplyAdd(a[r2].data(), a[c].data(), n, g);
            galois::multiplyAdd(companion[r2].data(), companion[c].data(), n, g);
        }
    }
    return companion;
}

}  // namespace rudodivo
