#pragma once
// The plate's steps: every model's steps run, the placed models with their supports and
// baseplates merged into one plate mesh and sliced (the layer images the editor shows), then
// the print file. The document keeps the plate mesh it sliced, so a print file is drawn from it
// in memory layer by layer straight into the format's writer (no layer PNG written and read
// back); only a profile that ties layers together goes through the sliced plate directory.
#include <filesystem>
#include <string>
#include <vector>

#include "document/document.hpp"
#include "document/runner.hpp"

namespace stiltwork::document {

// Every model placed, with its supports and baseplate, in one mesh sorted bottom-up.
geometry::Mesh PlateMesh(const Contents& contents, const std::vector<ResultPtr>& last);
// The key of the plate those results make with the document's machine and profile.
std::string PlateKey(const Contents& contents);

// Runs every model's steps inside the job, merges and starts the slice job under the same task
// id (as /printer/slice/preview does): {"path": plate directory, "layerCount": "N"}.
nlohmann::ordered_json SlicePlate(Document& doc, jobs::Job& job);

// The print file of the document's last slice in the format of ext (a registered format's
// suffix), written in a folder of its own: the caller removes the file's folder when done.
// Throws BadInput when the document has not been sliced or ext names no format.
std::filesystem::path WritePrint(Document& doc, const std::string& ext);

}  // namespace stiltwork::document
