// HKEY_LOCAL_MACHINE in one file laid out like a Registry Editor 5.00
// export. Where regedit writes UTF-16LE, our file is UTF-8 text without a
// byte order mark and with LF line ends, so it reads and diffs as plain
// text; a UTF-8 byte order mark and CRLF line ends are accepted on input.
#include "platform/Registry.h"

#include "common/AtomicFile.h"
#include "common/CodePage.h"
#include "common/FileSystem.h"
#include "common/Text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace zendral::platform {

namespace {

using Key = RegistryTree::Key;

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kRoot = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// regedit breaks a hex line once it reaches this column, so no line
// (with its trailing backslash) is wider than 80 characters.
constexpr size_t kHexFoldColumn = 77;

void appendUnit(std::vector<uint8_t>& out, uint32_t unit) {
    out.push_back(uint8_t(unit & 0xFF));
    out.push_back(uint8_t(unit >> 8));
}

// Appends text as UTF-16LE with its terminating NUL.
void appendUtf16(std::vector<uint8_t>& out, std::string_view text) {
    std::string units = utf8ToUtf16le(text);
    out.insert(out.end(), units.begin(), units.end());
    appendUnit(out, 0);
}

// ---- Names and paths ----

char32_t lowerCase(char32_t c) {
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;  // Ѐ..Џ
    return c;
}

// The form under which names compare: ASCII, Latin-1 and Cyrillic letters
// lower-cased; everything else, malformed bytes included, kept as it is.
std::string fold(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) {
        size_t start = pos;
        char32_t cp = nextCodePoint(s, pos);
        char32_t lower = lowerCase(cp);
        if (lower == cp)
            out.append(s.substr(start, pos - start));
        else
            appendUtf8(out, lower);
    }
    return out;
}

// True when path starts with the root key name as a whole first component.
bool startsWithRoot(std::string_view path, std::string_view root) {
    return istartsWith(path, root) && (path.size() == root.size() || path[root.size()] == '\\');
}

// A path relative to HKLM with single backslashes and none at either end.
std::string normalize(std::string_view path) {
    for (std::string_view root : {kRoot, std::string_view("HKLM")}) {
        if (startsWithRoot(path, root)) {
            path.remove_prefix(root.size());
            break;
        }
    }
    std::string out;
    for (char c : path) {
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out += c;
    }
    if (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

std::string idOf(std::string_view path) { return fold(normalize(path)); }

using Values = std::vector<std::pair<std::string, RegValue>>;

Values::iterator findValue(Values& values, std::string_view name) {
    std::string id = fold(name);
    return std::find_if(values.begin(), values.end(), [&](const auto& v) { return fold(v.first) == id; });
}

void putValue(Key& key, std::string_view name, RegValue value) {
    auto it = findValue(key.values, name);
    if (it != key.values.end())
        it->second = std::move(value);
    else
        key.values.emplace_back(std::string(name), std::move(value));
}

bool eraseValue(Key& key, std::string_view name) {
    auto it = findValue(key.values, name);
    if (it == key.values.end()) return false;
    key.values.erase(it);
    return true;
}

// ---- Reading .reg text ----

std::optional<uint64_t> parseHex(std::string_view digits, size_t maxDigits) {
    if (digits.empty() || digits.size() > maxDigits) return std::nullopt;
    uint64_t n = 0;
    for (char c : digits) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                            : -1;
        if (d < 0) return std::nullopt;
        n = n * 16 + uint64_t(d);
    }
    return n;
}

// "01,ff,..." (a trailing comma allowed) into bytes.
std::optional<std::vector<uint8_t>> parseHexList(std::string_view s) {
    std::vector<uint8_t> bytes;
    const std::string trimmed = trim(s);
    s = trimmed;
    size_t start = 0;
    while (start < s.size()) {
        size_t comma = s.find(',', start);
        auto byte = parseHex(trim(s.substr(start, comma - start)), 2);
        if (!byte) return std::nullopt;
        bytes.push_back(uint8_t(*byte));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return bytes;
}

// A quoted string starting at s[pos]; "\\" and "\"" are escapes, any other
// backslash stands for itself.
std::optional<std::string> readQuoted(std::string_view s, size_t& pos) {
    std::string out;
    for (++pos; pos < s.size(); ++pos) {
        char c = s[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c == '\\' && pos + 1 < s.size() && (s[pos + 1] == '\\' || s[pos + 1] == '"')) c = s[++pos];
        out += c;
    }
    return std::nullopt;
}

// The data after '=': "text", dword:n, hex:.. or hex(t):..
std::optional<RegValue> parseData(std::string_view data) {
    if (data.starts_with('"')) {
        size_t pos = 0;
        auto text = readQuoted(data, pos);
        if (!text || pos != data.size()) return std::nullopt;
        return RegValue::ofString(std::move(*text));
    }
    if (istartsWith(data, "dword:")) {
        auto n = parseHex(data.substr(6), 8);
        if (!n) return std::nullopt;
        return RegValue::ofDword(uint32_t(*n));
    }
    if (!istartsWith(data, "hex")) return std::nullopt;
    data.remove_prefix(3);
    auto type = RegType::Binary;
    if (data.starts_with('(')) {
        size_t close = data.find(')');
        if (close == std::string_view::npos) return std::nullopt;
        auto n = parseHex(data.substr(1, close - 1), 8);
        if (!n) return std::nullopt;
        type = RegType(*n);
        data.remove_prefix(close + 1);
    }
    if (!data.starts_with(':')) return std::nullopt;
    auto bytes = parseHexList(data.substr(1));
    if (!bytes) return std::nullopt;
    return RegValue::fromData(type, std::move(*bytes));
}

// Applies .reg text to a tree line by line.
class ScriptReader {
public:
    explicit ScriptReader(RegistryTree& tree) : tree_(tree) {}

    // 0 when all of the text applied, else the number of the first bad line.
    int apply(std::string_view text);

private:
    bool section(std::string_view line);
    bool value(std::string_view line);

    RegistryTree& tree_;
    bool inSection_ = false;
    Key* key_ = nullptr;  // null in the section of a deleted key, whose values are ignored
};

int ScriptReader::apply(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    auto lines = splitLines(text);
    size_t i = 0;
    while (i < lines.size() && trim(lines[i]).empty()) ++i;
    if (i == lines.size() || trim(lines[i]) != kHeader) return int(std::min(i, lines.size())) + 1;
    for (++i; i < lines.size(); ++i) {
        int number = int(i) + 1;
        const std::string line = trim(lines[i]);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            if (!section(line)) return number;
            continue;
        }
        std::string joined = line;
        while (joined.ends_with('\\') && i + 1 < lines.size()) {
            joined.pop_back();
            joined += trim(lines[++i]);
        }
        if (!value(joined)) return number;
    }
    return 0;
}

bool ScriptReader::section(std::string_view line) {
    if (line.size() < 2 || line.back() != ']') return false;
    std::string_view name = line.substr(1, line.size() - 2);
    bool remove = name.starts_with('-');
    if (remove) name.remove_prefix(1);
    if (!startsWithRoot(name, kRoot)) return false;
    inSection_ = true;
    if (remove) {
        tree_.deleteKey(name);
        key_ = nullptr;
    } else {
        key_ = &tree_.createKey(name);
    }
    return true;
}

bool ScriptReader::value(std::string_view line) {
    if (!inSection_) return false;
    std::string name;
    size_t pos = 1;
    if (line.front() == '"') {
        pos = 0;
        auto quoted = readQuoted(line, pos);
        if (!quoted) return false;
        name = std::move(*quoted);
    } else if (line.front() != '@') {
        return false;
    }
    const std::string rest = trim(line.substr(pos));
    if (!rest.starts_with('=')) return false;
    const std::string data = trim(std::string_view(rest).substr(1));
    if (data == "-") {
        if (key_) eraseValue(*key_, name);
        return true;
    }
    auto parsed = parseData(data);
    if (!parsed) return false;
    if (key_) putValue(*key_, name, std::move(*parsed));
    return true;
}

// ---- Writing .reg text ----

std::string quotedText(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + '"';
}

// "head"xx,xx,... folded with a trailing backslash as regedit folds it.
void appendHexLine(std::string& out, const std::string& head, const std::vector<uint8_t>& bytes) {
    out += head;
    size_t column = head.size();
    for (size_t i = 0; i < bytes.size(); ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        out += hex;
        if (i + 1 == bytes.size()) break;
        out += ',';
        column += 3;
        if (column >= kHexFoldColumn) {
            out += "\\\n  ";
            column = 2;
        }
    }
    out += '\n';
}

void appendValue(std::string& out, const std::string& name, const RegValue& value) {
    std::string head = name.empty() ? "@=" : quotedText(name) + "=";
    bool plainText = value.text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
    if (value.type == RegType::String && plainText) {
        out += head + quotedText(value.text) + '\n';
    } else if (value.type == RegType::Dword) {
        char number[9];
        std::snprintf(number, sizeof number, "%08x", unsigned(value.number & 0xFFFFFFFF));
        out += head + "dword:" + number + '\n';
    } else if (value.type == RegType::Binary) {
        appendHexLine(out, head + "hex:", value.data());
    } else {
        char type[16];
        std::snprintf(type, sizeof type, "hex(%x):", unsigned(value.type));
        appendHexLine(out, head + type, value.data());
    }
}

// Sorts a tree depth first: a key, then its subkeys, then its next sibling.
std::string treeOrder(const std::string& id) {
    std::string order = id;
    std::replace(order.begin(), order.end(), '\\', '\x01');
    return order;
}

// ---- Files ----

// An flock held on a companion file until destruction.
class FileLock {
public:
    FileLock(const std::string& path, bool exclusive) {
        fd_ = exclusive ? ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)
                        : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return;
        while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR) return;
        }
        locked_ = true;
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool locked() const { return locked_; }

private:
    int fd_ = -1;
    bool locked_ = false;
};

enum class FileState { Read, Missing, Failed };

FileState readWhole(const std::string& path, std::string& out) {
    int error = fileSystem().read(path, out);
    if (error == 0) return FileState::Read;
    return error == ENOENT ? FileState::Missing : FileState::Failed;
}

// True when text parses back into a tree that writes the same text.
bool readsBack(const std::string& text) {
    RegistryTree check;
    return check.parse(text) && check.serialize() == text;
}

}  // namespace

// ---- RegValue ----

RegValue RegValue::ofString(std::string s) {
    RegValue v;
    v.type = RegType::String;
    v.text = std::move(s);
    return v;
}

RegValue RegValue::ofExpandString(std::string s) {
    RegValue v;
    v.type = RegType::ExpandString;
    v.text = std::move(s);
    return v;
}

RegValue RegValue::ofDword(uint32_t n) {
    RegValue v;
    v.type = RegType::Dword;
    v.number = n;
    return v;
}

RegValue RegValue::ofQword(uint64_t n) {
    RegValue v;
    v.type = RegType::Qword;
    v.number = n;
    return v;
}

RegValue RegValue::ofBinary(std::vector<uint8_t> b) {
    RegValue v;
    v.type = RegType::Binary;
    v.bytes = std::move(b);
    return v;
}

RegValue RegValue::ofMultiString(std::vector<std::string> list) {
    RegValue v;
    v.type = RegType::MultiString;
    v.strings = std::move(list);
    return v;
}

std::vector<uint8_t> RegValue::data() const {
    std::vector<uint8_t> out;
    switch (type) {
    case RegType::String:
    case RegType::ExpandString:
        appendUtf16(out, text);
        break;
    case RegType::MultiString:
        for (const auto& s : strings) appendUtf16(out, s);
        appendUnit(out, 0);
        break;
    case RegType::Dword:
    case RegType::Qword:
        for (int i = 0; i < (type == RegType::Dword ? 4 : 8); ++i) out.push_back(uint8_t(number >> (8 * i)));
        break;
    default:
        out = bytes;
    }
    return out;
}

std::optional<RegValue> RegValue::fromData(RegType type, std::vector<uint8_t> data) {
    RegValue v;
    v.type = type;
    switch (type) {
    case RegType::String:
    case RegType::ExpandString: {
        if (data.size() % 2 != 0) return std::nullopt;
        auto strings = utf16leStrings(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        if (!strings.empty()) v.text = std::move(strings.front());  // a string ends at its first NUL
        break;
    }
    case RegType::MultiString:
        if (data.size() % 2 != 0) return std::nullopt;
        for (auto& s : utf16leStrings(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()))) {
            if (s.empty()) break;  // the empty string that closes the list
            v.strings.push_back(std::move(s));
        }
        break;
    case RegType::Dword:
    case RegType::Qword:
        if (data.size() != (type == RegType::Dword ? 4u : 8u)) return std::nullopt;
        for (size_t i = 0; i < data.size(); ++i) v.number |= uint64_t(data[i]) << (8 * i);
        break;
    default:
        v.bytes = std::move(data);
    }
    return v;
}

// ---- RegistryTree ----

bool RegistryTree::parse(std::string_view text, int* errorLine) {
    RegistryTree fresh;
    if (!fresh.merge(text, errorLine)) return false;
    *this = std::move(fresh);
    return true;
}

bool RegistryTree::merge(std::string_view text, int* errorLine) {
    RegistryTree next = *this;
    int bad = ScriptReader(next).apply(text);
    if (errorLine) *errorLine = bad;
    if (bad != 0) return false;
    *this = std::move(next);
    return true;
}

std::string RegistryTree::serialize() const { return serialize(""); }

std::string RegistryTree::serialize(std::string_view under) const {
    std::string top = idOf(under);
    std::vector<std::pair<std::string, const Key*>> chosen;
    for (const auto& [id, key] : keys_) {
        bool inside = top.empty() || id == top || id.starts_with(top + '\\');
        bool shown = !id.empty() || !key.values.empty();
        if (inside && shown) chosen.emplace_back(treeOrder(id), &key);
    }
    std::sort(chosen.begin(), chosen.end());

    std::string out(kHeader);
    out += "\n\n";
    for (const auto& [order, key] : chosen) {
        out += '[';
        out += kRoot;
        if (!key->path.empty()) out += '\\' + key->path;
        out += "]\n";
        for (const auto& [name, value] : key->values) appendValue(out, name, value);
        out += '\n';
    }
    return out;
}

RegistryTree::Key* RegistryTree::findKey(std::string_view path) {
    auto it = keys_.find(idOf(path));
    return it == keys_.end() ? nullptr : &it->second;
}

const RegistryTree::Key* RegistryTree::findKey(std::string_view path) const {
    auto it = keys_.find(idOf(path));
    return it == keys_.end() ? nullptr : &it->second;
}

RegistryTree::Key& RegistryTree::createKey(std::string_view path) {
    std::string full = normalize(path);
    Key* key = &keys_[""];
    for (size_t pos = 0; pos < full.size();) {
        size_t sep = full.find('\\', pos);
        std::string name = full.substr(pos, sep - pos);
        // A new key takes its parent's spelling, as the parent was written first.
        std::string spelled = key->path.empty() ? name : key->path + '\\' + name;
        key = &keys_.try_emplace(fold(full.substr(0, sep)), Key{spelled, {}}).first->second;
        if (sep == std::string::npos) break;
        pos = sep + 1;
    }
    return *key;
}

bool RegistryTree::deleteKey(std::string_view path) {
    std::string id = idOf(path);
    if (id.empty() || keys_.erase(id) == 0) return false;
    // The subkeys are the ids that start with id + '\'; they sort together
    // between id + '\' and id + ']', the next character.
    keys_.erase(keys_.lower_bound(id + '\\'), keys_.lower_bound(id + ']'));
    return true;
}

std::vector<std::string> RegistryTree::subKeys(std::string_view path) const {
    std::string id = idOf(path);
    std::vector<std::string> names;
    if (!keys_.count(id)) return names;
    std::string prefix = id.empty() ? "" : id + '\\';
    for (auto it = keys_.lower_bound(prefix); it != keys_.end() && it->first.starts_with(prefix); ++it) {
        std::string_view rest = std::string_view(it->first).substr(prefix.size());
        if (rest.empty() || rest.find('\\') != std::string_view::npos) continue;
        const std::string& full = it->second.path;
        names.push_back(full.substr(full.rfind('\\') + 1));
    }
    return names;
}

const RegValue* RegistryTree::getValue(std::string_view path, std::string_view name) const {
    const Key* key = findKey(path);
    if (!key) return nullptr;
    std::string id = fold(name);
    for (const auto& [n, value] : key->values) {
        if (fold(n) == id) return &value;
    }
    return nullptr;
}

void RegistryTree::setValue(std::string_view path, std::string_view name, RegValue value) {
    putValue(createKey(path), name, std::move(value));
}

bool RegistryTree::deleteValue(std::string_view path, std::string_view name) {
    Key* key = findKey(path);
    return key && eraseValue(*key, name);
}

// ---- Registry ----

Registry::Registry(std::string filePath) : path_(std::move(filePath)) {}

Registry Registry::system() { return Registry(defaultPath()); }

std::string Registry::defaultPath() {
    const char* path = std::getenv("ZENDRAL_REGISTRY");
    return path && *path ? path : "/var/lib/zendral/registry.reg";
}

RegistryTree Registry::snapshot() const {
    try {
        // Without a lock file no writer has finished yet; the rename alone
        // keeps the read whole then.
        FileLock lock(path_ + ".lock", false);
        std::string text;
        RegistryTree tree;
        if (readWhole(path_, text) == FileState::Read) tree.parse(text);  // a damaged file reads as empty
        return tree;
    } catch (...) {
        return RegistryTree();
    }
}

bool Registry::update(const std::function<bool(RegistryTree&)>& change) {
    try {
        fileSystem().makeFolders(folderOf(path_));  // a folder that cannot be made fails the open below
        FileLock lock(path_ + ".lock", true);
        if (!lock.locked()) return false;
        std::string text;
        FileState state = readWhole(path_, text);
        if (state == FileState::Failed) return false;
        RegistryTree tree;
        if (state == FileState::Read && !tree.parse(text)) return false;  // never overwrite a damaged file
        if (!change(tree)) return false;
        std::string out = tree.serialize();
        if (!readsBack(out)) return false;
        if (state == FileState::Read && out == text) return true;
        return replaceFile(path_, out);
    } catch (...) {
        return false;
    }
}

bool Registry::keyExists(std::string_view key) const { return snapshot().findKey(key) != nullptr; }

std::optional<RegValue> Registry::getValue(std::string_view key, std::string_view name) const {
    RegistryTree tree = snapshot();
    const RegValue* value = tree.getValue(key, name);
    if (!value) return std::nullopt;
    return *value;
}

std::optional<std::string> Registry::getString(std::string_view key, std::string_view name) const {
    auto value = getValue(key, name);
    if (!value || (value->type != RegType::String && value->type != RegType::ExpandString)) return std::nullopt;
    return value->text;
}

std::optional<uint32_t> Registry::getDword(std::string_view key, std::string_view name) const {
    auto value = getValue(key, name);
    if (!value || value->type != RegType::Dword) return std::nullopt;
    return uint32_t(value->number);
}

std::optional<std::vector<uint8_t>> Registry::getBinary(std::string_view key, std::string_view name) const {
    auto value = getValue(key, name);
    if (!value || value->type != RegType::Binary) return std::nullopt;
    return value->bytes;
}

std::vector<std::string> Registry::subKeys(std::string_view key) const { return snapshot().subKeys(key); }

std::vector<std::pair<std::string, RegValue>> Registry::values(std::string_view key) const {
    RegistryTree tree = snapshot();
    const auto* found = tree.findKey(key);
    return found ? found->values : std::vector<std::pair<std::string, RegValue>>{};
}

bool Registry::createKey(std::string_view key) {
    return update([&](RegistryTree& tree) {
        tree.createKey(key);
        return true;
    });
}

bool Registry::setValue(std::string_view key, std::string_view name, RegValue value) {
    return update([&](RegistryTree& tree) {
        tree.setValue(key, name, std::move(value));
        return true;
    });
}

bool Registry::setString(std::string_view key, std::string_view name, std::string value) {
    return setValue(key, name, RegValue::ofString(std::move(value)));
}

bool Registry::setDword(std::string_view key, std::string_view name, uint32_t value) {
    return setValue(key, name, RegValue::ofDword(value));
}

bool Registry::setBinary(std::string_view key, std::string_view name, std::vector<uint8_t> value) {
    return setValue(key, name, RegValue::ofBinary(std::move(value)));
}

bool Registry::deleteValue(std::string_view key, std::string_view name) {
    return update([&](RegistryTree& tree) { return tree.deleteValue(key, name); });
}

bool Registry::deleteKey(std::string_view key) {
    return update([&](RegistryTree& tree) { return tree.deleteKey(key); });
}

}  // namespace zendral::platform
