#pragma once
// The header fields that ".cbddlp", ".photon" and ".ctb" headers share under the same names:
// size, exposure times, bottom count, layer table and print time. Light powers, the parameter
// record and each format's own words are handled by the format.
#include "printfile/layers.hpp"
#include "printfile/printable.hpp"

#include <algorithm>
#include <cstdint>

namespace stiltwork::printfile::chitu {

// The print size of every ChiTu-family header, ".phz" and ".fdg" ones included.
template <class Header>
printfile::Size HeaderSize(const Header& h) {
    printfile::Size size;
    size.X = static_cast<int>(h.ResolutionX);
    size.Y = static_cast<int>(h.ResolutionY);
    size.Millimeter = {h.BedSizeMM[0], h.BedSizeMM[1]};
    size.Layers = static_cast<int>(h.LayerCount);
    size.LayerHeight = h.LayerHeight;
    return size;
}

template <class Header>
Properties CommonProperties(const Header& h) {
    Properties p;
    p.Size = HeaderSize(h);
    p.Exposure.LightOnTime = h.LayerExposure;
    p.Exposure.LightOffTime = h.LayerOffTime;
    p.Bottom.LightOnTime = h.BottomExposure;
    p.Bottom.LightOffTime = h.LayerOffTime;
    p.Bottom.Count = static_cast<int>(h.BottomCount);
    return p;
}

template <class Header>
void FillCommonHeader(Header& h, const Printable& printable, std::uint32_t layerDefs) {
    const printfile::Size size = printable.Size();
    const printfile::Exposure normal = printable.Exposure();
    const printfile::Bottom bottom = printable.Bottom();
    h.BedSizeMM[0] = size.Millimeter.X;
    h.BedSizeMM[1] = size.Millimeter.Y;
    h.BedSizeMM[2] = 155;
    h.LayerHeight = size.LayerHeight;
    h.LayerExposure = normal.LightOnTime;
    h.BottomExposure = bottom.LightOnTime;
    h.LayerOffTime = normal.LightOffTime;
    h.BottomCount = static_cast<std::uint32_t>(std::max(bottom.Count, 0));
    h.ResolutionX = static_cast<std::uint32_t>(size.X);
    h.ResolutionY = static_cast<std::uint32_t>(size.Y);
    h.LayerDefs = layerDefs;
    h.LayerCount = static_cast<std::uint32_t>(size.Layers);
    h.PrintTime = PrintSeconds(printable);
    h.Projector = 1;
}

}  // namespace stiltwork::printfile::chitu
