// HKEY_LOCAL_MACHINE, kept in one text file in the format of a Windows
// Registry Editor 5.00 export (.reg). Key paths are given relative to
// HKEY_LOCAL_MACHINE ("SOFTWARE\\Zendral\\AddrLock"); a leading
// "HKEY_LOCAL_MACHINE\\" or "HKLM\\" is accepted too. Keys and value names
// are case-insensitive; their letter case as first written is kept.
//
// Readers take a shared flock, writers an exclusive one, and a write
// replaces the file atomically (temporary file in the same folder, then
// rename), so a reader never sees half a file. The lock is held on a
// companion file "<path>.lock", which the rename does not replace.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendral::platform {

enum class RegType : uint32_t {
    None = 0,
    String = 1,        // REG_SZ: "text"
    ExpandString = 2,  // REG_EXPAND_SZ: hex(2):
    Binary = 3,        // REG_BINARY: hex:
    Dword = 4,         // REG_DWORD: dword:
    MultiString = 7,   // REG_MULTI_SZ: hex(7):
    Qword = 11,        // REG_QWORD: hex(b):
};

struct RegValue {
    RegType type = RegType::None;
    std::string text;                  // String, ExpandString (UTF-8)
    std::vector<std::string> strings;  // MultiString
    std::vector<uint8_t> bytes;        // Binary
    uint64_t number = 0;               // Dword, Qword

    static RegValue ofString(std::string s);
    static RegValue ofDword(uint32_t n);
    static RegValue ofBinary(std::vector<uint8_t> b);
    static RegValue ofMultiString(std::vector<std::string> list);
    static RegValue ofExpandString(std::string s);
    static RegValue ofQword(uint64_t n);

    // The bytes Windows keeps for this value (strings as NUL-terminated
    // UTF-16LE, numbers little-endian), and the way back; nullopt when the
    // bytes do not fit the type (a DWORD that is not 4 bytes, odd UTF-16).
    // Types other than the ones above keep their bytes in `bytes`.
    std::vector<uint8_t> data() const;
    static std::optional<RegValue> fromData(RegType type, std::vector<uint8_t> data);

    bool operator==(const RegValue&) const = default;
};

// The whole tree in memory: what one file holds.
class RegistryTree {
public:
    struct Key {
        std::string path;  // as first written, relative to HKLM
        std::vector<std::pair<std::string, RegValue>> values;  // in file order; "" is the default value
    };

    // Parses the text of a .reg file; false (and the line number in
    // errorLine) when it is not one.
    bool parse(std::string_view text, int* errorLine = nullptr);
    // Applies the text of a .reg file to this tree, deletions included;
    // the tree is left as it was when the text is not a .reg file.
    bool merge(std::string_view text, int* errorLine = nullptr);
    std::string serialize() const;
    std::string serialize(std::string_view under) const;  // that key and its subkeys only

    Key* findKey(std::string_view path);
    const Key* findKey(std::string_view path) const;
    Key& createKey(std::string_view path);  // creates the missing parents too
    bool deleteKey(std::string_view path);  // with its subkeys; false when absent (or HKLM itself)
    std::vector<std::string> subKeys(std::string_view path) const;  // immediate children, names only

    const RegValue* getValue(std::string_view path, std::string_view name) const;
    void setValue(std::string_view path, std::string_view name, RegValue value);
    bool deleteValue(std::string_view path, std::string_view name);

private:
    // By lower-cased path; "" is HKEY_LOCAL_MACHINE itself, which always
    // exists and is written only when it holds values.
    std::map<std::string, Key> keys_{{std::string(), Key{}}};
};

class Registry {
public:
    explicit Registry(std::string filePath);
    // The registry of this host: ZENDRAL_REGISTRY, or /var/lib/zendral/registry.reg.
    static Registry system();
    static std::string defaultPath();

    const std::string& path() const { return path_; }

    // Reads, each under a shared lock. A missing file is an empty registry.
    bool keyExists(std::string_view key) const;
    std::optional<RegValue> getValue(std::string_view key, std::string_view name) const;
    std::optional<std::string> getString(std::string_view key, std::string_view name) const;
    std::optional<uint32_t> getDword(std::string_view key, std::string_view name) const;
    std::optional<std::vector<uint8_t>> getBinary(std::string_view key, std::string_view name) const;
    std::vector<std::string> subKeys(std::string_view key) const;
    std::vector<std::pair<std::string, RegValue>> values(std::string_view key) const;
    RegistryTree snapshot() const;

    // Writes, each under an exclusive lock and replacing the file atomically.
    // They return false when the file cannot be read, parsed or written,
    // when the result would not read back as written (a name with a line
    // break), or (for the deletes) when the key or value does not exist.
    bool createKey(std::string_view key);
    bool setValue(std::string_view key, std::string_view name, RegValue value);
    bool setString(std::string_view key, std::string_view name, std::string value);
    bool setDword(std::string_view key, std::string_view name, uint32_t value);
    bool setBinary(std::string_view key, std::string_view name, std::vector<uint8_t> value);
    bool deleteValue(std::string_view key, std::string_view name);
    bool deleteKey(std::string_view key);

    // Several changes in one locked read-modify-write; the change returns
    // false to leave the file as it was.
    bool update(const std::function<bool(RegistryTree&)>& change);

private:
    std::string path_;
};

}  // namespace zendral::platform
