#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace rudodivo {

// Systematic erasure code over GF(256) (polynomial 0x11D, generator 2) with a
// Cauchy parity matrix: from k equal-length data blocks it computes m parity
// blocks, and from any k of the k + m blocks with known positions it rebuilds
// the data. Immutable after creation; safe to share between threads.
class KorvelReedSolomon {
public:
    using Block = std::vector<uint8_t>;
    // Gives `block` room for `bytes` with half as much again to spare, so
    // that blocks reused for payloads of varying size (variable-rate audio)
    // soon stop reallocating.
    static void reserveWithHeadroom(Block& block, size_t bytes)
    {
        if (block.capacity() < bytes)
            block.reserve(bytes + bytes / 2);
    }
    using Matrix = std::vector<std::vector<uint8_t>>;

    // One block handed to reconstruct: index 0..k-1 for data block i,
    // k + i for parity block i.
    struct Received {
        int index = 0;
        Block block;
        bool operator==(const Received&) const = default;
    };

    // No code unless k >= 1, m >= 1 and k + m <= 256.
    static std::optional<KorvelReedSolomon> make(int k, int m);

    // m parity blocks; none unless `source` holds exactly k blocks of
    // blockBytes bytes each.
    std::optional<std::vector<Block>> encode(const std::vector<Block>& source, size_t blockBytes) const;
    // The same into `parity` (m blocks), reusing its storage (with headroom); false, leaving
    // it unspecified, where encode() gives none.
    bool encodeInto(const std::vector<Block>& source, size_t blockBytes, std::vector<Block>& parity) const;
    // Adds data block `dataIndex`'s share to the m blocks of `parity`, the
    // parity so far of the blocks before it: a block shorter than the others
    // counts as padded with zeros, and a parity block shorter than `block`
    // grows with zeros first. Adding the k blocks of a group one by one to
    // m empty blocks gives what encodeInto gives for the group padded to its
    // longest block, without holding the group. `parity` is made m blocks
    // long; a dataIndex of k or more adds nothing.
    void addToParity(size_t dataIndex, std::span<const uint8_t> block, std::vector<Block>& parity) const;

    // The k data blocks in index order, from the first k entries of
    // `received` (earlier entries win). None with fewer than k entries, a
    // block of the wrong length, an index outside 0..k+m-1, or a repeated
    // index.
    std::optional<std::vector<Block>> reconstruct(const std::vector<Received>& received, size_t blockBytes) const;

    static uint8_t mul(uint8_t a, uint8_t b);
    // For 0 (never a valid argument) it yields 1.
    static uint8_t inverse(uint8_t a);
    // Gauss-Jordan inversion of a size × size matrix; none when singular.
    static std::optional<Matrix> invert(Matrix matrix, int size);

    int k() const { return k_; }
    int m() const { return m_; }
    const Matrix& parity() const { return parity_; }

    bool operator==(const KorvelReedSolomon&) const = default;

private:
    KorvelReedSolomon(int k, int m, Matrix parity);

    int k_;
    int m_;
    Matrix parity_;
    // The same coefficients column by column (data block j's m coefficients
    // from j × m on) in one allocation: what addToParity reads for a block.
    std::vector<uint8_t> columns_;
};

}  // namespace rudodivo
