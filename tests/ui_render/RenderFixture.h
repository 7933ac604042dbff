#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Driver.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

namespace rendertest {

// A key window of the default phone (375 x 667 at 2x) on the virtual clock, with a white
// root view and a driver. Each test starts from a fresh application.
class RenderFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Pixels of an image as premultiplied R, G, B, A bytes, whatever its storage.
    static std::vector<uint8_t> premultipliedPixels(const ui::Image& image);
    // The premultiplied pixel at (x, y) as 0xRRGGBBAA.
    static uint32_t pixelAt(const ui::Image& image, int x, int y);
    // Compares an image with the PNG golden/<name>.png of the repository: equal sizes and
    // every channel of every pixel within `tolerance`. With FW_UPDATE_GOLDEN=1 in the
    // environment the golden is written instead. On a difference the image is written
    // beside the test program as <name>.actual.png.
    static void expectMatchesGolden(const ui::Image& image, const std::string& name, int tolerance = 12);

    fwtest::VirtualClockScope clock { fnd::kTestEpoch };
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::View> root;
    ui::Driver driver;
};

// Scenes drawn by the golden tests, built from the toolkit's own views.
void buildControlsScene(ui::View& root);
void buildLayersScene(ui::View& root);

// A 40 x 30 point picture at 2x: four coloured quarters and a dark frame, so that its
// orientation, placement and scaling show.
std::shared_ptr<ui::Image> quarterPicture();

// Rows "第 N 行" with a subtitle, for table scenes.
class RowSource : public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    explicit RowSource(int64_t rows) : m_rows(rows) {}
    int64_t numberOfRowsInSection(ui::TableView&, int64_t) override { return m_rows; }
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    std::optional<double> heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override { return 56; }

private:
    int64_t m_rows;
};

// A table of `rows` rows filling `frame`, with its source kept alive by the table.
std::shared_ptr<ui::TableView> makeTable(ui::Rect frame, int64_t rows);

// Four tabs of navigation stacks, the first showing a table of rows under a bar with a
// button; installed as the window's root.
std::shared_ptr<ui::TableView> installTabShell(ui::Window& window, int64_t rows);

} // namespace rendertest
