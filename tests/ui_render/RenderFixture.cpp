/*
 * Builds the window that the render tests draw in, and the scenes they draw. SetUp and TearDown
 * bracket each test with a reset of the shared application; between them a test fills the root
 * view through one of the scene builders, or replaces it with the tab shell. The pixel helpers
 * hand over to the shared golden support, which reads an image whatever its storage. Scene
 * positions are fixed numbers for a screen 375 points wide, so a change of screen size or of one
 * frame changes the goldens.
 */
#include "tests/ui_render/RenderFixture.h"

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/BitmapContext.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"
#include "tests/support/golden/GoldenImage.h"

#include <numbers>

using namespace ui;

namespace rendertest {

// The screen is configured and the application reset before the window is made, so that the window
// starts from the 375 x 667 size and no state of an earlier test. The root takes its size from the
// window's bounds, and the last settle lets the window come up before the test body runs.
void RenderFixture::SetUp() {
    Screen::main().configure({ 375, 667 }, 2);
    Application::shared().resetForTesting();
    window = Window::make();
    root = View::make(window->bounds());
    root->setBackgroundColor(Color::whiteColor());
    window->addSubview(root);
    window->makeKeyAndVisible();
    driver.settle();
}

// Takes things down in the reverse order. Editing ends and the window hides while both still
// exist, and settling lets that work finish; after that the fixture drops its references and
// resets the application for the next test.
void RenderFixture::TearDown() {
    root->endEditing(true);
    window->setHidden(true);
    driver.settle();
    root.reset();
    window.reset();
    Application::shared().resetForTesting();
}

std::vector<uint8_t> RenderFixture::premultipliedPixels(const Image& image) {
    return fwtest::premultipliedPixels(image);
}

// Coordinates are in pixels, not points, and must lie inside the bitmap. Rows follow each other
// without padding, four bytes a pixel: in an image 150 pixels wide, (5, 5) starts at byte (5 * 150
// + 5) * 4 = 3020.
uint32_t RenderFixture::pixelAt(const Image& image, int x, int y) {
    auto bitmap = image.bitmap();
    auto pixels = premultipliedPixels(image);
    size_t at = (size_t(y) * size_t(bitmap->width) + size_t(x)) * 4;
    // Red goes to the top byte and alpha to the lowest, so the bytes 80 00 00 80 read as
    // 0x80000080.
    return uint32_t(pixels[at]) << 24 | uint32_t(pixels[at + 1]) << 16 | uint32_t(pixels[at + 2]) << 8 | pixels[at + 3];
}

void RenderFixture::expectMatchesGolden(const Image& image, const std::string& name, int tolerance) {
    fwtest::expectMatchesGolden(image, FW_GOLDEN_DIR, name, tolerance);
}

std::shared_ptr<Image> quarterPicture() {
    auto context = BitmapContext::create({ 40, 30 }, 2);
    // The dark ground goes down first and the quarters over it. They span 2 to 20 and 20 to 38
    // across, 2 to 15 and 15 to 28 down, which leaves a frame 2 points wide on each side.
    context->fillRect({ 0, 0, 40, 30 }, Color::rgb(0.15, 0.15, 0.2));
    context->fillRect({ 2, 2, 18, 13 }, Color::rgb(0.9, 0.2, 0.2));
    context->fillRect({ 20, 2, 18, 13 }, Color::rgb(0.2, 0.7, 0.3));
    context->fillRect({ 2, 15, 18, 13 }, Color::rgb(0.2, 0.4, 0.9));
    context->fillRect({ 20, 15, 18, 13 }, Color::rgb(0.95, 0.8, 0.2));
    return context->makeImage();
}

namespace {

// A bubble for a stretchable button background: a rounded blue rectangle with a darker
// rim, 30 x 30 points with 12-point caps.
std::shared_ptr<Image> bubble() {
    // The second fill leaves a rim of 2 points and the third lays a lighter strip, 4 points high,
    // along the top inside it. The strip makes a picture stretched the wrong way up easy to see.
    auto context = BitmapContext::create({ 30, 30 }, 2);
    context->fillRect({ 0, 0, 30, 30 }, Color::rgb(0.1, 0.35, 0.8));
    context->fillRect({ 2, 2, 26, 26 }, Color::rgb(0.2, 0.5, 1.0));
    context->fillRect({ 2, 2, 26, 4 }, Color::rgb(0.45, 0.7, 1.0));
    // Caps of 12 on each side of 30 points leave a middle of 6 x 6 that stretches. Behind a 343 x
    // 44 button that middle grows to 319 x 20 while the rim keeps its width.
    return context->makeImage()->resizable({ 12, 12, 12, 12 });
}

// Shorthand for the scenes: callers that need wrapping, alignment or a shadow set it on the label
// they get back.
std::shared_ptr<Label> label(Rect frame, const std::string& text, Font font = Font::systemFont(15),
                             Color color = Color::black()) {
    auto l = Label::make(frame);
    l->setText(text);
    l->setFont(font);
    l->setTextColor(color);
    return l;
}

// Recorded drawing of its own: a gradient, a dashed star, curves and text.
class Sketch : public View {
public:
    using View::View;
    // Paints back to front: the gradient, the star's fill and outline, the wave, then the text.
    // Shadow and dash stay set in the context until changed, so each is put back after the one
    // step that wants it.
    void draw(DrawingContext& c) override {
        Rect b = bounds();
        c.save();
        // The rounded clip is for the gradient alone. Saving before it and restoring after keeps
        // the star, wave and text free of it.
        c.clip(Path::roundedRect(b, 10));
        c.drawLinearGradient({ { 0, Color::rgb(1, 0.55, 0.25) }, { 1, Color::rgb(0.95, 0.3, 0.45) } }, { 0, 0 },
                             { b.width(), b.height() });
        c.restore();
        Path star;
        for (int i = 0; i < 10; ++i) {
            // Ten points 36 degrees apart, starting at -90 degrees, with the radius going between
            // 26 and 11, give a star of five tips around (40, 40). The first point is (40, 14),
            // the second about (46.5, 31.1).
            double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
            double r = i % 2 == 0 ? 26 : 11;
            Point p { 40 + r * std::cos(angle), 40 + r * std::sin(angle) };
            // The first point opens the path and the other nine extend it; close() then draws the
            // tenth edge back to the start.
            i == 0 ? star.moveTo(p) : star.lineTo(p);
        }
        star.close();
        c.setShadow({ 0, 2 }, 3, Color::black().withAlpha(0.35));
        c.setFillColor(Color::whiteColor());
        c.fill(star);
        // Without this the outline, the wave and the text would cast the shadow too.
        c.setShadow({}, 0, std::nullopt);
        c.setStrokeColor(Color::rgb(0.4, 0.1, 0.2));
        c.setLineWidth(2);
        c.setLineDash(0, { 4, 3 });
        c.stroke(star);
        // An empty pattern makes strokes solid again, or the wave would be dashed like the star.
        c.setLineDash(0, {});
        Path wave;
        wave.moveTo({ 80, 60 });
        wave.curveTo({ 150, 60 }, { 100, 20 }, { 130, 100 });
        wave.quadCurveTo({ 190, 40 }, { 170, 80 });
        c.setLineCap(LineCap::Round);
        c.setLineWidth(4);
        c.setStrokeColor(Color::whiteColor().withAlpha(0.8));
        c.stroke(wave);
        TextAttributes a;
        a.font = Font::boldSystemFont(16);
        a.foregroundColor = Color::whiteColor();
        c.drawText(AttributedString("自绘 Sketch", a), { 80, 8, 120, 24 }, 1, LineBreakMode::Clip,
                   TextAlignment::Right);
    }
};

} // namespace

// Lays the controls out from top to bottom, in rows between margins of 16 points (16 + 343 = 359,
// and 375 - 16 = 359). States that a finger or a running app would bring about, such as a pressed
// button, are set directly so that the picture doesn't depend on events.
void buildControlsScene(View& root) {
    root.addSubview(label({ 16, 28, 343, 28 }, "控件 Controls", Font::boldSystemFont(22)));
    auto wrapped = label({ 16, 60, 343, 40 },
                         "岚币可以兑换流量包，流量包可以充值到自己的手机号码上。Packages move between numbers.",
                         Font::systemFont(13), Color::darkGray());
    // Zero sets no limit on the lines, so the long mixed text can wrap inside its 40 points.
    wrapped->setNumberOfLines(0);
    root.addSubview(wrapped);
    auto cut = label({ 16, 104, 200, 20 }, "一行放不下的文字会在末尾省略 and so on", Font::systemFont(14));
    // The text is wider than its 200 points on purpose, so that the ellipsis shows.
    cut->setLineBreakMode(LineBreakMode::TruncateTail);
    root.addSubview(cut);
    auto right = label({ 220, 104, 139, 20 }, "¥ 12.50", Font::boldSystemFont(16), Color::rgb(1, 0.4, 0.25));
    right->setTextAlignment(TextAlignment::Right);
    root.addSubview(right);
    auto shadowed = label({ 16, 128, 200, 24 }, "带阴影 Shadow", Font::systemFont(18), Color::whiteColor());
    shadowed->setShadowColor(Color::black().withAlpha(0.6));
    shadowed->setShadowOffset({ 1, 1 });
    shadowed->setBackgroundColor(Color::rgb(0.55, 0.75, 0.95));
    root.addSubview(shadowed);

    // Buttons in each state.
    auto system = Button::make(ButtonType::System, { 16, 160, 80, 32 });
    system->setTitle("确定", kControlStateNormal);
    root.addSubview(system);
    auto pressed = Button::make(ButtonType::System, { 100, 160, 80, 32 });
    pressed->setTitle("按下", kControlStateNormal);
    // Stands in for a finger held on the button; no touch is sent in this scene.
    pressed->setHighlighted(true);
    root.addSubview(pressed);
    auto disabled = Button::make(ButtonType::System, { 184, 160, 80, 32 });
    disabled->setTitle("不可用", kControlStateNormal);
    disabled->setEnabled(false);
    root.addSubview(disabled);
    auto login = Button::make(ButtonType::Custom, { 16, 200, 343, 44 });
    login->setBackgroundImage(bubble(), kControlStateNormal);
    login->setTitle("登录", kControlStateNormal);
    login->titleLabel().setFont(Font::boldSystemFont(18));
    root.addSubview(login);

    auto on = Switch::make({ 16, 256 });
    on->setOn(true);
    root.addSubview(on);
    root.addSubview(Switch::make({ 90, 256 }));
    auto spinner = ActivityIndicatorView::make(ActivityIndicatorStyle::Gray);
    spinner->setCenter({ 200, 272 });
    // The spinner isn't started here, so it would be missing from the picture if it hid while
    // stopped.
    spinner->setHidesWhenStopped(false);
    root.addSubview(spinner);
    auto pages = PageControl::make({ 240, 256, 119, 32 });
    pages->setNumberOfPages(5);
    pages->setCurrentPage(2);
    pages->setBackgroundColor(Color::rgb(0.2, 0.22, 0.28));
    // Half of the 32-point height, which turns the ends of the dark ground into half circles.
    pages->layer().setCornerRadius(16);
    root.addSubview(pages);

    auto empty = TextField::make({ 16, 300, 343, 36 });
    empty->setBorderStyle(TextBorderStyle::RoundedRect);
    empty->setPlaceholder("请输入手机号");
    root.addSubview(empty);
    auto filled = TextField::make({ 16, 344, 343, 36 });
    filled->setBorderStyle(TextBorderStyle::Line);
    filled->setText("13800138000");
    root.addSubview(filled);
    auto segments = SegmentedControl::make({ "首页", "赚流量", "兑流量" });
    segments->setFrame({ 16, 392, 343, 30 });
    segments->setSelectedSegmentIndex(1);
    root.addSubview(segments);

    // One picture under each content mode, and as a template in the tint colour.
    auto picture = quarterPicture();
    const ContentMode modes[] = { ContentMode::ScaleToFill, ContentMode::ScaleAspectFit, ContentMode::ScaleAspectFill,
                                  ContentMode::Center, ContentMode::BottomRight };
    for (int i = 0; i < 5; ++i) {
        // Five frames of 60 points at steps of 70 run from x = 16 to 356, inside the right margin.
        auto view = ImageView::make(Rect { 16.0 + i * 70, 440, 60, 60 });
        view->setImage(picture);
        view->setContentMode(modes[i]);
        view->setBackgroundColor(Color::white(0.9));
        // The picture is 40 x 30 in a 60 x 60 view. Filling by aspect scales it by 2 to 80 x 60,
        // which sticks out 10 points on each side and would run into the neighbours; the other
        // modes stay within the view.
        view->setClipsToBounds(modes[i] == ContentMode::ScaleAspectFill);
        root.addSubview(view);
    }
    // A plus sign on a transparent ground: only its shape takes the tint.
    auto plus = BitmapContext::create({ 30, 30 }, 2);
    plus->fillRect({ 11, 2, 8, 26 }, Color::black());
    // The crossbar is half transparent, so the tinted picture must also show that the template's
    // alpha carries over: a strong upright, paler arms and a strong centre where the two overlap.
    plus->fillRect({ 2, 11, 26, 8 }, Color::black().withAlpha(0.5));
    auto tinted = ImageView::make(Rect { 16, 516, 80, 60 });
    tinted->setImage(plus->makeImage()->withRenderingMode(RenderingMode::AlwaysTemplate));
    // Fitting 30 x 30 into 80 x 60 doubles it to 60 x 60.
    tinted->setContentMode(ContentMode::ScaleAspectFit);
    tinted->setTintColor(Color::rgb(1, 0.4, 0.25));
    root.addSubview(tinted);
    // The same bubble as behind the login button, now in an image view: at 249 x 60 its 6 x 6
    // middle must cover 225 x 36 between the caps.
    auto stretched = ImageView::make(Rect { 110, 516, 249, 60 });
    stretched->setImage(bubble());
    root.addSubview(stretched);
}

// Puts one effect of the layer tree in each spot: blending, clipping, borders, shadows,
// transforms, shape layers, masks, group opacity, recorded drawing and patterns. Views are kept
// apart except where their overlap is what the picture shows.
void buildLayersScene(View& root) {
    // Colours and alpha, and a hidden view that must not show.
    const Color colours[] = { Color::rgb(0.9, 0.2, 0.2), Color::rgb(0.2, 0.7, 0.3), Color::rgb(0.2, 0.4, 0.9) };
    for (int i = 0; i < 3; ++i) {
        // A step of 40 with a width of 70 makes neighbours overlap by 30 points. At alpha 0.7 the
        // colours in the overlaps depend on the order of drawing, so a wrong order changes the
        // picture.
        auto square = View::make(Rect { 16.0 + i * 40, 28, 70, 70 });
        square->setBackgroundColor(colours[i]);
        square->setAlpha(0.7);
        root.addSubview(square);
    }
    auto hidden = View::make({ 200, 28, 60, 60 });
    hidden->setBackgroundColor(Color::black());
    hidden->setHidden(true);
    root.addSubview(hidden);

    // Clipping with rounded corners: the child overflows its parent.
    auto clip = View::make({ 200, 28, 150, 90 });
    clip->setBackgroundColor(Color::rgb(0.95, 0.9, 0.7));
    clip->layer().setCornerRadius(20);
    clip->setClipsToBounds(true);
    // Reaches to 210 x 120 in a parent of 150 x 90. What remains is 60 x 50 points, with the
    // parent's rounding at its lower right corner.
    auto overflow = View::make({ 90, 40, 120, 80 });
    overflow->setBackgroundColor(Color::rgb(0.4, 0.3, 0.8));
    clip->addSubview(overflow);
    root.addSubview(clip);

    // Border, shadow and transform.
    auto bordered = View::make({ 16, 130, 100, 70 });
    bordered->setBackgroundColor(Color::whiteColor());
    bordered->layer().setBorderWidth(3);
    bordered->layer().setBorderColor(Color::rgb(1, 0.4, 0.25));
    bordered->layer().setCornerRadius(12);
    root.addSubview(bordered);
    // Left unclipped, because the shadow falls outside the card's bounds.
    auto card = View::make({ 136, 130, 100, 70 });
    card->setBackgroundColor(Color::whiteColor());
    card->layer().setCornerRadius(8);
    card->layer().setShadowOpacity(0.5);
    card->layer().setShadowOffset({ 0, 4 });
    card->layer().setShadowRadius(6);
    root.addSubview(card);
    auto turned = View::make({ 266, 135, 80, 60 });
    turned->setBackgroundColor(Color::rgb(0.2, 0.6, 0.9));
    // Pi / 12 is 15 degrees, the angle the label names. The label has no transform of its own and
    // turns with its parent.
    turned->setTransform(AffineTransform::rotation(std::numbers::pi / 12));
    auto inner = Label::make({ 8, 18, 64, 24 });
    inner->setText("转 15°");
    inner->setTextColor(Color::whiteColor());
    turned->addSubview(inner);
    root.addSubview(turned);

    // A shape layer stroked three quarters of the way round, and a masked view.
    auto ring = ShapeLayer::make();
    ring->setFrame({ 16, 230, 80, 80 });
    // The stroke is centred on the path and 8 wide, so it reaches 4 points past the ellipse. An
    // inset of 6 therefore leaves it 2 points clear of the 80-point frame.
    ring->setPath(Path::ellipse({ 6, 6, 68, 68 }));
    ring->setFillColor(Color::clear());
    ring->setStrokeColor(Color::rgb(0.3, 0.75, 0.4));
    ring->setLineWidth(8);
    ring->setLineCap(LineCap::Round);
    ring->setStrokeEnd(0.75);
    // The ring has no view and goes straight into the root's layer, so the scene also covers a
    // sublayer mixed with the layers of subviews.
    root.layer().addSublayer(ring);
    auto masked = View::make({ 120, 230, 80, 80 });
    masked->setBackgroundColor(Color::rgb(0.95, 0.3, 0.45));
    auto circle = ShapeLayer::make();
    // The mask is placed in the masked view's own coordinates, hence the origin at zero. Its
    // circle spans 10 to 70, so the pink square shows as a disc 60 points across.
    circle->setFrame({ 0, 0, 80, 80 });
    circle->setPath(Path::ellipse({ 10, 10, 60, 60 }));
    masked->layer().setMask(circle);
    root.addSubview(masked);

    // A group at half opacity: its children blend as one.
    auto group = View::make({ 230, 230, 120, 80 });
    // The children overlap from x = 40 to 80. There the blue one must hide the dark one fully
    // before the pair is faded; fading each child by itself would let the dark one show through.
    group->setAlpha(0.5);
    auto a = View::make({ 0, 0, 80, 80 });
    a->setBackgroundColor(Color::rgb(0.1, 0.1, 0.1));
    auto b = View::make({ 40, 0, 80, 80 });
    b->setBackgroundColor(Color::rgb(0.1, 0.5, 0.9));
    group->addSubview(a);
    group->addSubview(b);
    root.addSubview(group);

    // Recorded drawing, and a pattern background.
    auto sketch = std::make_shared<Sketch>(Rect { 16, 340, 220, 110 });
    root.addSubview(sketch);
    auto tiles = View::make({ 250, 340, 109, 110 });
    // Tiles of 40 x 30 points in 109 x 110 don't come out even (about 2.7 across and 3.7 down), so
    // the picture also shows how the last ones are cut.
    tiles->setBackgroundColor(Color::patternImage(quarterPicture()));
    root.addSubview(tiles);
}

// Cells are reused, so both texts and the accessory are set on each call; a line left out here
// would keep the value of the row the cell showed before.
std::shared_ptr<TableViewCell> RowSource::cellForRowAtIndexPath(TableView& table, const IndexPath& path) {
    auto cell = table.dequeueReusableCell("row", path);
    // Rows count from 0 but the text counts from 1: row 0 reads "第 1 行".
    cell->textLabel().setText("第 " + std::to_string(path.row + 1) + " 行");
    if (Label* detail = cell->detailTextLabel()) {
        // The amounts repeat every seven rows: row 0 gives 50M, row 6 gives 350M, and row 7 gives
        // 50M again.
        detail->setText("流量包 " + std::to_string((path.row % 7 + 1) * 50) + "M");
    }
    cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
    return cell;
}

std::shared_ptr<TableView> makeTable(Rect frame, int64_t rows) {
    // Its address is the key and its value plays no part. Being static, it gives the same key for
    // each table.
    static const int kSourceKey = 0;
    auto table = TableView::make(frame);
    auto source = std::make_shared<RowSource>(rows);
    // The identifier must match the one RowSource asks for when it dequeues. The Subtitle style is
    // what provides the second label that RowSource fills in.
    table->registerCellFactory(
        "row", [](const std::string& id) { return TableViewCell::make(TableViewCellStyle::Subtitle, id); });
    table->setDataSource(source);
    table->setDelegate(source);
    // The source is a local of this function, and this reference ties its life to the table's.
    table->associated(&kSourceKey) = source;
    return table;
}

// Returns the table of the first tab; the other three tabs get just a note. The caller has to
// settle the driver before it scrolls or renders, as nothing is settled here.
std::shared_ptr<TableView> installTabShell(Window& window, int64_t rows) {
    const char* titles[] = { "首页", "赚流量", "兑流量", "我的" };
    std::vector<std::shared_ptr<ViewController>> tabs;
    std::shared_ptr<TableView> table;
    for (int i = 0; i < 4; ++i) {
        auto screen = ViewController::make();
        screen->setTitle(titles[i]);
        screen->view()->setBackgroundColor(Color::white(0.96));
        // A small round icon of the tab's own, drawn as a template.
        auto icon = BitmapContext::create({ 24, 24 }, 2);
        // Each icon is 2 points narrower than the one before and stays centred on x = 12: the
        // first spans 4 to 20, the fourth 7 to 17. That tells the tabs apart in the golden,
        // whatever their tint.
        icon->fillRect(Rect { 4.0 + i, 4, 16.0 - 2 * i, 16 }, Color::black());
        auto image = icon->makeImage()->withRenderingMode(RenderingMode::AlwaysTemplate);
        if (i == 0) {
            Rect b = screen->view()->bounds();
            // The table starts 64 points down to stay clear of the bar above and ends where the
            // tab bar begins; both heights come off the view's height.
            table = makeTable({ 0, 64, b.width(), b.height() - 64 - kTabBarHeight }, rows);
            screen->view()->addSubview(table);
            screen->navigationItem().setRightBarButtonItem(BarButtonItem::makeWithTitle("编辑"));
        } else {
            auto note = Label::make({ 0, 300, 375, 24 });
            note->setText(std::string(titles[i]) + "的内容");
            note->setTextAlignment(TextAlignment::Center);
            screen->view()->addSubview(note);
        }
        // The tab bar controller holds the stacks and not the screens, so title and icon go on the
        // stack's tab bar item.
        auto stack = NavigationController::make(screen);
        stack->tabBarItem()->setTitle(titles[i]);
        stack->tabBarItem()->setImage(image);
        tabs.push_back(stack);
    }
    auto shell = TabBarController::make();
    shell->setViewControllers(tabs);
    window.setRootViewController(shell);
    return table;
}

} // namespace rendertest
