/*
 * Checks the machine's settings record and the printer's status record: their JSON forms, the size
 * and Z-axis arithmetic, the clearing of clashing device addresses, and the pause and halt states.
 * Settings read from JSON end up as typed fields or as hardware values carried along unchanged,
 * and both are written back side by side at the top level. Saving and loading go through a file in
 * a temporary directory and report problems in the shared log, so that log is reset before it is
 * searched.
 */
#include "plate/configuration.hpp"

#include "core/log.hpp"
#include "core/settings.hpp"
#include "plate/status.hpp"
#include "support/paths.hpp"

#include <gtest/gtest.h>

namespace stiltwork::plate {
namespace {

using nlohmann::json;

TEST(Configuration, JsonKeepsKnownAndCarriedKeysAndDropsUnknownOnes) {
    auto doc = json::parse(R"({
        "Name": "Vat One", "ProjectorWidth": 2560, "ProjectorHeight": 1440, "XYRes": 47.25,
        "DisplayController": 2, "BarrelFactor": 0.5, "LightOutputFormula": "x*1.1",
        "VatWidth": 120.5, "ZAxisHeight": 160000, "RemoteSlicer": "",
        "ShieldUSBAddress": "/dev/ttyUSB0", "ZAxisPin": 17, "MaxSpeed": 12.5, "Theme": "dark",
        "Mute": true, "CustomValues": {"a": "b"}, "TopGcode": null,
        "SomethingNew": 1, "Email": ["x"]
    })");
    Configuration c = doc.get<Configuration>();
    EXPECT_EQ(c.Name, "Vat One");
    EXPECT_EQ(c.ProjectorWidth, 2560);
    EXPECT_EQ(c.XYRes, 47.25);
    // Absent from the document, so it keeps its default.
    EXPECT_EQ(c.YRes, 0);
    EXPECT_EQ(c.DisplayController, DisplayController::MonoBGRA);
    EXPECT_EQ(c.ZAxisHeight, 160000);
    EXPECT_EQ(c.ShieldUSBAddress, "/dev/ttyUSB0");

    nlohmann::ordered_json out = c;
    // Every key of the record is written, the slicer group at the top level.
    for (const char* key : {"Name", "UUID", "YRes", "PreviewWidth", "AreaPaddingTop", "BarrelX", "ImageMirror",
                            "LeadscrewPitch", "DefaultProfile", "AutoSlice", "USBDisplayBaud", "Lang"}) {
        EXPECT_TRUE(out.contains(key)) << key;
    }
    // The exact count catches a key left out as well as one too many: every hardware key is
    // written, even those the document did not have.
    EXPECT_EQ(out.size(), 30 + HardwareKeys().size());
    EXPECT_FALSE(out.contains("SomethingNew"));
    EXPECT_FALSE(out.contains("Lock"));
    EXPECT_FALSE(out.contains("SettingsPath"));
    // Hardware settings come back exactly as they came; absent ones are null.
    EXPECT_EQ(out["ZAxisPin"], 17);
    EXPECT_EQ(out["MaxSpeed"], 12.5);
    EXPECT_EQ(out["Mute"], true);
    EXPECT_EQ(out["CustomValues"], json::parse(R"({"a": "b"})"));
    EXPECT_EQ(out["Email"], json::parse(R"(["x"])"));
    EXPECT_TRUE(out["TopGcode"].is_null());
    EXPECT_TRUE(out["Lang"].is_null());
    // These three numbers are exact in binary, so their text must match digit for digit.
    EXPECT_EQ(out["VatWidth"].dump(), "120.5");
    EXPECT_EQ(out["BarrelFactor"].dump(), "0.5");
    EXPECT_EQ(out["XYRes"].dump(), "47.25");
    // Written and read again, the record is the same.
    Configuration again = json::parse(out.dump()).get<Configuration>();
    // Comparing the written forms covers all keys at once, typed and carried alike.
    EXPECT_EQ(nlohmann::ordered_json(again), out);

    // A value of the wrong JSON type is refused, not converted: a number given as text, then a
    // number where an address is expected.
    EXPECT_THROW(json::parse(R"({"ProjectorWidth": "2560"})").get<Configuration>(), Error);
    EXPECT_THROW(json::parse(R"({"ShieldUSBAddress": 5})").get<Configuration>(), Error);
}

TEST(Configuration, DisplayModes) {
    struct Case {
        std::uint8_t controller;
        // The mode and the two flags are separate answers: controllers 1 and 2 are both mono but
        // differ in byte order, and 3 is 3-bit without being mono.
        const char* mode;
        bool mono, threeBit;
    };
    // An unknown controller (7) is kept as read and drawn like a gray screen.
    for (auto [controller, mode, mono, threeBit] :
         {Case{0, "RGBA8888", false, false}, Case{1, "RGBA8888", true, false}, Case{2, "BGRA8888", true, false},
          Case{3, "3bit", false, true}, Case{7, "RGBA8888", false, false}}) {
        Configuration c;
        from_json(nlohmann::json{{"DisplayController", controller}}, c);
        EXPECT_EQ(nlohmann::json(c)["DisplayController"], controller);
        EXPECT_EQ(c.MonoMode(), mode);
        EXPECT_EQ(c.IsMono(), mono);
        EXPECT_EQ(c.Is3bit(), threeBit);
    }
}

TEST(Configuration, SizesAndZAxisConversions) {
    Configuration c;
    c.ProjectorWidth = 2560;
    c.ProjectorHeight = 1440;
    c.XYRes = 50;
    c.LeadscrewPitch = 2;
    c.MotorDegree = 1.8;
    c.MicroStep = 16;
    c.ZAxisHeight = 160000;
    c.ResinDistanceMm = 1.25;
    c.VatWidth = 100;
    c.VatHeight = 50;
    // A 1.8 degree motor makes 200 steps a turn, times 16 microsteps is 3200 pulses. One turn
    // lifts 2 mm, so a pulse is 2000 / 3200 = 0.625 micron, and 160000 pulses are 100000 micron.
    EXPECT_DOUBLE_EQ(c.ZPulseSize(), 0.625);
    EXPECT_EQ(c.ZAxisHeightMicron(), 100000);
    auto [x, y, z] = c.PlatformSize();
    // 2560 pixels of 50 micron are 128 mm, and 1440 of them are 72 mm. The height is the 100000
    // micron from above in millimetres.
    EXPECT_DOUBLE_EQ(x, 128);
    EXPECT_DOUBLE_EQ(y, 72);  // YRes 0 takes XYRes
    EXPECT_DOUBLE_EQ(z, 100);
    c.YRes = 25;
    EXPECT_DOUBLE_EQ(std::get<1>(c.PlatformSize()), 36);
    // 50 / 0.625 is exactly 80, and 50.2 / 0.625 = 80.32 also gives 80.
    EXPECT_EQ(c.MicronToPulse(50), 80);
    EXPECT_EQ(c.MicronToPulse(50.2), 80);
    // 81 * 0.625 = 50.625 becomes 50, so the fraction is cut off; rounding would give 51.
    EXPECT_EQ(c.PulseToMicron(81), 50);
    EXPECT_EQ(c.ResinMicron(), 1250);
    // 100 * 50 * 10 = 50000, divided by 1000.
    EXPECT_FLOAT_EQ(c.ResinAmount(10), 50);
    EXPECT_FLOAT_EQ(c.DisplayRatio(), 2560.f / 1440.f);

    // A machine without Z settings converts to 0 rather than to an undefined number.
    Configuration blank;
    EXPECT_EQ(blank.MicronToPulse(50), 0);
    EXPECT_EQ(blank.PulseToMicron(10), 0);
    EXPECT_EQ(blank.ZAxisHeightMicron(), 0);
    EXPECT_EQ(std::get<2>(blank.PlatformSize()), 0);
    // Width over height would be 0 / 0 here.
    EXPECT_EQ(blank.DisplayRatio(), 0);
}

TEST(Configuration, SaveKeepsTheControllerAddressFromBeingUsedTwice) {
    struct Case {
        const char *shield, *usb, *projector;
        const char *usbAfter, *projectorAfter, *message;
    };
    // The controller board keeps its address against both others, and the USB display keeps its
    // own against the projector. The one that gives way ends up with an empty address.
    const Case cases[] = {
        {"/dev/a", "/dev/a", "/dev/b", "", "/dev/b",
         "USB Display has been disabled as using same address as Controller board"},
        {"/dev/a", "/dev/b", "/dev/a", "/dev/b", "",
         "Projector communication has been disabled as using same address as Controller board"},
        {"/dev/a", "/dev/b", "/dev/b", "/dev/b", "",
         "Projector communication has been disabled as using same address as USB display board"},
        {"", "", "", "", "", nullptr},
    };
    testing::TempDir dir;
    for (const auto& k : cases) {
        // Without a reset for each case, a message from an earlier row could satisfy the check of
        // this one.
        log::ResetForTests();
        Configuration c;
        c.SettingsPath = (dir / "machine.json").string();
        c.ShieldUSBAddress = k.shield;
        c.USBDisplayAddress = k.usb;
        c.ProjectorAddress = k.projector;
        c.Save();
        // A fresh record shows what reached the file, not what Save left in memory.
        Configuration loaded;
        loaded.Load(c.SettingsPath);
        EXPECT_EQ(loaded.USBDisplayAddress, k.usbAfter);
        EXPECT_EQ(loaded.ProjectorAddress, k.projectorAfter);
        // The path is not among the written keys, so Load has to take it from its argument.
        EXPECT_EQ(loaded.SettingsPath, c.SettingsPath);
        if (k.message) {
            EXPECT_NE(log::Display().find(k.message), std::string::npos) << k.message;
        }
    }
    log::ResetForTests();
    Configuration missing;
    // Loading a file that does not exist does not throw; the log alone tells of it.
    missing.Load((dir / "none.json").string());
    EXPECT_NE(log::Display().find("issue. stat"), std::string::npos) << log::Display();
}

TEST(StatusStruct, OnlyItsSerialisedKeysAreWrittenAndPausingNeedsAPrint) {
    StatusStruct s;
    s.Version = 512;
    // Widened to double, this float would print as 12.300000190734863, so the short text expected
    // below shows that it is written with float precision.
    s.PlateHeight = 12.3f;
    s.Camera = -1;
    nlohmann::ordered_json out = s;
    EXPECT_EQ(out.size(), 19u);
    EXPECT_EQ(out["PlateHeight"].dump(), "12.3");
    EXPECT_EQ(out["Camera"], -1);
    for (const char* hidden : {"Version", "State", "Hostname", "Printing", "Status"}) {
        EXPECT_FALSE(out.contains(hidden)) << hidden;
    }
    // Nothing is printing yet, so this call must leave both the state and the flag alone.
    s.Pause();
    EXPECT_EQ(s.State, 0);
    EXPECT_FALSE(s.Paused);
    s.Printing = true;
    s.Pause();
    EXPECT_EQ(s.State, 2);
    EXPECT_TRUE(s.Paused);
    // Halting also ends the pause that is still in force from the step before.
    s.Halt();
    EXPECT_EQ(s.State, 4);
    EXPECT_TRUE(s.Halted);
    EXPECT_FALSE(s.Paused);
    // Goes to state 1 even straight after a halt, with no pause left to end.
    s.Unpause();
    EXPECT_EQ(s.State, 1);
}

}  // namespace
}  // namespace stiltwork::plate
