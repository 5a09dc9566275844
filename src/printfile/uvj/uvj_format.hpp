#pragma once
// ".uvj": a zip with config.json describing the print, one PNG per layer under slice/ and
// optional previews under preview/. The editor hands every plate to the library in this form.
#include "printfile/formatter.hpp"
#include "printfile/uvj/uvj_config.hpp"

#include <functional>
#include <map>

namespace stiltwork::printfile::uvj {

class UvjFormatter : public Formatter {
  public:
    std::shared_ptr<const printfile::Printable> Decode(Blob file) const override;
    void Encode(std::ostream& out, const printfile::Printable& printable) const override;
};

// Where a UVJ print's layers come from: the archive's PNGs, or a slicer rendering them on request.
// Called from several threads at once, once per layer.
using LayerSource = std::function<GrayImage(int index)>;
// Where a writer's finished layer images go back to (a slicer draws the next layers into them).
using LayerReturn = std::function<void(GrayImage&& image)>;

// The print an archive with this description and these previews decodes to, its layers taken
// from `layers`: a print sliced in memory reads exactly like its archive would.
std::shared_ptr<const printfile::Printable> PrintFromConfig(UVJConfig config, std::map<PreviewType, RgbaImage> previews,
                                                            LayerSource layers, LayerReturn giveBack = nullptr);
// Previews made while the layers are drawn: called once, on the first thread that asks for a
// preview, which waits for them (its failure fails that request).
using PreviewSource = std::function<std::map<PreviewType, RgbaImage>()>;
std::shared_ptr<const printfile::Printable> PrintWithLatePreviews(UVJConfig config, PreviewSource previews,
                                                                  LayerSource layers, LayerReturn giveBack = nullptr);

void Register();

}  // namespace stiltwork::printfile::uvj
