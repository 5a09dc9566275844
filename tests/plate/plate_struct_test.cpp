/*
 * Checks the JSON form of PlateStruct and LayerInfo by dumping filled objects, comparing keys and
 * text, and reading the text back. Writing goes through ordered_json, which keeps insertion order,
 * so the exact strings below also fix the order of the keys. Reading goes through plain json,
 * which sorts its keys, so the round trips show that parsing does not depend on that order.
 */
#include "plate/plate_struct.hpp"

#include "core/error.hpp"

#include <gtest/gtest.h>

namespace stiltwork::plate {
namespace {

using nlohmann::json;

TEST(PlateStruct, RoundTripKeepsEveryKeyWithTheBoxAtTheTopLevel) {
    PlateStruct p;
    p.PlateID = 7;
    p.Path = "part/a";
    p.XRes = 50;
    p.ZRes = 25.5;
    p.MaskEffect = 0.1f;
    p.CureTimes = {2.5, 3};
    p.DynamicThickness = {0.05f, 0.1f};
    p.OverHangs = {4};
    p.Risky = true;
    p.MC.Count = 2;
    p.MC.X = {10, 200};
    p.MC.MultiCureGap = 7;
    p.XMin = -1.5f;
    p.ZMax = 10;
    p.FillAreas = {LayerInfo{1, 1, 1, 0, 0, 5, 5, 1}};
    p.CustomDir = "/tmp/lumo-slicer1";
    p.Rectangles = {BlackoutRect{1, 2, 3, 4}};
    p.Status = 3;

    nlohmann::ordered_json out = p;
    // Null and zero fields are counted too, so a newly serialised field must raise this number.
    // FillAreas, Rectangles, CustomDir and Status hold values here and are still left out.
    EXPECT_EQ(out.size(), 44u);
    for (const char* hidden : {"FillAreas", "Rectangles", "CustomDir", "Status", "Box"}) {
        EXPECT_FALSE(out.contains(hidden)) << hidden;
    }
    EXPECT_EQ(out["XMin"].dump(), "-1.5");
    EXPECT_EQ(out["ZMax"], 10);
    EXPECT_EQ(out["YMax"], 0);
    EXPECT_TRUE(out["Profile"].is_null());
    EXPECT_TRUE(out["FaultyLayers"].is_null());
    EXPECT_TRUE(out["LayerFaults"].is_null());
    // Floats keep their short form. Widened to double first, 0.1f would print as
    // 0.10000000149011612.
    EXPECT_EQ(out["MaskEffect"].dump(), "0.1");
    EXPECT_EQ(out["MC"].dump(),
              R"({"StartX":0,"StartY":0,"Width":0,"Height":0,"X":[10,200],"Y":null,"MultiCureGap":7,"Count":2})");
    EXPECT_EQ(out["DynamicThickness"].dump(), "[0.05,0.1]");

    PlateStruct back = json::parse(out.dump()).get<PlateStruct>();
    // Compared as JSON, not as structs, because back has lost the hidden fields that p still
    // holds.
    EXPECT_EQ(nlohmann::ordered_json(back), out);
    EXPECT_EQ(back.Box(), p.Box());
    EXPECT_EQ(back.MC, p.MC);
    EXPECT_TRUE(back.FillAreas.empty());
    EXPECT_TRUE(back.CustomDir.empty());
}

TEST(PlateStruct, CarriesItsProfileAndIgnoresUnknownKeys) {
    auto doc = json::parse(R"({"PlateID": 3, "Profile": {"ProfileID": 9, "Depth": 50}, "NotAField": 1, "XMax": 12})");
    PlateStruct p = doc.get<PlateStruct>();
    ASSERT_TRUE(p.Profile.has_value());
    EXPECT_EQ(p.Profile->ProfileID, 9);
    EXPECT_EQ(p.Profile->Depth, 50);
    EXPECT_EQ(p.XMax, 12);
    EXPECT_EQ(p.XMin, 0);  // absent box fields stay zero, not an empty box's extremes
    nlohmann::ordered_json out = p;
    EXPECT_EQ(out["Profile"]["ProfileID"], 9);
    EXPECT_FALSE(out.contains("NotAField"));
    // A Profile of the wrong type has to surface as the project's Error, not as an nlohmann
    // exception.
    EXPECT_THROW(json::parse(R"({"Profile": 5})").get<PlateStruct>(), Error);
}

TEST(LayerInfo, InfoJsonElement) {
    // The values are positional, so a member inserted into LayerInfo shifts them. Starts is left
    // empty and is written as null.
    LayerInfo info{12.5f, 10, 2.5f, 1, 2, 30, 40, 2, true, 12.25f, 3, 9.5f, 0.5f, 1, 2};
    nlohmann::ordered_json out = info;
    EXPECT_EQ(
        out.dump(),
        R"({"TotalSolidArea":12.5,"LargestArea":10,"SmallestArea":2.5,"MinX":1,"MinY":2,"MaxX":30,"MaxY":40,"AreaCount":2,)"
        R"("Checked":true,"LitArea":12.25,"Islands":3,"LargestIsland":9.5,"SmallestIsland":0.5,"Unsupported":1,"OpenOutlines":2,)"
        R"("Starts":null})");
    EXPECT_EQ(json::parse(out.dump()).get<LayerInfo>(), info);
    // Where the island that starts in mid-air is.
    info.Starts = {{120, 80, 7.5f, -0.25f, 100, 60, 140, 99, 9.5f}};
    out = info;
    EXPECT_EQ(out["Starts"].dump(),
              R"([{"PX":120,"PY":80,"X":7.5,"Y":-0.25,"MinX":100,"MinY":60,"MaxX":140,"MaxY":99,"Area":9.5}])");
    EXPECT_EQ(json::parse(out.dump()).get<LayerInfo>(), info);
    // An element written before the layer check reads as not checked.
    auto old = json::parse(R"({"TotalSolidArea":12.5,"AreaCount":2})").get<LayerInfo>();
    EXPECT_FALSE(old.Checked);
    EXPECT_EQ(old.Islands, 0);
}

}  // namespace
}  // namespace stiltwork::plate
