#pragma once
// Pieces that the ".phz" writer and reader share with ".fdg": both keep every setting in one
// large header under the same field names, and both code layers row by row.
#include "printfile/chitu/header_fields.hpp"
#include "printfile/chitu/layer_result.hpp"
#include "printfile/chitu/print_fields.hpp"
#include "printfile/layers.hpp"
#include "printfile/printable.hpp"

#include <algorithm>
#include <climits>
#include <vector>

namespace stiltwork::printfile::phz {

// Encodes every layer in parallel with the row-wise code; streams are plain.
std::vector<chitu::LayerResult> EncodeAllLayers(const Printable& printable);
// Refuses a print size no layer of these formats can have.
void CheckLayerSize(const printfile::Size& size);
// Encodes one layer so; its image must have the print's size.
chitu::LayerResult EncodeOneLayer(const Printable& printable, int index);

// The properties such a header describes. The normal layers' dark time is the one field the
// two headers name differently, so the caller passes it.
template <class Header>
Properties HeaderProperties(const Header& h, float lightOffTime) {
    Properties p;
    p.Size = chitu::HeaderSize(h);
    auto& n = p.Exposure;
    n.LightOnTime = h.LayerExposure;
    n.LightOffTime = lightOffTime;
    n.LightPWM = static_cast<std::uint8_t>(h.LightPWM);
    n.LiftHeight = h.LiftHeight;
    n.LiftSpeed = h.LiftSpeed;
    n.RetractSpeed = h.RetractSpeed;
    n.RetractHeight = 6;
    auto& b = p.Bottom;
    b.LightOnTime = h.BottomExposure;
    // The header keeps the bottom layers' own dark time; reading the normal one in its place
    // would change the bottom layers of every converted print.
    b.LightOffTime = h.BottomLightOffTime;
    b.LightPWM = static_cast<std::uint8_t>(h.BottomLightPWM);
    b.Count = static_cast<int>(std::min<std::uint32_t>(h.BottomLayerCount, INT32_MAX));
    b.LiftHeight = h.BottomLiftHeight;
    b.LiftSpeed = h.BottomLiftSpeed;
    b.RetractSpeed = h.RetractSpeed;
    b.RetractHeight = 6;
    return p;
}

// Fills the fields both headers share from the print; the normal layers' dark time, the
// resin figures and the format's own constants are left to the caller.
template <class Header>
void FillHeader(Header& h, const Printable& printable, std::uint32_t layerDefs, std::uint32_t seed,
                std::uint32_t machineOffset, std::uint32_t machineSize) {
    const printfile::Size size = printable.Size();
    const printfile::Exposure normal = printable.Exposure();
    const printfile::Bottom bottom = printable.Bottom();
    h.LayerCount = static_cast<std::uint32_t>(size.Layers);
    h.BottomCount = h.BottomLayerCount = static_cast<std::uint32_t>(std::max(bottom.Count, 0));
    h.Projector = 1;
    h.ResolutionX = static_cast<std::uint32_t>(size.X);
    h.ResolutionY = static_cast<std::uint32_t>(size.Y);
    h.LayerHeight = size.LayerHeight;
    h.LayerExposure = normal.LightOnTime;
    h.BottomExposure = bottom.LightOnTime;
    h.LayerDefs = layerDefs;
    h.PrintTime = PrintSeconds(printable);
    h.AntiAliasLevel = 1;
    h.LightPWM = EffectivePWM(normal.LightPWM);
    h.BottomLightPWM = EffectivePWM(bottom.LightPWM);
    h.HeightMM = static_cast<float>(size.Layers) * size.LayerHeight;
    h.BedSizeMM[0] = size.Millimeter.X;
    h.BedSizeMM[1] = size.Millimeter.Y;
    h.BedSizeMM[2] = 155;
    h.EncryptionSeed = seed;
    h.MachineOffset = machineOffset;
    h.MachineSize = machineSize;
    h.BottomLightOffTime = bottom.LightOffTime;
    h.BottomLiftHeight = chitu::OrDefault(bottom.LiftHeight, 5);
    h.BottomLiftSpeed = chitu::OrDefault(bottom.LiftSpeed, 300);
    h.LiftHeight = chitu::OrDefault(normal.LiftHeight, 5);
    h.LiftSpeed = chitu::OrDefault(normal.LiftSpeed, 300);
    h.RetractSpeed = chitu::OrDefault(normal.RetractSpeed, 300);
}

}  // namespace stiltwork::printfile::phz
