// IDEA, the block cipher of the management protocol: 64-bit blocks, a
// 128-bit key, 8 rounds and the output transformation, used in ECB mode.
//
// Every 16-bit word of the key and of a block is read from two bytes low
// byte first and written back the same way, which is the order the
// protocol's peers use (the published test vectors read words high byte
// first).
//
// An Idea object holds both key schedules and never changes after it is
// made, so one object may be shared by any number of threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zendral {

class Idea {
public:
    using Key = std::array<uint8_t, 16>;
    static constexpr size_t kBlockSize = 8;

    explicit Idea(const Key& key);
    // The key of a password: its first 16 bytes, padded with zero bytes.
    static Idea fromText(std::string_view text);

    void encryptBlock(uint8_t* block) const;
    void decryptBlock(uint8_t* block) const;
    // Whole blocks only: the last (size mod 8) bytes are left as they are.
    void encrypt(uint8_t* data, size_t size) const;
    void decrypt(uint8_t* data, size_t size) const;

private:
    using Schedule = std::array<uint16_t, 52>;
    static void crypt(const Schedule& keys, uint8_t* block);

    Schedule encryptKeys_;
    Schedule decryptKeys_;
};

}  // namespace zendral
