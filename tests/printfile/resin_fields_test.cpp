// The fields a printer shows about the resin a print takes: the volume of the lit pixels (by the
// screen's size in mm, not the model's), the resin's name and, with a price per litre, the cost.
#include "printfile/cbddlp/cbddlp_records.hpp"
#include "printfile/ctb/ctb_records.hpp"
#include "printfile/fdg/fdg_records.hpp"
#include "printfile/zip.hpp"
#include "synthetic_print.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace stiltwork::printfile {
namespace {

using testing::EncodeTo;
using testing::SyntheticPrint;

using testing::At;

// ml of one fully lit pixel of the synthetic print: 12.8 × 9.6 mm over 64 × 48 pixels, 0.05 mm.
constexpr double kPixelMl = (12.8 / 64) * (9.6 / 48) * 0.05 / 1000;

// Lit pixels of the print: every non-zero pixel, or grey pixels by their share of full light.
double Lit(const Printable& print, bool weighted) {
    double lit = 0;
    for (int i = 0; i < print.Size().Layers; ++i)
        for (std::uint8_t v : print.LayerImage(i).pixels) lit += weighted ? v / 255.0 : (v != 0);
    return lit;
}

TEST(ResinFields, VolumeAndCostFollowTheLitPixelsAndThePrice) {
    SyntheticPrint print;
    print.Props().Metadata[kMaterialName] = std::string("Tough Grey");
    print.Props().Metadata[kPricePerLitre] = 40.0;
    const double counted = Lit(print, false) * kPixelMl;
    ASSERT_GT(counted, 0.001);

    // The FDG header once stated two hundred times the volume. (Its encoder counts the pixels
    // its 7-bit runs keep lit, so the faintest grey drops out: within 1 %.)
    const std::string fdgFile = EncodeTo(print, "a.fdg");
    auto fdg = At<fdg::Header>(fdgFile, 0);
    EXPECT_NEAR(fdg.VolumeMilliliters, counted, 0.01 * counted);
    EXPECT_NEAR(fdg.CostDollars, fdg.VolumeMilliliters / 1000 * 40, 1e-7);

    const std::string ctbFile = EncodeTo(print, "a.ctb");
    auto ctb = At<ctb::ParamRecord>(ctbFile, At<ctb::Header>(ctbFile, 0).ParamOffset);
    EXPECT_GT(ctb.VolumeMilliliters, 0);
    EXPECT_NEAR(ctb.CostDollars, ctb.VolumeMilliliters / 1000 * 40, 1e-7);

    const std::string cbddlpFile = EncodeTo(print, "a.cbddlp");
    auto cbddlp = At<chitu::ParamRecord>(cbddlpFile, At<cbddlp::Header>(cbddlpFile, 0).ParamOffset);
    EXPECT_GT(cbddlp.VolumeMilliliters, 0);
    EXPECT_NEAR(cbddlp.CostDollars, cbddlp.VolumeMilliliters / 1000 * 40, 1e-7);

    const std::string zipFile = EncodeTo(print, "a.zip");
    ZipReader zip(std::make_shared<Bytes>(zipFile.begin(), zipFile.end()));
    auto gcode = zip.Read("run.gcode");
    ASSERT_TRUE(gcode);
    const std::string g(gcode->begin(), gcode->end());
    EXPECT_NE(g.find("\n;resin:Tough Grey\n"), std::string::npos) << g.substr(0, 300);
    const auto volumeAt = g.find("\n;volume:");
    ASSERT_NE(volumeAt, std::string::npos);
    const double volume = std::stod(g.substr(volumeAt + 9));
    EXPECT_NEAR(volume, Lit(print, true) * kPixelMl, 1e-5);
    const auto priceAt = g.find("\n;price:");
    ASSERT_NE(priceAt, std::string::npos);
    EXPECT_NEAR(std::stod(g.substr(priceAt + 8)), volume / 1000 * 40, 1e-6);

    // Without a price there is no cost to state; FDG keeps its fixed figure per gram.
    print.Props().Metadata.erase(kPricePerLitre);
    const std::string noPrice = EncodeTo(print, "a.ctb");
    EXPECT_EQ(At<ctb::ParamRecord>(noPrice, At<ctb::Header>(noPrice, 0).ParamOffset).CostDollars, 0);
    auto fdgNoPrice = At<fdg::Header>(EncodeTo(print, "a.fdg"), 0);
    EXPECT_NEAR(fdgNoPrice.CostDollars, 0.1f * fdgNoPrice.WeightGrams, 1e-6);
}

}  // namespace
}  // namespace stiltwork::printfile
