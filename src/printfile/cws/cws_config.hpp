#pragma once
// The settings block that leads the G-code of a ".cws" archive: one commented "name = value"
// line per setting, in a fixed order, which the Elfin reads back by display name.
#include <string>
#include <string_view>

namespace stiltwork::printfile::cws {

struct CwsConfig {
    float Xppm = 0;  // pixels per mm across the image width
    float Yppm = 0;  // pixels per mm across the image height
    int XResolution = 0;
    int YResolution = 0;
    float LayerThickness = 0;  // mm
    int LayerTime = 0;         // ms
    bool RenderOutlines = false;
    int OutlineWidthInset = 2;
    int OutlineWidthOutset = 0;
    int BottomLayersTime = 0;  // ms
    int BottomLayers = 0;
    int BlankingLayerTime = 0;  // ms
    std::string BuildDirection = "Bottom_Up";
    int LiftDistance = 0;  // mm
    int SlideTileValue = 0;
    bool UseMainliftGCodeTab = false;
    bool AntiAliasing = true;
    float AntiAliasingValue = 2;
    float ZLiftFeedRate = 0;        // mm/min
    float ZBottomLiftFeedRate = 0;  // mm/min
    float ZLiftRetractRate = 0;     // mm/min
    bool FlipX = true;
    bool FlipY = true;
    int Layers = 0;
};

// The "Build and Slicing Parameters" lines, one per setting.
std::string SettingsLines(const CwsConfig& config);

// Sets the fields whose display names appear in the comment lines of text; other lines are
// ignored. A number that does not parse fails with the setting's name.
void ParseSettings(std::string_view text, CwsConfig& config);

}  // namespace stiltwork::printfile::cws
