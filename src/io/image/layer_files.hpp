#pragma once
// Layer images and other pictures on disk (or posted to a remote address), and pictures read
// back as pixel bytes.
//
// Every file is written to a new file beside its name (core::ReplaceFile: created new, never
// through a link) through a 4 KiB buffer and then renamed into place, so a reader of the plate directory sees either
// the old or the complete new file while layer workers write side by side. Layer files favour speed: run-length deflate
// (RunDeflate), no scanline filtering, 32 KiB IDAT chunks.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "io/image/image.hpp"

namespace stiltwork::io {

// The options' ExportType: how layers leave the renderer (stored files spell it 0, 1, 2).
enum class ExportKind : std::uint8_t {
    PNG = 0,  // layer PNG files
    Zip = 1,  // the layers' polygons into a zip package
    BMP = 2,  // layer BMP files
};
inline constexpr ExportKind ExportPNG = ExportKind::PNG;
inline constexpr ExportKind ExportZip = ExportKind::Zip;
inline constexpr ExportKind ExportBMP = ExportKind::BMP;

// Where pictures go instead of the disk: posted to Base + their path through Send. The network
// sits above this layer, so whoever owns the destination hands the transfer down with it (the
// slicer and the preview give the network helpers' PostFile); an empty Base writes to disk.
struct Remote {
    using Sender = std::function<void(const std::string& url, std::string bytes)>;
    std::string Base;
    Sender Send;

    bool Empty() const { return Base.empty(); }
    // Posts to Base + path; Error when there is no transfer to post with.
    void Post(const std::string& path, std::string bytes) const;
};

// The layer writer: kind 0 appends ".png" and kind 2 ".bmp" when missing, kind 1 appends
// nothing. With a remote the layer is encoded in memory (LayerString) and posted to
// remote + path; else kind 2 goes to SaveBMP and any other kind to SaveLayer.
void TransferAndSaveLayer(ExportKind kind, const std::string& path, const Image& img, const Remote& remote);

// ".png" (".bmp") appended when missing; written through ".tmp" and renamed. SaveLayer uses the
// layer encoder (gray stays gray, colour loses its alpha), SavePNG the general encoder.
void SaveLayer(const std::string& path, const Image& img);
void SavePNG(const std::string& path, const Image& img);
void SaveBMP(const std::string& path, const Image& img);
// ".png" appended when missing; with a remote, encoded with the general encoder and posted.
void SaveImage(const std::string& path, const Image& img, const Remote& remote);

std::string LayerString(const Image& img);
std::string PNGString(const Image& img);

// The height list of a preview picture as one MessagePack array of float32, written to
// path + ".meta" (mode 0644) or posted to remote + path + ".meta". Returns the byte count.
std::size_t SaveElevation(const std::string& path, std::span<const float> heights, const Remote& remote);
std::string EncodeElevation(std::span<const float> heights);
// The inverse, for readers of plate packages; throws Error on anything else.
std::vector<float> DecodeElevation(std::span<const std::uint8_t> bytes);

// Decodes a PNG or BMP file.
Image ReadImage(const std::string& path);
// ReadImage, returned as Gray or RGBA: pictures held in either form come back as stored, any
// other is converted to RGBA (logged under "IMG" as a warning).
Image ReadPix(const std::string& path);

}  // namespace stiltwork::io
