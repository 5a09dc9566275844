#pragma once
// A sliced plate directory turned into a vendor's print file: the print-file library writes the
// format the output's extension names from the plate's description and its layer images, read
// one by one from the plate directory. The plate can also be mediated into a UVJ archive
// (config.json and one grayscale image per layer) and converted from that.
//
//   std::string file = exporter::SliceConvertDownload(dir, "ctb");
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plate/configuration.hpp"
#include "plate/plate_struct.hpp"
#include "plate/profile.hpp"
#include "printfile/binary.hpp"
#include "printfile/printable.hpp"
#include "printfile/uvj/uvj_config.hpp"
#include "slicer/options.hpp"

namespace stiltwork::exporter {

// Whether a plate converts to the extension (without its dot): the print-file library has a format
// registered for it.
bool IsSupportedFormat(std::string_view ext);

// The four records a conversion reads, by reference: the sliced plate (its directory is
// Plate.CustomDir), the options it was sliced with, the machine and the resin profile. A
// PlateRecords passes as one.
struct PlateView {
    const plate::PlateStruct& Plate;
    const slicer::Options& Options;
    const plate::Configuration& Machine;
    const plate::profile::Struct& Profile;
};

// The UVJ description of the plate: sizes from the options (or the machine when the options
// carry none), exposures from the profile, one entry per layer. Fails with
// "DynamicThickness array length doesn't match layers count" before any layer is listed.
printfile::uvj::UVJConfig MakeConfig(const PlateView& plate);

// MakeConfig as the plate's config.json reads back, which is how every print file describes the
// plate: a number the text cannot hold (not finite) reads as 0, an unset light power of the
// normal and bottom exposure as 255.
printfile::uvj::UVJConfig PrintDescription(const PlateView& plate);

// Zips a mediation directory as a UVJ archive: config.json at the root, files of "slice" and
// "preview" under those names; anything else fails with
// "directory tree is not according to UVJ format".
void ZipUVJ(const std::filesystem::path& dir, const std::filesystem::path& archive);

// Mediates the plate into a UVJ archive under work.
std::filesystem::path MediateUVJ(const PlateView& plate, const std::filesystem::path& work);

// The plate as a print: its description, its 3D picture as both previews, and each layer read
// from the plate's layer file when the format's writer asks for it (on the writer's threads),
// decoded as the mediated archive's reader decodes it. No layer is copied, zipped or unzipped.
std::shared_ptr<const printfile::Printable> PlatePrint(const PlateView& plate);

// Converts the plate into a new temporary file whose name ends in "." + ext, straight from its
// directory (PlatePrint); a plate without a 3D picture converts without previews.
std::filesystem::path ConvertTo(const PlateView& plate, std::string_view ext);

// The same through a mediated UVJ archive (MediateUVJ, then the archive converted): what other
// programs read, and the reference ConvertTo's layers must equal byte for byte.
std::filesystem::path ConvertThroughUVJ(const PlateView& plate, std::string_view ext);

// A plate file read without following a link; fails naming the path.
printfile::Bytes ReadPlateFile(const std::filesystem::path& path);

// The plate's 3D picture as the tiny and the huge preview; none when there is no picture.
std::map<printfile::PreviewType, printfile::RgbaImage> PlatePreviews(const std::filesystem::path& picture);

// Reads the plate's records from dir and converts it; the output file's path.
std::filesystem::path SliceConvertDownload(const std::filesystem::path& dir, std::string_view ext);

// A plate directory's records, as a conversion reads them.
struct PlateRecords {
    plate::PlateStruct Plate;
    plate::profile::Struct Profile;
    slicer::Options Options;
    plate::Configuration Machine;

    operator PlateView() const { return {Plate, Options, Machine, Profile}; }
};
// Fills r from dir; fails with "could not load plate meta file: …" (and the same for profile and
// options).
void LoadPlateRecords(const std::filesystem::path& dir, PlateRecords& r);

// The print's duration as every print file states it: the exposure, lift and retract of each of
// the plate's layers under its profile. The interface shows this figure too.
std::chrono::nanoseconds PlateDuration(const PlateView& plate);
// The same for a plate of `layers` even layers sliced with profile, in whole seconds.
std::int64_t EstimateSeconds(const plate::profile::Struct& profile, int layers);

// What the slice summary says about a sliced plate: print time, resin volume and its cost.
struct PlateEstimate {
    std::int64_t PrintSeconds = 0;
    double VolumeMl = 0;       // the lit volume of every layer
    double PricePerLitre = 0;  // the profile's resin price; 0 when it has none
    double Cost = 0;           // VolumeMl at PricePerLitre
};
PlateEstimate EstimatePlate(const PlateView& plate);
nlohmann::json ToJson(const PlateEstimate& estimate);

// A new directory for one conversion under the temporary directory, named "lumo-export-…" so
// the start-up clean-up removes what earlier runs left.
std::filesystem::path NewWorkDirectory();

}  // namespace stiltwork::exporter
