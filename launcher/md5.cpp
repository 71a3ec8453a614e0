/*
 * Computes an MD5 digest incrementally. addData() keeps a partial 64-byte block in pending and
 * passes whole blocks to hashBlocks(), which runs four rounds of 16 steps over the four-word
 * state. result() adds the padding and the bit length through addData() itself, so the final block
 * or blocks take the same path. It then stores the 16-byte digest, and later calls return that
 * stored digest without hashing again.
 */
#include "md5.h"

#include <cstring>

namespace {

constexpr qsizetype blockSize = 64;

inline std::uint32_t rotateLeft(std::uint32_t value, int bits)
{
    // The shift counts used in this file range from 4 to 23, never 0 or 32, where the right shift
    // by 32 - bits would be undefined.
    return (value << bits) | (value >> (32 - bits));
}

inline std::uint32_t loadLittleEndian(const unsigned char *bytes)
{
    // Assembling the word byte by byte gives the same value on hosts of either byte order.
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16
        | std::uint32_t(bytes[3]) << 24;
}

// The round functions in forms with a short dependency chain. The second
// round's selection (b & d) | (c & ~d) is added in its two halves, which
// share no bit: the half without b, the value computed by the step before,
// is ready early. The message word and the constant are added apart from the
// chain through a.
inline std::uint32_t roundF(std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    // For each bit this picks c where b is 1 and d where b is 0: with b all ones the result is d ^
    // c ^ d = c.
    return d ^ (b & (c ^ d));
}

inline std::uint32_t roundH(std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    return b ^ c ^ d;
}

inline std::uint32_t roundI(std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    return c ^ (b | ~d);
}

} // namespace

// Each step overwrites its first register; the callers rotate the register order, so each of a, b,
// c and d changes once every four steps.
#define MD5_STEP_F(a, b, c, d, k, s, t) a = b + rotateLeft(a + roundF(b, c, d) + (t + m[k]), s)
// Where a bit of d is 1 the sum takes b's bit, and where it is 0 it takes c's bit; no carries
// arise, so the sum equals the OR.
#define MD5_STEP_G(a, b, c, d, k, s, t) a = b + rotateLeft(a + (~d & c) + (t + m[k]) + (d & b), s)
#define MD5_STEP_H(a, b, c, d, k, s, t) a = b + rotateLeft(a + roundH(b, c, d) + (t + m[k]), s)
#define MD5_STEP_I(a, b, c, d, k, s, t) a = b + rotateLeft(a + roundI(b, c, d) + (t + m[k]), s)

void Md5::hashBlocks(const unsigned char *data, qsizetype blockCount)
{
    // The state is kept in locals across all the blocks and written back once, after the last one.
    std::uint32_t a0 = state[0];
    std::uint32_t b0 = state[1];
    std::uint32_t c0 = state[2];
    std::uint32_t d0 = state[3];
    for (; blockCount > 0; --blockCount, data += blockSize) {
        std::uint32_t m[16];
        for (int i = 0; i < 16; ++i)
            m[i] = loadLittleEndian(data + 4 * i);
        std::uint32_t a = a0;
        std::uint32_t b = b0;
        std::uint32_t c = c0;
        std::uint32_t d = d0;

        // Round one reads message words 0 to 15 in order, round two reads (1 + 5i) mod 16, round
        // three (5 + 3i) mod 16, and round four 7i mod 16.
        MD5_STEP_F(a, b, c, d, 0, 7, 0xd76aa478);
        MD5_STEP_F(d, a, b, c, 1, 12, 0xe8c7b756);
        MD5_STEP_F(c, d, a, b, 2, 17, 0x242070db);
        MD5_STEP_F(b, c, d, a, 3, 22, 0xc1bdceee);
        MD5_STEP_F(a, b, c, d, 4, 7, 0xf57c0faf);
        MD5_STEP_F(d, a, b, c, 5, 12, 0x4787c62a);
        MD5_STEP_F(c, d, a, b, 6, 17, 0xa8304613);
        MD5_STEP_F(b, c, d, a, 7, 22, 0xfd469501);
        MD5_STEP_F(a, b, c, d, 8, 7, 0x698098d8);
        MD5_STEP_F(d, a, b, c, 9, 12, 0x8b44f7af);
        MD5_STEP_F(c, d, a, b, 10, 17, 0xffff5bb1);
        MD5_STEP_F(b, c, d, a, 11, 22, 0x895cd7be);
        MD5_STEP_F(a, b, c, d, 12, 7, 0x6b901122);
        MD5_STEP_F(d, a, b, c, 13, 12, 0xfd987193);
        MD5_STEP_F(c, d, a, b, 14, 17, 0xa679438e);
        MD5_STEP_F(b, c, d, a, 15, 22, 0x49b40821);

        MD5_STEP_G(a, b, c, d, 1, 5, 0xf61e2562);
        MD5_STEP_G(d, a, b, c, 6, 9, 0xc040b340);
        MD5_STEP_G(c, d, a, b, 11, 14, 0x265e5a51);
        MD5_STEP_G(b, c, d, a, 0, 20, 0xe9b6c7aa);
        MD5_STEP_G(a, b, c, d, 5, 5, 0xd62f105d);
        MD5_STEP_G(d, a, b, c, 10, 9, 0x02441453);
        MD5_STEP_G(c, d, a, b, 15, 14, 0xd8a1e681);
        MD5_STEP_G(b, c, d, a, 4, 20, 0xe7d3fbc8);
        MD5_STEP_G(a, b, c, d, 9, 5, 0x21e1cde6);
        MD5_STEP_G(d, a, b, c, 14, 9, 0xc33707d6);
        MD5_STEP_G(c, d, a, b, 3, 14, 0xf4d50d87);
        MD5_STEP_G(b, c, d, a, 8, 20, 0x455a14ed);
        MD5_STEP_G(a, b, c, d, 13, 5, 0xa9e3e905);
        MD5_STEP_G(d, a, b, c, 2, 9, 0xfcefa3f8);
        MD5_STEP_G(c, d, a, b, 7, 14, 0x676f02d9);
        MD5_STEP_G(b, c, d, a, 12, 20, 0x8d2a4c8a);

        MD5_STEP_H(a, b, c, d, 5, 4, 0xfffa3942);
        MD5_STEP_H(d, a, b, c, 8, 11, 0x8771f681);
        MD5_STEP_H(c, d, a, b, 11, 16, 0x6d9d6122);
        MD5_STEP_H(b, c, d, a, 14, 23, 0xfde5380c);
        MD5_STEP_H(a, b, c, d, 1, 4, 0xa4beea44);
        MD5_STEP_H(d, a, b, c, 4, 11, 0x4bdecfa9);
        MD5_STEP_H(c, d, a, b, 7, 16, 0xf6bb4b60);
        MD5_STEP_H(b, c, d, a, 10, 23, 0xbebfbc70);
        MD5_STEP_H(a, b, c, d, 13, 4, 0x289b7ec6);
        MD5_STEP_H(d, a, b, c, 0, 11, 0xeaa127fa);
        MD5_STEP_H(c, d, a, b, 3, 16, 0xd4ef3085);
        MD5_STEP_H(b, c, d, a, 6, 23, 0x04881d05);
        MD5_STEP_H(a, b, c, d, 9, 4, 0xd9d4d039);
        MD5_STEP_H(d, a, b, c, 12, 11, 0xe6db99e5);
        MD5_STEP_H(c, d, a, b, 15, 16, 0x1fa27cf8);
        MD5_STEP_H(b, c, d, a, 2, 23, 0xc4ac5665);

        MD5_STEP_I(a, b, c, d, 0, 6, 0xf4292244);
        MD5_STEP_I(d, a, b, c, 7, 10, 0x432aff97);
        MD5_STEP_I(c, d, a, b, 14, 15, 0xab9423a7);
        MD5_STEP_I(b, c, d, a, 5, 21, 0xfc93a039);
        MD5_STEP_I(a, b, c, d, 12, 6, 0x655b59c3);
        MD5_STEP_I(d, a, b, c, 3, 10, 0x8f0ccc92);
        MD5_STEP_I(c, d, a, b, 10, 15, 0xffeff47d);
        MD5_STEP_I(b, c, d, a, 1, 21, 0x85845dd1);
        MD5_STEP_I(a, b, c, d, 8, 6, 0x6fa87e4f);
        MD5_STEP_I(d, a, b, c, 15, 10, 0xfe2ce6e0);
        MD5_STEP_I(c, d, a, b, 6, 15, 0xa3014314);
        MD5_STEP_I(b, c, d, a, 13, 21, 0x4e0811a1);
        MD5_STEP_I(a, b, c, d, 4, 6, 0xf7537e82);
        MD5_STEP_I(d, a, b, c, 11, 10, 0xbd3af235);
        MD5_STEP_I(c, d, a, b, 2, 15, 0x2ad7d2bb);
        MD5_STEP_I(b, c, d, a, 9, 21, 0xeb86d391);

        // The block's result is added to the state from before the block.
        a0 += a;
        b0 += b;
        c0 += c;
        d0 += d;
    }
    state = {a0, b0, c0, d0};
}

#undef MD5_STEP_F
#undef MD5_STEP_G
#undef MD5_STEP_H
#undef MD5_STEP_I

void Md5::addData(QByteArrayView data)
{
    // Returning early on empty input leaves totalSize unchanged and avoids a memcpy from a null
    // pointer.
    if (data.isEmpty())
        return;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    qsizetype size = data.size();
    // Kept in bytes; the multiplication by 8 in result() wraps modulo 2^64, as the length field of
    // the format does.
    totalSize += std::uint64_t(size);
    if (pendingSize > 0) {
        // Fills the pending block first: with 60 bytes pending and 10 new ones, 4 complete the
        // block and it is hashed, the remaining 6 make no whole block, and they are copied to
        // pending.
        const qsizetype taken = qMin(size, blockSize - pendingSize);
        std::memcpy(pending.data() + pendingSize, bytes, size_t(taken));
        pendingSize += taken;
        bytes += taken;
        size -= taken;
        if (pendingSize < blockSize)
            return;
        hashBlocks(pending.data(), 1);
        pendingSize = 0;
    }
    const qsizetype wholeBlocks = size / blockSize;
    // A block count of zero leaves the state as it was, because the loop body never runs.
    hashBlocks(bytes, wholeBlocks);
    bytes += wholeBlocks * blockSize;
    size -= wholeBlocks * blockSize;
    if (size > 0)
        std::memcpy(pending.data(), bytes, size_t(size));
    // After every call, pendingSize is below 64.
    pendingSize = size;
}

QByteArray Md5::result()
{
    if (!digest.isEmpty())
        return digest;
    // A one bit, zeros up to 8 bytes short of a block's end, then the
    // length in bits, least significant byte first.
    const std::uint64_t bitLength = totalSize * 8;
    // 72 bytes is enough for the largest case: 64 bytes of padding plus the 8-byte length.
    unsigned char padding[blockSize + 8] = {0x80};
    // With 10 bytes pending, 46 padding bytes and the 8-byte length fill one block (10 + 46 + 8 =
    // 64). With 60 bytes pending, 60 padding bytes are needed, spilling into a second block (60 +
    // 60 + 8 = 128). With 55 bytes pending, the padding is the single 0x80 byte.
    const qsizetype paddingSize = (pendingSize < blockSize - 8 ? blockSize - 8 : 2 * blockSize - 8) - pendingSize;
    for (int i = 0; i < 8; ++i)
        padding[paddingSize + i] = static_cast<unsigned char>(bitLength >> (8 * i));
    // The padded input ends exactly on a block boundary, so addData() hashes everything and leaves
    // nothing pending.
    addData(QByteArrayView(reinterpret_cast<const char *>(padding), paddingSize + 8));

    digest.resize(16);
    // The digest is the four state words, each written least significant byte first.
    for (int word = 0; word < 4; ++word) {
        for (int i = 0; i < 4; ++i)
            digest[4 * word + i] = static_cast<char>(state[size_t(word)] >> (8 * i));
    }
    return digest;
}

QString Md5::hexResult()
{
    // toHex() gives 32 lowercase hex digits for the 16 bytes.
    return QString::fromLatin1(result().toHex());
}
