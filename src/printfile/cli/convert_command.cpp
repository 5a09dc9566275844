/*
 * Runs one conversion from the command line. The first argument names the input, whose options end
 * at the next file name; the rest names the outputs, which are written one after another from the
 * same printable. Status lines and errors go to stderr, requested help goes to stdout, and a
 * thrown standard exception becomes exit status 1. The progress sink is shared state, set before
 * the first output and cleared again on success and on failure.
 */
#include "printfile/cli/convert_command.hpp"

#include "printfile/layers.hpp"
#include "printfile/registry.hpp"

#include <fmt/format.h>

#include <iostream>
#include <string>
#include <vector>

namespace stiltwork::printfile {

namespace {

void PrintUsage(std::ostream& out) {
    out << "usage: stiltwork convert INPUT [INPUT OPTIONS] OUTPUT [OUTPUT OPTIONS]\n\n"
           "Reads INPUT and writes it as OUTPUT; each file's format follows its extension.\n"
           "Options: --name=value, --name value or -x value; the first argument that is not\n"
           "an option is the next file.\n\nFormats:\n";
    for (const auto& suffix : FormatSuffixes()) {
        out << suffix << "\n";
        NewFormat("file" + suffix, {}).formatter().PrintDefaults(out);
    }
    out << "\nMachines:\n";
    for (const auto& [name, m] : Machines()) {
        out << fmt::format("  {:<14} {} {} ({}x{}, {}x{} mm): {}", name, m.Machine.Vendor, m.Machine.Model,
                           m.Machine.Size.X, m.Machine.Size.Y, m.Machine.Size.Xmm, m.Machine.Size.Ymm, m.Extension);
        for (const auto& arg : m.Args) out << " " << arg;
        out << "\n";
    }
}

bool WantsHelp(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--help" || a == "-h" || a == "-help") return true;
    }
    return false;
}

// One line per tenth of the layers, so a long conversion shows it is alive.
void ShowLayerProgress(int done, int total) {
    // Compares the tenth this layer reaches with that of the layer before. With 25 layers, layer 3
    // gives 30 / 25 = 1 after 20 / 25 = 0, so it prints 12%. total divides and so has to be above
    // 0.
    if (done == total || done * 10 / total != (done - 1) * 10 / total) {
        std::cerr << fmt::format("  layers {}/{} ({}%)\n", done, total, done * 100 / total);
    }
}

}  // namespace

int ConvertCommand(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (WantsHelp(args)) {
        PrintUsage(std::cout);
        return 0;
    }
    if (args.size() < 2) {
        std::cerr << "convert: an input and an output file are needed\n";
        PrintUsage(std::cerr);
        return 2;
    }
    try {
        Format input = NewFormat(args.front(), {args.begin() + 1, args.end()});
        std::vector<std::string> rest = input.Args();
        if (rest.empty()) {
            std::cerr << "convert: no output file after " << input.Filename << "\n";
            return 2;
        }
        std::cerr << "reading " << input.Filename << "\n";
        auto source = input.Printable();
        const auto size = source->Size();
        std::cerr << fmt::format("  {} layers of {}x{} pixels, {} mm\n", size.Layers, size.X, size.Y, size.LayerHeight);
        SetProgressSink(ShowLayerProgress);
        // Each round takes one file and its options off the front: from b.ctb --version=2 c.ctb
        // the first round leaves c.ctb for the second. A failure ends the loop, and outputs
        // finished earlier are not removed here.
        while (!rest.empty()) {
            Format output = NewFormat(rest.front(), {rest.begin() + 1, rest.end()});
            std::cerr << "writing " << output.Filename << "\n";
            output.SetPrintable(*source);
            rest = output.Args();
        }
        SetProgressSink(nullptr);
        std::cerr << "done\n";
        return 0;
    } catch (const std::exception& e) {
        SetProgressSink(nullptr);
        std::cerr << "convert: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace stiltwork::printfile
