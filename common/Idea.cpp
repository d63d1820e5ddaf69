#include "common/Idea.h"

namespace zendral {

namespace {

// Multiplication modulo 65537, with 0 standing for 65536.
inline uint16_t mul(uint16_t a, uint16_t b) {
    if (a == 0) return uint16_t(1 - b);
    if (b == 0) return uint16_t(1 - a);
    uint32_t p = uint32_t(a) * b;
    uint16_t low = uint16_t(p), high = uint16_t(p >> 16);
    return uint16_t(low - high + (low < high ? 1 : 0));
}

// Multiplicative inverse modulo 65537 (0 and 1 are their own inverses).
uint16_t mulInverse(uint16_t x) {
    if (x <= 1) return x;
    // x^(65537-2) by repeated squaring, in the same 0-means-65536 form.
    uint16_t result = 1, base = x;
    for (uint32_t e = 65535; e > 0; e >>= 1) {
        if (e & 1) result = mul(result, base);
        base = mul(base, base);
    }
    return result;
}

inline uint16_t addInverse(uint16_t x) { return uint16_t(0 - x); }

inline uint16_t loadWord(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

inline void storeWord(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

}  // namespace

Idea::Idea(const Key& key) {
    // 52 subkeys: eight words at a time, rotating the 128-bit key left by
    // 25 bits between the groups.
    std::array<uint16_t, 8> k;
    for (int w = 0; w < 8; ++w) k[w] = loadWord(key.data() + 2 * w);
    for (size_t n = 0; n < encryptKeys_.size();) {
        for (int w = 0; w < 8 && n < encryptKeys_.size(); ++w) encryptKeys_[n++] = k[w];
        std::array<uint16_t, 8> rotated;
        for (int w = 0; w < 8; ++w) rotated[w] = uint16_t(k[(w + 1) % 8] << 9 | k[(w + 2) % 8] >> 7);
        k = rotated;
    }

    // Decryption runs the rounds backwards with inverted subkeys; the two
    // middle additive keys trade places in all but the outer rounds.
    const Schedule& z = encryptKeys_;
    for (int round = 0; round <= 8; ++round) {
        int from = 6 * (8 - round);  // first key of the matching encryption step
        int to = 6 * round;
        bool outer = round == 0 || round == 8;
        decryptKeys_[to] = mulInverse(z[from]);
        decryptKeys_[to + 1] = addInverse(z[from + (outer ? 1 : 2)]);
        decryptKeys_[to + 2] = addInverse(z[from + (outer ? 2 : 1)]);
        decryptKeys_[to + 3] = mulInverse(z[from + 3]);
        if (round < 8) {
            decryptKeys_[to + 4] = z[from - 2];
            decryptKeys_[to + 5] = z[from - 1];
        }
    }
}

Idea Idea::fromText(std::string_view text) {
    Key key{};
    for (size_t n = 0; n < key.size() && n < text.size(); ++n) key[n] = uint8_t(text[n]);
    return Idea(key);
}

void Idea::crypt(const Schedule& z, uint8_t* block) {
    uint16_t x1 = loadWord(block), x2 = loadWord(block + 2), x3 = loadWord(block + 4), x4 = loadWord(block + 6);
    const uint16_t* k = z.data();
    for (int round = 0; round < 8; ++round, k += 6) {
        x1 = mul(x1, k[0]);
        x2 = uint16_t(x2 + k[1]);
        x3 = uint16_t(x3 + k[2]);
        x4 = mul(x4, k[3]);
        uint16_t t0 = mul(uint16_t(x1 ^ x3), k[4]);
        uint16_t t1 = mul(uint16_t((x2 ^ x4) + t0), k[5]);
        t0 = uint16_t(t0 + t1);
        x1 ^= t1;
        x4 ^= t0;
        uint16_t middle = uint16_t(x2 ^ t0);
        x2 = uint16_t(x3 ^ t1);
        x3 = middle;
    }
    storeWord(block, mul(x1, k[0]));
    storeWord(block + 2, uint16_t(x3 + k[1]));
    storeWord(block + 4, uint16_t(x2 + k[2]));
    storeWord(block + 6, mul(x4, k[3]));
}

void Idea::encryptBlock(uint8_t* block) const { crypt(encryptKeys_, block); }
void Idea::decryptBlock(uint8_t* block) const { crypt(decryptKeys_, block); }

void Idea::encrypt(uint8_t* data, size_t size) const {
    for (size_t n = 0; n + kBlockSize <= size; n += kBlockSize) encryptBlock(data + n);
}

void Idea::decrypt(uint8_t* data, size_t size) const {
    for (size_t n = 0; n + kBlockSize <= size; n += kBlockSize) decryptBlock(data + n);
}

}  // namespace zendral
