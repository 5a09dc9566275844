#pragma once
// A mesh sliced straight into a print file. The format's writer asks for each layer's image and
// the render engine draws it in memory on the writer's own worker threads: no layer PNG is
// written or decoded, and at most one layer image per worker exists at a time. The print it
// writes is the one the plate-directory path would write (slice, mediate to UVJ, convert): the
// same description, previews and layer pixels.
//
//   if (exporter::CanPrintDirectly(*options)) exporter::SliceToPrintFile(mesh, options, machine, profile, "a.ctb");
#include <memory>
#include <string>

#include "geometry/mesh.hpp"
#include "plate/configuration.hpp"
#include "plate/profile.hpp"
#include "slicer/options.hpp"

namespace stiltwork::exporter {

// Whether the job's layers can be drawn one at a time in memory: no between-layer ramps, one
// copy of the plate, no extra mid-exposure images, no empty layers left out, layers not sent
// elsewhere, and every layer from the first drawn.
bool CanPrintDirectly(const slicer::Options& options);

// Slices the mesh with the options (as SetRemoteOptions makes them; the output directory gets
// the 3D preview) into the print file `output`, whose extension names the format. The file is
// written beside the output under a temporary name and renamed into place, so a failure leaves
// no partial print. Returns the layer count.
int SliceToPrintFile(geometry::Mesh mesh, std::shared_ptr<slicer::Options> options, const plate::Configuration& machine,
                     const plate::profile::Struct& profile, const std::string& output);

}  // namespace stiltwork::exporter
