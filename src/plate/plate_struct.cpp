/*
 * Converts the plate record and its smaller parts to and from JSON. Each type has one field list,
 * a template that hands every listed member with its key to a callback; to_json passes a callback
 * that calls Put, from_json one that calls Get. Both directions therefore use the same keys and
 * cannot drift apart. The conversions are instantiated at the end for both nlohmann JSON types.
 */
#include "plate/plate_struct.hpp"

#include "plate/json_field.hpp"

namespace stiltwork::plate {

namespace {

using json_field::Get;
using json_field::Put;

// The member's name becomes the JSON key, so renaming a member changes the saved format:
// FIELD(MinX) expands to f("MinX", s.MinX).
#define FIELD(name) f(#name, s.name)

// Self is deduced as a const type when writing and as a plain one when reading, which lets one
// list serve both callbacks.
template <class Self, class F>
void LayerInfoFields(Self& s, F&& f) {
    FIELD(TotalSolidArea);
    FIELD(LargestArea);
    FIELD(SmallestArea);
    FIELD(MinX);
    FIELD(MinY);
    FIELD(MaxX);
    FIELD(MaxY);
    FIELD(AreaCount);
    FIELD(Checked);
    FIELD(LitArea);
    FIELD(Islands);
    FIELD(LargestIsland);
    FIELD(SmallestIsland);
    FIELD(Unsupported);
    FIELD(OpenOutlines);
    FIELD(Starts);
}

template <class Self, class F>
void IslandStartFields(Self& s, F&& f) {
    FIELD(PX);
    FIELD(PY);
    FIELD(X);
    FIELD(Y);
    FIELD(MinX);
    FIELD(MinY);
    FIELD(MaxX);
    FIELD(MaxY);
    FIELD(Area);
}

template <class Self, class F>
void LayerFaultFields(Self& s, F&& f) {
    FIELD(Layer);
    FIELD(Reason);
}

template <class Self, class F>
void MultiCureFields(Self& s, F&& f) {
    FIELD(StartX);
    FIELD(StartY);
    FIELD(Width);
    FIELD(Height);
    FIELD(X);
    FIELD(Y);
    FIELD(MultiCureGap);
    FIELD(Count);
}

// A member missing from this list is neither saved nor loaded, and nothing reports it. XMin to
// ZMax come from the Boundaries base, which puts the box at the top level of the record. The order
// here matters for ordered_json, which keeps keys as they were inserted.
template <class Self, class F>
void PlateFields(Self& s, F&& f) {
    FIELD(PlateID);
    FIELD(ProfileID);
    FIELD(Profile);
    FIELD(CreatedDate);
    FIELD(StopLayers);
    FIELD(Path);
    FIELD(LowQualityLayerNumber);
    FIELD(AutoCenter);
    FIELD(Updated);
    FIELD(LastPrint);
    FIELD(PrintTime);
    FIELD(PrintEst);
    FIELD(ImageRotate);
    FIELD(MaskEffect);
    FIELD(XRes);
    FIELD(YRes);
    FIELD(ZRes);
    FIELD(MultiCure);
    FIELD(MultiThickness);
    FIELD(CureTimes);
    FIELD(DynamicThickness);
    FIELD(Offset);
    FIELD(OverHangs);
    FIELD(Risky);
    FIELD(IsFaulty);
    FIELD(Repaired);
    FIELD(FaultyLayers);
    FIELD(LayerFaults);
    FIELD(Corrupted);
    FIELD(TotalSolidArea);
    FIELD(BlackoutData);
    FIELD(LayersCount);
    FIELD(Processed);
    FIELD(Feedback);
    FIELD(ReSliceNeeded);
    FIELD(MultiMaterial);
    FIELD(PrintID);
    FIELD(MC);
    FIELD(XMin);
    FIELD(XMax);
    FIELD(YMin);
    FIELD(YMax);
    FIELD(ZMin);
    FIELD(ZMax);
}

#undef FIELD

}  // namespace

template <class Json>
void to_json(Json& j, const LayerInfo& v) {
    LayerInfoFields(v, [&](const char* key, const auto& x) { Put(j, key, x); });
}

template <class Json>
void from_json(const Json& j, LayerInfo& v) {
    LayerInfoFields(v, [&](const char* key, auto& x) { Get(j, key, x); });
}

template <class Json>
void to_json(Json& j, const IslandStart& v) {
    IslandStartFields(v, [&](const char* key, const auto& x) { Put(j, key, x); });
}

template <class Json>
void from_json(const Json& j, IslandStart& v) {
    IslandStartFields(v, [&](const char* key, auto& x) { Get(j, key, x); });
}

template <class Json>
void to_json(Json& j, const LayerFault& v) {
    LayerFaultFields(v, [&](const char* key, const auto& x) { Put(j, key, x); });
}

template <class Json>
void from_json(const Json& j, LayerFault& v) {
    LayerFaultFields(v, [&](const char* key, auto& x) { Get(j, key, x); });
}

template <class Json>
void to_json(Json& j, const MultiCureLayout& v) {
    MultiCureFields(v, [&](const char* key, const auto& x) { Put(j, key, x); });
}

template <class Json>
void from_json(const Json& j, MultiCureLayout& v) {
    MultiCureFields(v, [&](const char* key, auto& x) { Get(j, key, x); });
}

template <class Json>
void to_json(Json& j, const PlateStruct& p) {
    PlateFields(p, [&](const char* key, const auto& x) { Put(j, key, x); });
}

template <class Json>
void from_json(const Json& j, PlateStruct& p) {
    PlateFields(p, [&](const char* key, auto& x) { Get(j, key, x); });
}

// The template bodies are in this source file while the header only declares them, so other units
// link against these instances. Use with a further JSON type needs its own lines here, or the link
// fails.
#define INSTANTIATE(Type)                                        \
    template void to_json(nlohmann::json&, const Type&);         \
    template void to_json(nlohmann::ordered_json&, const Type&); \
    template void from_json(const nlohmann::json&, Type&);       \
    template void from_json(const nlohmann::ordered_json&, Type&);

// A new record type needs a line here besides its field list and its two conversions.
INSTANTIATE(LayerInfo)
INSTANTIATE(IslandStart)
INSTANTIATE(LayerFault)
INSTANTIATE(MultiCureLayout)
INSTANTIATE(PlateStruct)

#undef INSTANTIATE

}  // namespace stiltwork::plate
