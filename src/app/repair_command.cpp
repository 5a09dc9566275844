/*
 * Implements the repair sub-command: CLI11 parses the two paths, the model is read and repaired
 * with the shared helpers, and the result is written through a temporary file.
 */
#include "app/repair_command.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/model_fixes.hpp"
#include "core/error.hpp"

namespace stiltwork::app {

namespace {

// Written beside the output and renamed into place, so a failed write leaves no half file.
void WriteBinarySTL(const geometry::Mesh& mesh, const std::string& path) {
    std::filesystem::path out(path), part(path + ".part");
    {
        std::ofstream file(part, std::ios::binary | std::ios::trunc);
        if (!file) Fail("cannot open {} for writing", path);
        mesh.WriteSTL(file);
        // Flushing brings out write errors, such as a full disk, that buffering would otherwise
        // hide until after the check.
        file.flush();
        if (!file) Fail("cannot write {}", path);
    }
    // The stream's scope has ended, so the file is closed and complete before it takes the
    // output's name.
    std::filesystem::rename(part, out);
}

}  // namespace

int RepairCommand(int argc, char** argv) {
    CLI::App app{"Repair a model and write it as binary STL (counts per repair step on standard error)", "repair"};
    std::string in, out;
    app.add_option("input", in, "model file (.stl, .obj, .3mf)")->required();
    app.add_option("output", out, "repaired model, binary STL")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 prints the help or the error itself; its exit code is 0 for --help, and the other
        // codes become 2.
        return app.exit(e) == 0 ? 0 : 2;
    }
    try {
        std::fprintf(stderr, "Reading %s\n", in.c_str());
        geometry::Mesh mesh = ReadModel(in);
        RepairModel(mesh);
        WriteBinarySTL(mesh, out);
        std::fprintf(stderr, "Wrote %s\n", out.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stiltwork repair: %s\n", e.what());
        return 1;
    }
}

}  // namespace stiltwork::app
