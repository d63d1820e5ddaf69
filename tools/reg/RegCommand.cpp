#include "tools/reg/RegCommand.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace zendral::tools {

namespace {

using platform::Registry;
using platform::RegistryTree;
using platform::RegType;
using platform::RegValue;
using Key = RegistryTree::Key;

const std::string kRootName = "HKEY_LOCAL_MACHINE";
constexpr const char* kDone = "The operation completed successfully.";
constexpr const char* kCanceled = "The operation was canceled by the user.";
constexpr const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.";
constexpr const char* kBadKey = "ERROR: Invalid key name.";
constexpr const char* kFileError = "ERROR: Error opening the file. There may be a disk or file system error.";

// ---- Command line ----

struct Syntax {
    size_t words = 0;              // positional arguments
    std::set<std::string> flags;   // switches that stand alone
    std::set<std::string> valued;  // switches followed by a value
};

struct Operation {
    std::string name;
    Syntax syntax;
    std::string usage;
};

const std::vector<Operation>& operations() {
    static const std::vector<Operation> table = {
        {"QUERY", {1, {"ve", "s"}, {"v"}}, "REG QUERY KeyName [/v ValueName | /ve] [/s]"},
        {"ADD", {1, {"ve", "f"}, {"v", "t", "s", "d"}},
         "REG ADD KeyName [/v ValueName | /ve] [/t Type] [/s Separator] [/d Data] [/f]\n"
         "  Type: REG_SZ, REG_MULTI_SZ, REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_BINARY"},
        {"DELETE", {1, {"ve", "va", "f"}, {"v"}}, "REG DELETE KeyName [/v ValueName | /ve | /va] [/f]"},
        {"IMPORT", {1, {}, {}}, "REG IMPORT FileName"},
        {"EXPORT", {2, {"y"}, {}}, "REG EXPORT KeyName FileName [/y]"},
    };
    return table;
}

struct Command {
    std::vector<std::string> words;
    std::map<std::string, std::string> options;  // by lower-cased name, without "/" or "-"

    bool has(const std::string& name) const { return options.count(name) != 0; }
    std::string get(const std::string& name) const {
        auto it = options.find(name);
        return it == options.end() ? std::string() : it->second;
    }
};

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "/v" or "-V"; a word with more than letters after its "/" is a path ("/tmp/x.reg").
bool isSwitch(const std::string& word) {
    if (word.size() < 2 || (word[0] != '/' && word[0] != '-')) return false;
    return std::all_of(word.begin() + 1, word.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

std::optional<Command> parseCommand(const std::vector<std::string>& args, const Syntax& syntax) {
    Command command;
    for (size_t i = 1; i < args.size(); ++i) {
        if (!isSwitch(args[i])) {
            command.words.push_back(args[i]);
            continue;
        }
        std::string name = lower(args[i].substr(1));
        if (command.has(name)) return std::nullopt;
        if (syntax.flags.count(name))
            command.options[name] = "";
        else if (syntax.valued.count(name) && i + 1 < args.size())
            command.options[name] = args[++i];
        else
            return std::nullopt;
    }
    if (command.words.size() != syntax.words) return std::nullopt;
    return command;
}

// ---- Messages ----

int fail(std::ostream& err, const std::string& message) {
    err << message << '\n';
    return 1;
}

int syntaxError(std::ostream& err, const std::string& operation) {
    err << "ERROR: Invalid syntax.\n"
        << "Type \"REG " << (operation.empty() ? "" : operation + " ") << "/?\" for usage.\n";
    return 1;
}

int done(std::ostream& out) {
    out << kDone << '\n';
    return 0;
}

int canceled(std::ostream& out) {
    out << kCanceled << '\n';
    return 0;
}

int finish(bool written, const Registry& registry, std::ostream& out, std::ostream& err) {
    if (!written) return fail(err, "ERROR: The registry file " + registry.path() + " could not be updated.");
    return done(out);
}

// Asks until the answer starts with y or n; the end of input is a no.
bool confirm(std::istream& in, std::ostream& out, const std::string& question) {
    std::string answer;
    for (;;) {
        out << question << std::flush;
        if (!std::getline(in, answer)) {
            out << '\n';
            return false;
        }
        auto first = answer.find_first_not_of(" \t\r");
        char c = first == std::string::npos ? '\0' : char(std::tolower(static_cast<unsigned char>(answer[first])));
        if (c == 'y') return true;
        if (c == 'n') return false;
    }
}

// ---- Keys and values ----

// The path under HKEY_LOCAL_MACHINE that a key argument names; nullopt
// when it names another root key or another computer.
std::optional<std::string> keyPath(const std::string& arg) {
    for (const std::string& root : {kRootName, std::string("HKLM")}) {
        bool match = arg.size() >= root.size() && upper(arg.substr(0, root.size())) == root &&
                     (arg.size() == root.size() || arg[root.size()] == '\\');
        if (match) return arg.substr(root.size());
    }
    return std::nullopt;
}

bool isRoot(const std::string& path) { return path.find_first_not_of('\\') == std::string::npos; }

std::string displayName(const Key& key) { return key.path.empty() ? kRootName : kRootName + '\\' + key.path; }

std::string shownName(const std::string& name) { return name.empty() ? "(Default)" : name; }

std::string typeName(RegType type) {
    // Indexed by the type number Windows gives each type.
    static const char* const names[] = {
        "REG_NONE",          "REG_SZ",
        "REG_EXPAND_SZ",     "REG_BINARY",
        "REG_DWORD",         "REG_DWORD_BIG_ENDIAN",
        "REG_LINK",          "REG_MULTI_SZ",
        "REG_RESOURCE_LIST", "REG_FULL_RESOURCE_DESCRIPTOR",
        "REG_RESOURCE_REQUIREMENTS_LIST", "REG_QWORD"};
    auto index = static_cast<uint32_t>(type);
    return index < std::size(names) ? names[index] : "REG_UNKNOWN";
}

std::string dataText(const RegValue& value) {
    std::string text;
    switch (value.type) {
    case RegType::String:
    case RegType::ExpandString:
        return value.text;
    case RegType::Dword:
    case RegType::Qword: {
        char number[24];
        std::snprintf(number, sizeof number, "0x%llx", static_cast<unsigned long long>(value.number));
        return number;
    }
    case RegType::MultiString:
        for (size_t i = 0; i < value.strings.size(); ++i) text += (i ? "\\0" : "") + value.strings[i];
        return text;
    default:
        for (uint8_t byte : value.data()) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", byte);
            text += hex;
        }
        return text;
    }
}

std::string valueLine(const std::string& name, const RegValue& value) {
    return "    " + shownName(name) + "    " + typeName(value.type) + "    " + dataText(value) + '\n';
}

// The name of a value as the key keeps it.
std::string nameOf(const Key& key, const RegValue* value) {
    for (const auto& [name, v] : key.values) {
        if (&v == value) return name;
    }
    return {};
}

std::optional<uint64_t> parseNumber(std::string_view data, uint64_t max) {
    if (data.empty()) return 0;
    int base = 10;
    if (data.starts_with("0x") || data.starts_with("0X")) {
        data.remove_prefix(2);
        base = 16;
    }
    uint64_t n = 0;
    auto [end, error] = std::from_chars(data.data(), data.data() + data.size(), n, base);
    if (data.empty() || error != std::errc() || end != data.data() + data.size() || n > max) return std::nullopt;
    return n;
}

std::optional<std::vector<uint8_t>> parseBinary(std::string_view data) {
    if (data.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < data.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(data[i])) || !std::isxdigit(static_cast<unsigned char>(data[i + 1])))
            return std::nullopt;
        uint8_t byte = 0;
        std::from_chars(data.data() + i, data.data() + i + 2, byte, 16);
        bytes.push_back(byte);
    }
    return bytes;
}

// The items of data between separators; empty items are dropped.
std::vector<std::string> splitList(const std::string& data, const std::string& separator) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        size_t end = data.find(separator, start);
        std::string item = data.substr(start, end - start);
        if (!item.empty()) items.push_back(item);
        if (end == std::string::npos) break;
        start = end + separator.size();
    }
    return items;
}

const std::set<std::string> kAddTypes = {"REG_SZ",    "REG_EXPAND_SZ", "REG_MULTI_SZ",
                                         "REG_DWORD", "REG_QWORD",     "REG_BINARY"};

std::optional<RegValue> makeValue(const std::string& type, const std::string& data, const std::string& separator) {
    if (type == "REG_SZ") return RegValue::ofString(data);
    if (type == "REG_EXPAND_SZ") return RegValue::ofExpandString(data);
    if (type == "REG_MULTI_SZ") return RegValue::ofMultiString(splitList(data, separator));
    if (type == "REG_DWORD") {
        auto n = parseNumber(data, 0xFFFFFFFFu);
        if (n) return RegValue::ofDword(uint32_t(*n));
    }
    if (type == "REG_QWORD") {
        auto n = parseNumber(data, UINT64_MAX);
        if (n) return RegValue::ofQword(*n);
    }
    if (type == "REG_BINARY") {
        auto bytes = parseBinary(data);
        if (bytes) return RegValue::ofBinary(std::move(*bytes));
    }
    return std::nullopt;
}

// ---- Operations ----

void printKey(std::ostream& out, const Key& key) {
    out << displayName(key) << '\n';
    for (const auto& [name, value] : key.values) out << valueLine(name, value);
    if (!key.values.empty()) out << '\n';
}

void walk(const RegistryTree& tree, const Key& key, const std::function<void(const Key&)>& visit) {
    visit(key);
    for (const auto& name : tree.subKeys(key.path)) {
        const Key* child = tree.findKey(key.path.empty() ? name : key.path + '\\' + name);
        if (child) walk(tree, *child, visit);
    }
}

int querySubtree(const RegistryTree& tree, const Key& top, const std::optional<std::string>& only,
                 std::ostream& out) {
    out << '\n';
    int matches = 0;
    walk(tree, top, [&](const Key& key) {
        if (!only) return printKey(out, key);
        const RegValue* value = tree.getValue(key.path, *only);
        if (!value) return;
        ++matches;
        out << displayName(key) << '\n' << valueLine(nameOf(key, value), *value) << '\n';
    });
    if (!only) return 0;
    out << "End of search: " << matches << " match(es) found.\n";
    return matches > 0 ? 0 : 1;
}

int queryKey(const Command& c, Registry& registry, std::ostream& out, std::ostream& err) {
    auto path = keyPath(c.words[0]);
    if (!path) return fail(err, kBadKey);
    if (c.has("v") && c.has("ve")) return syntaxError(err, "QUERY");
    RegistryTree tree = registry.snapshot();
    const Key* key = tree.findKey(*path);
    if (!key) return fail(err, kNotFound);
    std::optional<std::string> only;
    if (c.has("v") || c.has("ve")) only = c.get("v");
    if (c.has("s")) return querySubtree(tree, *key, only, out);

    if (!only) {
        out << '\n';
        printKey(out, *key);
        for (const auto& name : tree.subKeys(key->path)) out << displayName(*key) << '\\' << name << '\n';
        return 0;
    }
    const RegValue* value = tree.getValue(key->path, *only);
    if (!value && !only->empty()) return fail(err, kNotFound);
    out << '\n' << displayName(*key) << '\n';
    out << (value ? valueLine(nameOf(*key, value), *value) : "    (Default)    REG_SZ    (value not set)\n");
    out << '\n';
    return 0;
}

int addValue(const Command& c, Registry& registry, std::istream& in, std::ostream& out, std::ostream& err) {
    auto path = keyPath(c.words[0]);
    if (!path || isRoot(*path)) return fail(err, kBadKey);
    std::string type = c.has("t") ? upper(c.get("t")) : "REG_SZ";
    bool badSeparator = c.has("s") && (type != "REG_MULTI_SZ" || c.get("s").size() != 1);
    if ((c.has("v") && c.has("ve")) || !kAddTypes.count(type) || badSeparator) return syntaxError(err, "ADD");
    if (!c.has("v") && !c.has("ve") && !c.has("t") && !c.has("d"))
        return finish(registry.createKey(*path), registry, out, err);

    auto value = makeValue(type, c.get("d"), c.has("s") ? c.get("s") : "\\0");
    if (!value) return fail(err, "ERROR: Invalid data \"" + c.get("d") + "\" for " + type + ".");
    std::string name = c.get("v");
    if (!c.has("f") && registry.getValue(*path, name) &&
        !confirm(in, out, "Value " + shownName(name) + " exists, overwrite(Yes/No)? "))
        return canceled(out);
    return finish(registry.setValue(*path, name, std::move(*value)), registry, out, err);
}

int deleteEntry(const Command& c, Registry& registry, std::istream& in, std::ostream& out, std::ostream& err) {
    auto path = keyPath(c.words[0]);
    if (!path || isRoot(*path)) return fail(err, kBadKey);
    if (int(c.has("v")) + int(c.has("ve")) + int(c.has("va")) > 1) return syntaxError(err, "DELETE");
    RegistryTree tree = registry.snapshot();
    const Key* key = tree.findKey(*path);
    if (!key) return fail(err, kNotFound);
    bool ask = !c.has("f");

    if (c.has("va")) {
        if (ask && !confirm(in, out, "Delete all values under the registry key " + displayName(*key) + " (Yes/No)? "))
            return canceled(out);
        bool written = registry.update([&](RegistryTree& t) {
            Key* k = t.findKey(*path);
            if (k) k->values.clear();
            return k != nullptr;
        });
        return finish(written, registry, out, err);
    }
    if (c.has("v") || c.has("ve")) {
        std::string name = c.get("v");
        if (!tree.getValue(*path, name)) return fail(err, kNotFound);
        if (ask && !confirm(in, out, "Delete the registry value " + shownName(name) + " (Yes/No)? "))
            return canceled(out);
        return finish(registry.deleteValue(*path, name), registry, out, err);
    }
    if (ask && !confirm(in, out, "Permanently delete the registry key " + displayName(*key) + " (Yes/No)? "))
        return canceled(out);
    return finish(registry.deleteKey(*path), registry, out, err);
}

// The text of a .reg file as UTF-8; regedit writes UTF-16LE with a byte order mark.
std::optional<std::string> readScript(const std::string& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) return std::nullopt;
    if (text.starts_with("\xFF\xFE")) {
        auto decoded = RegValue::fromData(RegType::String, std::vector<uint8_t>(text.begin() + 2, text.end()));
        if (decoded) return decoded->text;
    }
    return text;
}

int importFile(const Command& c, Registry& registry, std::ostream& out, std::ostream& err) {
    auto text = readScript(c.words[0]);
    if (!text) return fail(err, kFileError);
    int line = 0;
    RegistryTree probe;
    if (!probe.merge(*text, &line))
        return fail(err, "ERROR: The file is not a valid registry script (line " + std::to_string(line) + ").");
    return finish(registry.update([&](RegistryTree& tree) { return tree.merge(*text); }), registry, out, err);
}

int exportKey(const Command& c, Registry& registry, std::istream& in, std::ostream& out, std::ostream& err) {
    auto path = keyPath(c.words[0]);
    if (!path) return fail(err, kBadKey);
    RegistryTree tree = registry.snapshot();
    if (!tree.findKey(*path)) return fail(err, kNotFound);
    const std::string& file = c.words[1];
    std::error_code ignored;
    if (!c.has("y") && std::filesystem::exists(file, ignored) &&
        !confirm(in, out, "File " + file + " already exists. Overwrite (Yes/No)? "))
        return canceled(out);
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << tree.serialize(*path);
    stream.close();
    if (!stream) return fail(err, kFileError);
    return done(out);
}

void printUsage(std::ostream& out, const std::string& operation) {
    if (operation.empty()) {
        out << "REG Operation [Parameter List]\n\n"
            << "  Operation  [ QUERY | ADD | DELETE | IMPORT | EXPORT ]\n\n"
            << "Return Code: 0 - Successful, 1 - Failed\n\n";
    }
    for (const auto& op : operations()) {
        if (operation.empty() || op.name == operation) out << op.usage << '\n';
    }
    out << "\n  KeyName  HKLM\\SubKey or HKEY_LOCAL_MACHINE\\SubKey\n";
}

bool asksForHelp(const std::string& word) { return word == "/?" || word == "-?"; }

int run(const std::vector<std::string>& args, Registry& registry, std::istream& in, std::ostream& out,
        std::ostream& err) {
    if (args.empty()) return syntaxError(err, "");
    if (args.size() == 1 && asksForHelp(args[0])) {
        printUsage(out, "");
        return 0;
    }
    std::string name = upper(args[0]);
    auto op = std::find_if(operations().begin(), operations().end(), [&](const auto& o) { return o.name == name; });
    if (op == operations().end()) return syntaxError(err, "");
    if (std::any_of(args.begin() + 1, args.end(), asksForHelp)) {
        printUsage(out, name);
        return 0;
    }
    auto command = parseCommand(args, op->syntax);
    if (!command) return syntaxError(err, name);
    if (name == "QUERY") return queryKey(*command, registry, out, err);
    if (name == "ADD") return addValue(*command, registry, in, out, err);
    if (name == "DELETE") return deleteEntry(*command, registry, in, out, err);
    if (name == "IMPORT") return importFile(*command, registry, out, err);
    return exportKey(*command, registry, in, out, err);
}

}  // namespace

int runReg(const std::vector<std::string>& args, platform::Registry& registry, std::istream& in,
           std::ostream& out, std::ostream& err) {
    try {
        return run(args, registry, in, out, err);
    } catch (const std::exception& e) {
        return fail(err, std::string("ERROR: ") + e.what());
    }
}

}  // namespace zendral::tools
