#include "fec/korvel_reed_solomon.h"

#include <array>
#include <utility>

namespace rudodivo {
namespace {

constexpr unsigned fieldPolynomial = 0x11D;
constexpr int fieldOrder = 255;
constexpr int maxBlocks = 256;

struct FieldTables {
    // 512 entries so that the sum of two logarithms indexes it directly.
    std::array<uint8_t, 512> exp{};
    std::array<uint8_t, 256> log{};
};

constexpr FieldTables buildTables()
{
    FieldTables tables;
    unsigned x = 1;
    for (int i = 0; i < fieldOrder; ++i) {
        tables.exp[static_cast<size_t>(i)] = static_cast<uint8_t>(x);
        tables.log[x] = static_cast<uint8_t>(i);
        const bool carry = x >= 128;
        x <<= 1;
        if (carry)
            x ^= fieldPolynomial;
    }
    for (size_t i = fieldOrder; i < tables.exp.size(); ++i)
        tables.exp[i] = tables.exp[i - fieldOrder];
    return tables;
}

// Computed at compile time: no start-up work and nothing to race on.
constexpr FieldTables fieldTables = buildTables();

static_assert(fieldTables.exp[0] == 1 && fieldTables.exp[8] == 0x1D && fieldTables.exp[255] == 1 &&
              fieldTables.exp[511] == 2);

// Every product c × b as a row per c (64 KiB): scaling a block by c is then
// one lookup per byte in a 256-byte row, without the zero test and the two
// logarithm lookups of the log/exp form. A (k 8, m 3) code reads 24 rows.
using ProductRows = std::array<std::array<uint8_t, 256>, 256>;

constexpr ProductRows buildProducts()
{
    ProductRows rows{};
    for (size_t c = 1; c < 256; ++c) {
        for (size_t b = 1; b < 256; ++b)
            rows[c][b] = fieldTables.exp[static_cast<size_t>(fieldTables.log[c]) + fieldTables.log[b]];
    }
    return rows;
}

constexpr ProductRows fieldProducts = buildProducts();

static_assert(fieldProducts[2][0x80] == 0x1D && fieldProducts[0x1D][1] == 0x1D && fieldProducts[7][0] == 0);

// dst ^= coefficient × src, byte by byte.
void addScaled(uint8_t* dst, const uint8_t* src, size_t count, uint8_t coefficient)
{
    if (coefficient == 0)
        return;
    if (coefficient == 1) {
        for (size_t t = 0; t < count; ++t)
            dst[t] ^= src[t];
        return;
    }
    const std::array<uint8_t, 256>& row = fieldProducts[coefficient];
    for (size_t t = 0; t < count; ++t)
        dst[t] ^= row[src[t]];
}

}  // namespace

uint8_t KorvelReedSolomon::mul(uint8_t a, uint8_t b)
{
    if (a == 0 || b == 0)
        return 0;
    return fieldTables.exp[static_cast<size_t>(fieldTables.log[a]) + fieldTables.log[b]];
}

uint8_t KorvelReedSolomon::inverse(uint8_t a)
{
    return fieldTables.exp[static_cast<size_t>(fieldOrder - fieldTables.log[a])];
}

std::optional<KorvelReedSolomon> KorvelReedSolomon::make(int k, int m)
{
    if (k < 1 || m < 1 || k + m > maxBlocks)
        return std::nullopt;
    Matrix parity(static_cast<size_t>(m), std::vector<uint8_t>(static_cast<size_t>(k)));
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < k; ++j) {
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
    for (size_t i = 0; i < parity.size(); ++i) {
        reserveWithHeadroom(parity[i], blockBytes);
        parity[i].assign(blockBytes, 0);
        for (size_t j = 0; j < source.size(); ++j) {
            addScaled(parity[i].data(), source[j].data(), blockBytes, parity_[i][j]);
        }
    }
    return true;
}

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
            addScaled(out[i].data(), received[r].block.data(), blockBytes, (*inverted)[i][r]);
        }
    }
    return out;
}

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
        while (pivot < n && a[pivot][c] == 0)
            ++pivot;
        if (pivot == n)
            return std::nullopt;
        if (pivot != c) {
            std::swap(a[pivot], a[c]);
            std::swap(companion[pivot], companion[c]);
        }
        const uint8_t f = inverse(a[c][c]);
        for (size_t j = 0; j < n; ++j) {
            a[c][j] = mul(a[c][j], f);
            companion[c][j] = mul(companion[c][j], f);
        }
        for (size_t r2 = 0; r2 < n; ++r2) {
            const uint8_t g = a[r2][c];
            if (r2 == c || g == 0)
                continue;
            addScaled(a[r2].data(), a[c].data(), n, g);
            addScaled(companion[r2].data(), companion[c].data(), n, g);
        }
    }
    return companion;
}

}  // namespace rudodivo
