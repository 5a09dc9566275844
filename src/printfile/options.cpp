/*
 * Ties each option name, and optionally a letter, to a variable the caller owns. Adding an option
 * writes its default there at once, and parsing overwrites it in place through an untyped pointer,
 * so the variables must outlive the set. Parsing does not restore defaults: a second call keeps
 * values the first one set, but replaces the leftover arguments.
 */
#include "printfile/options.hpp"

#include "core/error.hpp"

#include <charconv>
#include <limits>
#include <optional>

namespace stiltwork::printfile {

namespace {

// The whole text must be one number that fits T: "12mm" stops short of the end and fails, as does
// an out-of-range value. from_chars does not accept a 0x prefix, so it is skipped first: "0x1F"
// gives 31.
template <class T>
bool ParseNumber(const std::string& text, T& out) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        begin += 2;
        base = 16;
    }
    auto [ptr, ec] = std::from_chars(begin, end, out, base);
    return ec == std::errc() && ptr == end && begin != end;
}

}  // namespace

void OptionSet::AddInt(std::string name, char shortName, int* target, int fallback, std::string help) {
    *target = fallback;
    options_.push_back({std::move(name), shortName, Kind::Int, target, std::to_string(fallback), std::move(help)});
}

void OptionSet::AddUint32(std::string name, char shortName, std::uint32_t* target, std::uint32_t fallback,
                          std::string help) {
    *target = fallback;
    options_.push_back({std::move(name), shortName, Kind::Uint32, target, std::to_string(fallback), std::move(help)});
}

void OptionSet::AddString(std::string name, char shortName, std::string* target, std::string fallback,
                          std::string help) {
    *target = fallback;
    options_.push_back({std::move(name), shortName, Kind::String, target, fallback, std::move(help)});
}

const OptionSet::Option* OptionSet::Find(const std::string& key) const {
    for (const auto& o : options_) {
        // A shortName of 0 means no letter. If two options clash, the one added first wins.
        if (key == o.name || (key.size() == 1 && o.shortName && key[0] == o.shortName)) return &o;
    }
    return nullptr;
}

void OptionSet::Assign(const Option& option, const std::string& value) {
    bool ok = true;
    switch (option.kind) {
        // The cast relies on kind matching the pointer type the Add method took.
        case Kind::Int: ok = ParseNumber(value, *static_cast<int*>(option.target)); break;
        case Kind::Uint32: ok = ParseNumber(value, *static_cast<std::uint32_t*>(option.target)); break;
        case Kind::String: *static_cast<std::string*>(option.target) = value; break;
    }
    if (!ok) Fail("invalid value \"{}\" for option --{}", value, option.name);
}

void OptionSet::Parse(const std::vector<std::string>& args) {
    parsed_ = true;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument or a lone "-" counts as positional and ends the options.
        if (arg.size() < 2 || arg[0] != '-') break;
        if (arg == "--") {
            ++i;
            break;
        }
        std::string body = arg.substr(arg[1] == '-' ? 2 : 1);
        std::string key = body;
        std::optional<std::string> value;
        // Only the first '=' splits, so "--name=a=b" yields "a=b", and "--name=" yields an empty
        // value rather than a missing one.
        if (auto eq = body.find('='); eq != std::string::npos) {
            key = body.substr(0, eq);
            value = body.substr(eq + 1);
        }
        const Option* option = Find(key);
        if (!option) Fail("option provided but not defined: {}", arg);
        if (!value) {
            if (i + 1 >= args.size()) Fail("option needs an argument: {}", arg);
            // The next argument is taken whatever it looks like, which lets "-x -5" pass a
            // negative number.
            value = args[++i];
        }
        Assign(*option, *value);
    }
    rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
}

void OptionSet::PrintDefaults(std::ostream& out) const {
    for (const auto& o : options_) {
        out << "  ";
        if (o.shortName) out << '-' << o.shortName << ", ";
        out << "--" << o.name << (o.kind == Kind::String ? " string" : " value") << "\n    " << o.help << " (default \""
            << o.fallback << "\")\n";
    }
}

}  // namespace stiltwork::printfile
