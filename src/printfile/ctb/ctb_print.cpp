/*
 * Serves layer settings and pictures from a layer table that is already in memory, decoding a
 * picture on each request and keeping none. Settings come from the most detailed source a layer
 * has: its image-info record, or else its layer record laid over the print's own values.
 */
#include "printfile/ctb/ctb_print.hpp"

namespace stiltwork::printfile::ctb {

CtbPrint::CtbPrint(Properties properties, LayerTable table, LayerDecoder decoder, std::string format)
    : Print(std::move(properties)), table_(std::move(table)), decoder_(decoder), format_(std::move(format)) {}

printfile::Exposure CtbPrint::LayerExposure(int index) const {
    const bool bottom = index < properties_.Bottom.Count;
    // Index 0 is the first layer, so a bottom count of 5 covers indexes 0 to 4.
    printfile::Exposure base = bottom ? static_cast<printfile::Exposure>(properties_.Bottom) : properties_.Exposure;
    // A layer's image-info record carries all of its settings but the retract height.
    if (const auto& info = table_.infos.at(index)) {
        printfile::Exposure e;
        e.LightOnTime = info->Layer.LayerExposure;
        e.LightOffTime = info->Layer.LayerOffTime;
        e.LiftHeight = info->LiftHeight;
        e.LiftSpeed = info->LiftSpeed;
        e.RetractSpeed = info->RetractSpeed;
        e.LightPWM = static_cast<std::uint8_t>(TruncateFloat<std::int64_t>(info->LightPWM));
        e.RetractHeight = base.RetractHeight;
        return e;
    }
    const LayerRecord& record = table_.records.at(index);
    // A time of 0 or less counts as unset and leaves the print-wide value in place.
    if (record.LayerExposure > 0) base.LightOnTime = record.LayerExposure;
    if (record.LayerOffTime > 0) base.LightOffTime = record.LayerOffTime;
    base.LightPWM = EffectivePWM(base.LightPWM);
    return base;
}

GrayImage CtbPrint::LayerImage(int index) const {
    try {
        return decoder_(*table_.streams.at(index), properties_.Size.X, properties_.Size.Y);
    } catch (const Error& e) {
        // The message counts layers from 1.
        Fail("{}: layer {}: {}", format_, index + 1, e.what());
    }
}

}  // namespace stiltwork::printfile::ctb
