// The registry, the option sets, the default per-layer rules, the print duration and the
// parallel layer walk.
#include "printfile/layers.hpp"
#include "printfile/png.hpp"
#include "printfile/uvj/uvj_config.hpp"
#include "printfile/zip.hpp"
#include "synthetic_print.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace stiltwork::printfile {
namespace {

using testing::DecodeAs;
using testing::ErrorOf;
using testing::SyntheticPrint;

// The suffix is taken from the file name, so the dot in a directory name does no harm. The match
// is case-sensitive: .CTB is unknown although .ctb is registered.
TEST(Registry, FindsFormatsByExactExtension) {
    EXPECT_EQ(NewFormat("dir.x/plate.ctb", {}).Suffix, ".ctb");
    EXPECT_EQ(NewFormat("plate.pw0", {}).Suffix, ".pw0");
    EXPECT_EQ(ErrorOf([] { NewFormat("plate.CTB", {}); }), "plate.CTB: File extension unknown");
    EXPECT_EQ(ErrorOf([] { NewFormat("plate.stl", {}); }), "plate.stl: File extension unknown");
    for (const char* suffix : {".uvj", ".cbddlp", ".photon", ".ctb", ".pws", ".pw0", ".sl1"}) {
        EXPECT_NO_THROW(NewFormat(std::string("x") + suffix, {})) << suffix;
    }
}

TEST(Registry, KnowsMachinesAndRefusesDuplicates) {
    // This is a copy of the list, so the lookups with [] below cannot add entries to the registry
    // itself.
    auto machines = Machines();
    ASSERT_TRUE(machines.contains("mars2-pro"));
    EXPECT_EQ(machines["mars2-pro"].Extension, ".ctb");
    // A machine carries its format options in the same form as on a command line.
    EXPECT_EQ(machines["mars2-pro"].Args, std::vector<std::string>{"--version=3"});
    EXPECT_EQ(machines["photon0"].Machine.Size.X, 480);
    // The name "mars" is already taken, and the call must fail instead of replacing the existing
    // entry.
    EXPECT_EQ(ErrorOf([] { RegisterMachine("mars", "a", "b", 1, 1, 1, 1, ".cbddlp", {}); }),
              "name already exists in Machine list");
}

// Parsing stops at the first argument that is not an option, so the "-v", "3" after out.ctb are
// left over and not applied. A "--" ends the options too and is itself removed, which lets a file
// name start with a dash. Numbers may be hexadecimal, as in 0x10.
TEST(Options, ParseEveryFormAndStopAtFirstFile) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> rest;
    } cases[] = {
        {{"--version=2", "out.ctb"}, {"out.ctb"}},
        {{"--version", "2", "out.ctb", "-v", "3"}, {"out.ctb", "-v", "3"}},
        {{"-v", "2", "-e", "0x10"}, {}},
        {{"-v=2", "--", "-odd.ctb"}, {"-odd.ctb"}},
    };
    for (const auto& c : cases) {
        Format format = NewFormat("a.ctb", c.args);
        EXPECT_TRUE(format.formatter().Parsed());
        EXPECT_EQ(format.Args(), c.rest);
        EXPECT_EQ(format.formatter().NArg(), static_cast<int>(c.rest.size()));
    }
    EXPECT_EQ(ErrorOf([] { NewFormat("a.ctb", {"--colour=red"}); }), "option provided but not defined: --colour=red");
    EXPECT_EQ(ErrorOf([] { NewFormat("a.ctb", {"--version"}); }), "option needs an argument: --version");
    // The error names the long form of the option even when the short one was given.
    EXPECT_EQ(ErrorOf([] { NewFormat("a.ctb", {"-v", "two"}); }), "invalid value \"two\" for option --version");
    std::ostringstream help;
    NewFormat("a.sl1", {}).formatter().PrintDefaults(help);
    EXPECT_NE(help.str().find("--material-name"), std::string::npos);
    // The help must show default values as well as option names.
    EXPECT_NE(help.str().find("3DM-ABS @"), std::string::npos);
}

// The height of a layer is (index + 1) * layer height, rounded to 0.01 mm: 400 * 0.05 = 20, while
// a first layer of 0.035 goes to 0.04. The product is rounded, not the layer height, or errors
// would add up with the index.
TEST(DefaultRules, LayerHeightsRoundToHundredths) {
    EXPECT_FLOAT_EQ(DefaultLayerZ(0.05f, 0), 0.05f);
    EXPECT_FLOAT_EQ(DefaultLayerZ(0.035f, 0), 0.04f);
    EXPECT_FLOAT_EQ(DefaultLayerZ(0.05f, 399), 20.0f);
}

// Layers 0 and 1 are bottom layers, 2 to 4 are blended and 5 is the first normal one. Three
// transition layers split the way into four steps, so the factors are 1/4, 2/4 and 3/4. Layer 3,
// for example, gets 50 + (10 - 50) * 0.5 = 30 s of light and a lift speed of 60 + 40 * 0.5 = 80.
TEST(DefaultRules, TransitionLayersBlendTowardsNormal) {
    Exposure normal{10, 2, 200, 5, 100, 1, 50};
    Bottom bottom;
    static_cast<Exposure&>(bottom) = {50, 4, 0, 9, 60, 3, 90};
    bottom.Count = 2;
    bottom.Transition = 3;
    struct Case {
        int index;
        double factor;
    } cases[] = {{0, 0}, {1, 0}, {2, 0.25}, {3, 0.5}, {4, 0.75}, {5, 1}};
    for (const auto& c : cases) {
        Exposure e = DefaultLayerExposure(normal, bottom, c.index);
        EXPECT_NEAR(e.LightOnTime, 50 + (10 - 50) * c.factor, 1e-5) << c.index;
        EXPECT_NEAR(e.LiftSpeed, 60 + (100 - 60) * c.factor, 1e-4) << c.index;
        EXPECT_NEAR(e.RetractHeight, 3 + (1 - 3) * c.factor, 1e-5) << c.index;
        // A power of 0 means full power; blended layers have no power of their own.
        EXPECT_EQ(e.LightPWM, c.index == 5 ? 200 : 255) << c.index;
    }
}

TEST(Duration, AddsExposureAndMoves) {
    EXPECT_FLOAT_EQ(ExposureSeconds({10, 2, 0, 5, 60, 1, 120}), 12 + 5 + (2 + 5) / 2.0f);
    EXPECT_FLOAT_EQ(ExposureSeconds({10, 2, 0, 5, 60, 1, 0}), 12 + 5 + 5);  // lift counted twice
    // A lift speed of 0 adds no time for moves, which avoids a division by zero and leaves only
    // the 10 + 2 s of light on and off.
    EXPECT_FLOAT_EQ(ExposureSeconds({10, 2, 0, 5, 0, 1, 0}), 12);
    SyntheticPrint print;  // 2 bottom layers of 40 s, 3 normal of 8 s
    // Each exposure is cut to whole nanoseconds before it is multiplied by its number of layers.
    // The comparison below is exact, so summing in floating point first could give a different
    // last digit.
    auto seconds = [](const Exposure& e) { return static_cast<std::int64_t>(ExposureSeconds(e) * 1e9); };
    EXPECT_EQ(PrintDuration(print).count(), 2 * seconds(print.Bottom()) + 3 * seconds(print.Exposure()));
}

TEST(WithAllLayers, VisitsEveryLayerOnceWithBoundedWorkers) {
    SyntheticPrint print(4, 4, 50);
    std::mutex mutex;
    std::multiset<int> seen;
    std::atomic<int> running{0}, peak{0};
    // The callback runs on several threads at once, so the counters are atomic and the set is
    // guarded by the mutex. The checks after the call read them without a lock, which relies on
    // the workers being finished when it returns.
    WithAllLayers(print, [&](const Printable&, int index) {
        int now = ++running;
        int old = peak.load();
        // Raises the peak to now unless another thread has stored a higher value. A failed
        // exchange reloads old, so the condition is tested again with the current peak.
        while (now > old && !peak.compare_exchange_weak(old, now)) {
        }
        // Holding a layer for a moment lets the workers overlap; without it the peak might never
        // come near the limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --running;
        std::lock_guard lock(mutex);
        seen.insert(index);
    });
    EXPECT_EQ(seen.size(), 50u);
    // Together with the total of 50 this rules out both skipped and repeated layers.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen.count(i), 1u);
    // hardware_concurrency may return 0 when the number is not known, and the walk still needs one
    // worker.
    EXPECT_LE(peak.load(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

TEST(WithAllLayers, StopsAndRethrowsTheFirstFailure) {
    SyntheticPrint print(4, 4, 1000);
    std::atomic<int> calls{0};
    EXPECT_EQ(ErrorOf([&] {
                  WithAllLayers(print, [&](const Printable&, int index) {
                      ++calls;
                      if (index == 3) Fail("layer {} failed", index);
                      // Slow layers, so the stop is seen long before the walk could finish.
                      std::this_thread::sleep_for(std::chrono::microseconds(300));
                  });
              }),
              "layer 3 failed");
    EXPECT_LT(calls.load(), 1000);
}

// The first callback makes a layer on a worker, the second finishes it. A made layer counts as
// held until its finish call ends, and that number may not exceed the window. A window of 1
// therefore forces making and finishing to alternate.
TEST(WithLayersInOrder, FinishesInLayerOrderHoldingAtMostTheWindow) {
    // Uneven layer times, so the workers complete layers out of order.
    SyntheticPrint print(4, 4, 60);
    for (int window : {1, 3}) {
        SCOPED_TRACE(window);
        std::mutex mutex;
        std::vector<int> finished;
        int held = 0, peak = 0, calls = 0, concurrent = 0;
        WithLayersInOrder(
            print,
            [&](const Printable&, int index) {
                std::this_thread::sleep_for(std::chrono::microseconds(index % 3 == 0 ? 2000 : 100));
                std::lock_guard lock(mutex);
                peak = std::max(peak, ++held);
            },
            [&](int index) {
                {
                    std::lock_guard lock(mutex);
                    ++calls;
                    ++concurrent;
                    EXPECT_EQ(concurrent, 1) << "finish calls overlap";
                    finished.push_back(index);
                }
                // Keeps the call open for a while with concurrent raised, so that a second finish
                // call would be seen.
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                std::lock_guard lock(mutex);
                --concurrent;
                --held;
            },
            window);
        std::vector<int> expected(60);
        for (int i = 0; i < 60; ++i) expected[i] = i;
        EXPECT_EQ(finished, expected);
        EXPECT_EQ(calls, 60);
        EXPECT_LE(peak, window);
        // Layers counted as made have been finished as well, so nothing is left waiting at the
        // end.
        EXPECT_EQ(held, 0);
    }
}

TEST(WithLayersInOrder, StopsOnAFailureInMakingOrFinishing) {
    SyntheticPrint print(4, 4, 1000);
    // The same failure at layer 5 is raised once while making the layer and once while finishing
    // it; both must reach the caller with their message.
    for (const bool inFinish : {false, true}) {
        SCOPED_TRACE(inFinish);
        std::atomic<int> finished{0};
        EXPECT_EQ(ErrorOf([&] {
                      WithLayersInOrder(
                          print,
                          [&](const Printable&, int index) {
                              if (!inFinish && index == 5) Fail("layer {} failed", index);
                              std::this_thread::sleep_for(std::chrono::microseconds(300));
                          },
                          [&](int index) {
                              if (inFinish && index == 5) Fail("layer {} failed", index);
                              // Counted after the possible failure, so the failing call does not
                              // count. A failure in finishing thus leaves exactly layers 0 to 4,
                              // while one in making may stop the walk before those are finished.
                              ++finished;
                          },
                          4);
                  }),
                  "layer 5 failed");
        // Nothing from the failed layer on is finished; a failed finish comes after all before it.
        if (inFinish) {
            EXPECT_EQ(finished.load(), 5);
        } else EXPECT_LE(finished.load(), 5);
    }
}

std::string Archive(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::ostringstream out;
    ZipWriter zip(out);
    for (const auto& [name, data] : entries) zip.Add(name, data);
    zip.Close();
    return out.str();
}

std::string OnePixelPng(std::uint8_t gray) {
    GrayImage image(1, 1);
    image.pixels[0] = gray;
    Bytes png = EncodePng(image);
    return std::string(png.begin(), png.end());
}

TEST(Uvj, TakesHeightsAndExposuresFromPropertiesWithoutLayerList) {
    const std::string config = R"({"Properties": {
        "Size": {"X": 1, "Y": 1, "Millimeter": {"X": 1, "Y": 1}, "Layers": 2, "LayerHeight": 0.035},
        "Exposure": {"LightOnTime": 8, "LightOffTime": 1, "LiftHeight": 5, "LiftSpeed": 60},
        "Bottom": {"LightOnTime": 30, "LightOffTime": 1, "LightPWM": 100, "LiftHeight": 5, "LiftSpeed": 60,
                   "Count": 1, "Transition": 0}}})";
    auto print = DecodeAs("a.uvj", Archive({{"config.json", config},
                                            {"slice/00000000.png", OnePixelPng(9)},
                                            {"slice/00000001.png", OnePixelPng(200)}}));
    EXPECT_FLOAT_EQ(print->LayerZ(0), 0.04f);
    EXPECT_FLOAT_EQ(print->LayerZ(1), 0.07f);
    EXPECT_FLOAT_EQ(print->LayerExposure(0).LightOnTime, 30);
    EXPECT_EQ(print->LayerExposure(0).LightPWM, 100);
    EXPECT_EQ(print->Exposure().LightPWM, 255);  // left out of the file
    EXPECT_FLOAT_EQ(print->LayerExposure(1).LightOnTime, 8);
    EXPECT_EQ(print->LayerImage(1).pixels, Bytes{200});
}

// A missing LightPWM is read as 255, so both 0 and 255, which mean full power, can be left out
// without changing the print. Zero retract values are dropped in the same way.
TEST(Uvj, WritesFullPowerAndZeroRetractAsLeftOut) {
    uvj::UVJConfig config;
    config.Exposure = {8, 1, 0, 5, 60, 0, 0};
    const std::string text = uvj::ConfigToJson(config).dump();
    EXPECT_EQ(text.find("LightPWM"), std::string::npos);
    EXPECT_EQ(text.find("RetractHeight"), std::string::npos);
    EXPECT_EQ(text.find("RetractSpeed"), std::string::npos);

    SyntheticPrint print(2, 2, 1);
    const std::string file = testing::EncodeTo(print, "a.uvj");
    ZipReader zip(std::make_shared<Bytes>(file.begin(), file.end()));
    auto json = zip.Read("config.json");
    std::string written(json->begin(), json->end());
    EXPECT_EQ(written.find("LightPWM"), std::string::npos);  // 255 is full power
    EXPECT_NE(written.find("\n  \"Properties\""), std::string::npos);
    // The number must be written in its shortest float form. Widened to double, 0.05f would print
    // as 0.05000000074505806. The line break right after it also shows that no comma follows.
    EXPECT_NE(written.find("\"LayerHeight\": 0.05\n"), std::string::npos) << written;  // float32 as written
}

// The cases also fix the order of the checks. The archive with one listed layer has no pictures at
// all, yet the layer count is what gets reported. The junk preview is refused on opening even
// though the slices beside it are no PNGs either, since those are not decoded yet.
TEST(Uvj, RefusesIncompleteArchives) {
    const std::string config2 = R"({"Properties": {"Size": {"X": 1, "Y": 1, "Layers": 2}}})";
    const std::string config2WithOneLayer =
        R"({"Properties": {"Size": {"X": 1, "Y": 1, "Layers": 2}}, "Layers": [{"Z": 1}]})";
    struct Case {
        std::string archive;
        std::string error;
    } cases[] = {
        {"not a zip", "zip: "},
        {Archive({{"slice/00000000.png", OnePixelPng(1)}}), "config.json not found in archive"},
        {Archive({{"config.json", "{"}}), "config.json: "},
        {Archive({{"config.json", config2}, {"slice/00000000.png", OnePixelPng(1)}}),
         "slice/00000001.png: Missing from archive"},
        {Archive({{"config.json", config2WithOneLayer}}), "config.json: expected 2 layers, found 1 layers"},
        {Archive({{"config.json", config2},
                  {"slice/00000000.png", "x"},
                  {"slice/00000001.png", "x"},
                  {"preview/tiny.png", "junk"}}),
         "preview/tiny.png: png: "},
    };
    for (const auto& c : cases) {
        // Only part of the message is compared, because the text after the prefix comes from the
        // zip, JSON or PNG reading.
        EXPECT_NE(ErrorOf([&] { DecodeAs("a.uvj", c.archive); }).find(c.error), std::string::npos) << c.error;
    }
    // Opening checks that the slice entries exist, not what they hold, so the damaged layer 0
    // shows only when its image is fetched.
    auto print = DecodeAs(
        "a.uvj",
        Archive({{"config.json", config2}, {"slice/00000000.png", "x"}, {"slice/00000001.png", OnePixelPng(1)}}));
    EXPECT_NE(ErrorOf([&] { print->LayerImage(0); }).find("Layer 0: png: "), std::string::npos);
    // The picture is a valid PNG but 1 pixel wide where the settings say 2, so the size has to be
    // compared after decoding.
    auto wrongSize =
        DecodeAs("a.uvj", Archive({{"config.json", R"({"Properties": {"Size": {"X": 2, "Y": 1, "Layers": 1}}})"},
                                   {"slice/00000000.png", OnePixelPng(1)}}));
    EXPECT_EQ(ErrorOf([&] { wrongSize->LayerImage(0); }), "Layer 0: image is 1x1, expected 2x1");
}

}  // namespace
}  // namespace stiltwork::printfile
