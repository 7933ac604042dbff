// Frames of the renderer on a 375 x 667 phone at 2x (750 x 1334 pixels), one core:
//  - the application's four-tab screen painted from scratch;
//  - a tab shell (navigation bar, a list of two-line rows, the tab bar) painted from
//    scratch, and again after one label changes;
//  - one frame of scrolling a 1,000-row table: the offset moves, the update pass lays the
//    rows out (reusing cells) and draws them, and the renderer paints what changed.
// The peer of the scroll frame is the same rows painted straight with Cairo and Pango,
// no views at all: the ratio is what the view tree, the update pass and the dirty
// regions cost over plain drawing. The aim is a scroll frame under 8 ms.

#include "BenchRatio.h"

#include "core/AppDelegate.h"
#include "core/MainViewController.h"
#include "screens/Screens.h"

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/UpdatePass.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <pango/pangocairo.h>

#include <memory>
#include <string>

using namespace ui;

namespace {

constexpr int64_t kRows = 1000;
constexpr double kRowHeight = 56;
constexpr double kScrollStep = 7; // points per frame: a brisk flick at 60 frames a second

std::string rowTitle(int64_t row) {
    return "第 " + std::to_string(row + 1) + " 行";
}

std::string rowDetail(int64_t row) {
    return "流量包 " + std::to_string((row % 7 + 1) * 50) + "M";
}

class Rows : public TableViewDataSource, public TableViewDelegate {
public:
    int64_t numberOfRowsInSection(TableView&, int64_t) override { return kRows; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, const IndexPath& path) override {
        auto cell = table.dequeueReusableCell("row", path);
        cell->textLabel().setText(rowTitle(path.row));
        cell->detailTextLabel()->setText(rowDetail(path.row));
        cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
        return cell;
    }
    std::optional<double> heightForRowAtIndexPath(TableView&, const IndexPath&) override { return kRowHeight; }
};

// The tab shell in a shown window, with a renderer that has painted it once.
struct Shell {
    std::shared_ptr<Window> window;
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::shared_ptr<TableView> table;
    std::shared_ptr<ViewController> home;
    std::unique_ptr<Renderer> renderer;

    Shell() {
        Screen::main().configure({ 375, 667 }, 2);
        window = Window::make();
        std::vector<std::shared_ptr<ViewController>> tabs;
        const char* titles[] = { "首页", "赚流量", "兑流量", "我的" };
        for (const char* title : titles) {
            auto screen = ViewController::make();
            screen->setTitle(title);
            auto stack = NavigationController::make(screen);
            stack->tabBarItem()->setTitle(title);
            tabs.push_back(stack);
        }
        home = std::static_pointer_cast<NavigationController>(tabs[0])->topViewController()->sharedController();
        Rect b = home->view()->bounds();
        table = TableView::make({ 0, 64, b.width(), b.height() - 64 - kTabBarHeight });
        table->registerCellFactory(
            "row", [](const std::string& id) { return TableViewCell::make(TableViewCellStyle::Subtitle, id); });
        table->setDataSource(rows);
        table->setDelegate(rows);
        home->view()->addSubview(table);
        home->navigationItem().setRightBarButtonItem(BarButtonItem::makeWithTitle("编辑"));
        auto shell = TabBarController::make();
        shell->setViewControllers(tabs);
        window->setRootViewController(shell);
        window->makeKeyAndVisible();
        UpdatePass::run();
        renderer = std::make_unique<Renderer>(2.0);
        renderer->render();
    }
};

void BM_ShellFromScratch(benchmark::State& state) {
    Shell shell;
    for (auto _ : state) {
        shell.renderer->invalidate();
        benchmark::DoNotOptimize(shell.renderer->render());
    }
}
BENCHMARK(BM_ShellFromScratch)->Unit(benchmark::kMillisecond);

void BM_ShellAfterOneLabelChanges(benchmark::State& state) {
    Shell shell;
    int64_t n = 0;
    for (auto _ : state) {
        shell.home->setTitle(n++ % 2 ? "首页" : "主页");
        UpdatePass::run();
        benchmark::DoNotOptimize(shell.renderer->render());
    }
    state.counters["painted_px"] = static_cast<double>(shell.renderer->lastPaintedPixels());
}
BENCHMARK(BM_ShellAfterOneLabelChanges)->Unit(benchmark::kMillisecond);

// The application's own four-tab screen with the tab screens it has today: bars, tab
// icons and titles, painted from scratch.
void BM_MainScreenFromScratch(benchmark::State& state) {
    Screen::main().configure({ 375, 667 }, 2);
    installScreens();
    auto window = Window::make();
    AppDelegate::shared()->setWindow(window);
    window->makeKeyAndVisible();
    window->setRootViewController(MainViewController::defaultMainViewController());
    UpdatePass::run();
    Renderer renderer(2.0);
    renderer.render();
    for (auto _ : state) {
        renderer.invalidate();
        benchmark::DoNotOptimize(renderer.render());
    }
    state.counters["painted_px"] = static_cast<double>(renderer.lastPaintedPixels());
    window->setRootViewController(nullptr);
    MainViewController::resetDefaultMainViewController();
}
BENCHMARK(BM_MainScreenFromScratch)->Unit(benchmark::kMillisecond);

void BM_TableScrollFrame(benchmark::State& state) {
    Shell shell;
    double end = shell.table->maximumContentOffset().y;
    double y = 0;
    for (auto _ : state) {
        y = y + kScrollStep > end ? 0 : y + kScrollStep;
        shell.table->setContentOffset({ 0, y });
        UpdatePass::run();
        benchmark::DoNotOptimize(shell.renderer->render());
    }
    state.counters["painted_px"] = static_cast<double>(shell.renderer->lastPaintedPixels());
}
BENCHMARK(BM_TableScrollFrame)->Unit(benchmark::kMillisecond);

// The same visible rows painted straight onto pixels: backgrounds, separators and two
// lines of text per row, with the text laid out anew each frame as the views do.
void BM_TableScrollFramePeer(benchmark::State& state) {
    Screen::main().configure({ 375, 667 }, 2);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 750, 1334);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, 2, 2);
    PangoContext* context = pango_cairo_create_context(cr);
    PangoFontDescription* big = pango_font_description_from_string("Noto Sans CJK SC 17");
    PangoFontDescription* small = pango_font_description_from_string("Noto Sans CJK SC 12");
    const double top = 64, height = 667 - 64 - kTabBarHeight;
    double y = 0;
    for (auto _ : state) {
        y += kScrollStep;
        cairo_save(cr);
        cairo_rectangle(cr, 0, top, 375, height);
        cairo_clip(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        int64_t first = int64_t(y / kRowHeight);
        for (int64_t row = first; row * kRowHeight - y < height; ++row) {
            double rowTop = top + row * kRowHeight - y;
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_rectangle(cr, 0, rowTop, 375, kRowHeight);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 0.78, 0.78, 0.8);
            cairo_rectangle(cr, 15, rowTop + kRowHeight - 0.5, 360, 0.5);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            const std::pair<std::string, PangoFontDescription*> lines[] = { { rowTitle(row), big },
                                                                            { rowDetail(row), small } };
            double lineTop = rowTop + 8;
            for (const auto& [text, font] : lines) {
                PangoLayout* layout = pango_layout_new(context);
                pango_layout_set_font_description(layout, font);
                pango_layout_set_text(layout, text.c_str(), -1);
                cairo_move_to(cr, 15, lineTop);
                pango_cairo_show_layout(cr, layout);
                int w, h;
                pango_layout_get_size(layout, &w, &h);
                lineTop += h / double(PANGO_SCALE);
                g_object_unref(layout);
            }
        }
        cairo_restore(cr);
        cairo_surface_flush(surface);
    }
    pango_font_description_free(big);
    pango_font_description_free(small);
    g_object_unref(context);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_TableScrollFramePeer)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return benchratio::runWithRatios(argc, argv, { { "BM_TableScrollFrame", "BM_TableScrollFramePeer" } });
}
