// The machine catalogue: today's screens with their makers' figures, and printers of the user's
// own, checked, kept in db/machines.json and turned into the configuration slicing takes.
#include "printers/machine_catalogue.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/paths.hpp"

namespace stiltwork::printers {
namespace {

namespace fs = std::filesystem;

// Runs in a fresh working directory, where the own-printer file is looked for.
class OwnMachines : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    void TearDown() override { fs::current_path(saved_); }
    stiltwork::testing::TempDir dir_;
    fs::path saved_;
};

TEST(MachineCatalogue, ListsTodaysScreensWithBothPixelSizesAndTheirFormat) {
    struct Want {
        const char* name;
        const char* title;
        int width, height;
        double pixelX, pixelY, buildHeight;
    } wants[] = {
        {"saturn3-ultra", "Elegoo Saturn 3 Ultra", 11520, 5120, 19, 24, 260},
        {"saturn4-ultra", "Elegoo Saturn 4 Ultra", 11520, 5120, 19, 24, 220},
        {"saturn4-ultra-16k", "Elegoo Saturn 4 Ultra 16K", 15120, 6230, 14, 19, 220},
        {"mars4-ultra", "Elegoo Mars 4 Ultra", 8520, 4320, 18, 18, 165},
        {"mars5-ultra", "Elegoo Mars 5 Ultra", 8520, 4320, 18, 18, 165},
        {"mars", "Elegoo Mars", 1440, 2560, 47.25, 47.25, 150},
    };
    for (const auto& w : wants) {
        SCOPED_TRACE(w.name);
        auto m = FindMachine(w.name);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->title, w.title);
        EXPECT_EQ(m->width, w.width);
        EXPECT_EQ(m->height, w.height);
        EXPECT_EQ(m->pixelX, w.pixelX);
        EXPECT_EQ(m->pixelY, w.pixelY);
        EXPECT_EQ(m->buildHeight, w.buildHeight);
        EXPECT_FALSE(m->own);
        if (std::string(w.name) != "mars") {
            EXPECT_EQ(m->extension, ".goo");
        }
        const plate::Configuration c = ConfigurationOf(*m);
        const auto [x, y, z] = c.PlatformSize();
        EXPECT_NEAR(x, w.width * w.pixelX / 1000, 1e-9);
        EXPECT_NEAR(y, w.height * w.pixelY / 1000, 1e-9);
        EXPECT_NEAR(z, w.buildHeight, 1e-9);
    }
}

TEST_F(OwnMachines, AreCheckedKeptAndRemoved) {
    CatalogueMachine m;
    m.title = "  Workshop 12K / resin vat 2 ";
    m.extension = "goo";
    m.width = 11520;
    m.height = 5120;
    m.pixelX = 19;
    m.pixelY = 24;
    m.buildHeight = 200;
    const CatalogueMachine added = AddOwnMachine(m);
    EXPECT_EQ(added.name, "own-workshop-12k-resin-vat-2");
    EXPECT_EQ(added.title, "Workshop 12K / resin vat 2");
    EXPECT_EQ(added.extension, ".goo");
    EXPECT_TRUE(fs::exists("db/machines.json"));

    // Read back from the file, as a later start of the program finds it.
    auto found = FindMachine("own-workshop-12k-resin-vat-2");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->own);
    EXPECT_EQ(found->pixelY, 24);
    EXPECT_EQ(found->buildHeight, 200);
    const plate::Configuration c = ConfigurationOf(*found);
    EXPECT_EQ(c.Name, "Workshop 12K / resin vat 2");
    EXPECT_EQ(c.XYRes, 19);
    EXPECT_EQ(c.YRes, 24);
    EXPECT_NEAR(std::get<2>(c.PlatformSize()), 200, 1e-9);

    // The same name again replaces it; a square pixel needs one size only.
    m.pixelY = 0;
    m.buildHeight = 180;
    AddOwnMachine(m);
    int own = 0;
    for (const auto& e : MachineCatalogue()) own += e.own;
    EXPECT_EQ(own, 1);
    EXPECT_EQ(FindMachine(added.name)->pixelY, 19);

    struct Bad {
        std::function<void(CatalogueMachine&)> change;
        const char* message;
    } bad[] = {
        {[](CatalogueMachine& b) { b.title.assign(1, ' '); }, "the printer needs a name"},
        {[](CatalogueMachine& b) { b.width = 0; }, "screen width must be 1 to 16384 pixels (got 0)"},
        {[](CatalogueMachine& b) { b.height = 20000; }, "screen height must be 1 to 16384 pixels (got 20000)"},
        {[](CatalogueMachine& b) { b.pixelX = 0.5; }, "pixel width must be 1 to 1000 µm (got 0.5)"},
        {[](CatalogueMachine& b) { b.pixelY = -3; }, "pixel height must be 1 to 1000 µm (got -3)"},
        {[](CatalogueMachine& b) { b.buildHeight = 0; }, "build height must be 1 to 1000 mm (got 0)"},
        {[](CatalogueMachine& b) { b.extension = ".stl"; }, "unknown print file format \".stl\""},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.message);
        CatalogueMachine wrong = m;
        b.change(wrong);
        try {
            AddOwnMachine(wrong);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), b.message);
        }
    }

    EXPECT_THROW(DeleteOwnMachine("mars"), std::exception) << "the catalogue's machines stay";
    EXPECT_TRUE(DeleteOwnMachine(added.name).empty());
    EXPECT_FALSE(FindMachine(added.name));
}

TEST_F(OwnMachines, ADamagedFileListsNoneAndKeepsTheCatalogue) {
    fs::create_directories("db");
    stiltwork::testing::WriteFile("db/machines.json",
                                  "{\"machines\": [{\"name\": \"own-x\", \"resolution\": \"wide\"}]");
    EXPECT_TRUE(FindMachine("saturn4-ultra"));
    EXPECT_FALSE(FindMachine("own-x"));
    stiltwork::testing::WriteFile(
        "db/machines.json", "{\"machines\": [{\"name\": \"own-x\", \"resolution\": \"wide\"}, {\"name\": \"mars\"}]}");
    for (const auto& m : MachineCatalogue()) EXPECT_FALSE(m.own) << m.name;
}

}  // namespace
}  // namespace stiltwork::printers
