#pragma once
// Extensions to formats, the catalogue of machines, and the conversion chain.
#include "printfile/formatter.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace stiltwork::printfile {

// The constructor receives the extension it was chosen by (with its dot).
using FormatterFactory = std::function<std::unique_ptr<Formatter>(const std::string& suffix)>;

// Registers an extension; a later registration of the same extension replaces the earlier.
void RegisterFormat(const std::string& suffix, FormatterFactory factory);
// The registered extensions, in byte order.
std::vector<std::string> FormatSuffixes();

// Finds the registered extension that filename ends with (case-sensitive), creates its
// formatter and parses args. "<filename>: File extension unknown" when none matches.
Format NewFormat(const std::string& filename, const std::vector<std::string>& args);

struct MachineSize {
    int X = 0;
    int Y = 0;
    float Xmm = 0;
    float Ymm = 0;
};

struct Machine {
    std::string Vendor;
    std::string Model;
    MachineSize Size;
};

struct MachineFormat {
    printfile::Machine Machine;
    std::string Extension;
    std::vector<std::string> Args;
};

void RegisterMachine(const std::string& name, const std::string& vendor, const std::string& model, int x, int y,
                     float xmm, float ymm, const std::string& extension, const std::vector<std::string>& args);
// The catalogue by short name.
std::map<std::string, MachineFormat> Machines();

// Runs the chain: the first name is opened as the source, every following name (each found in
// the Args() left by the previous one) receives the source. Progress lines go to log when set.
void ConvertChain(const std::vector<std::string>& arguments, std::ostream* log = nullptr);

}  // namespace stiltwork::printfile
