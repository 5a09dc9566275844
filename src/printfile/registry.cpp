/*
 * Keeps the process-wide tables of formats and machines, and runs conversions with them.
 * Registration writes to the raw tables, while lookups go through TheRegistry, which first has the
 * built-in formats added. One mutex guards both maps and is released before a formatter is created
 * or a file is handled.
 */
#include "printfile/registry.hpp"

#include "printfile/builtin_formats.hpp"

#include <mutex>

namespace stiltwork::printfile {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, FormatterFactory> formats;
    std::map<std::string, MachineFormat> machines;
};

Registry& RawRegistry() {
    static Registry registry;
    return registry;
}

// The built-in formats register themselves the first time anyone looks at the registry.
Registry& TheRegistry() {
    // Runs before the caller locks the mutex, which the registration functions take themselves.
    // They must use RawRegistry: coming back here during the call would wait on the same flag.
    static std::once_flag once;
    std::call_once(once, RegisterBuiltinFormats);
    return RawRegistry();
}

}  // namespace

void RegisterFormat(const std::string& suffix, FormatterFactory factory) {
    Registry& r = RawRegistry();
    std::lock_guard lock(r.mutex);
    // A suffix registered again replaces the earlier factory, whereas a repeated machine name is
    // an error.
    r.formats[suffix] = std::move(factory);
}

std::vector<std::string> FormatSuffixes() {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> suffixes;
    for (const auto& [suffix, factory] : r.formats) suffixes.push_back(suffix);
    return suffixes;
}

// Matches the end of the name, case included; if several suffixes fit, the first in map order
// wins. The factory is copied out so that it runs without the lock.
Format NewFormat(const std::string& filename, const std::vector<std::string>& args) {
    FormatterFactory factory;
    std::string suffix;
    {
        Registry& r = TheRegistry();
        std::lock_guard lock(r.mutex);
        for (const auto& [s, f] : r.formats) {
            if (filename.size() >= s.size() && filename.compare(filename.size() - s.size(), s.size(), s) == 0) {
                suffix = s;
                factory = f;
                break;
            }
        }
    }
    if (!factory) Fail("{}: File extension unknown", filename);
    Format format(factory(suffix), suffix, filename);
    format.formatter().Parse(args);
    return format;
}

void RegisterMachine(const std::string& name, const std::string& vendor, const std::string& model, int x, int y,
                     float xmm, float ymm, const std::string& extension, const std::vector<std::string>& args) {
    Registry& r = RawRegistry();
    std::lock_guard lock(r.mutex);
    if (r.machines.contains(name)) Fail("name already exists in Machine list");
    r.machines[name] = MachineFormat{Machine{vendor, model, MachineSize{x, y, xmm, ymm}}, extension, args};
}

std::map<std::string, MachineFormat> Machines() {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    // Returns a copy, so the caller can walk it without the lock.
    return r.machines;
}

void ConvertChain(const std::vector<std::string>& arguments, std::ostream* log) {
    if (arguments.empty()) Fail("no input file");
    std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    Format input = NewFormat(arguments.front(), rest);
    if (log) *log << "reading " << input.Filename << "\n" << std::flush;
    std::shared_ptr<const Printable> source = input.Printable();
    rest = input.Args();
    while (!rest.empty()) {
        std::string name = rest.front();
        Format output = NewFormat(name, std::vector<std::string>(rest.begin() + 1, rest.end()));
        if (log) *log << "writing " << output.Filename << "\n" << std::flush;
        output.SetPrintable(*source);
        rest = output.Args();
    }
}

}  // namespace stiltwork::printfile
