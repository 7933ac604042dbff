/*
 * Animates a filled area with a sine-shaped upper edge. A repeating timer calls animateWave(),
 * which changes amplitude and phase and requests a redraw; draw() then rebuilds the whole outline
 * from those two values. The subclasses differ only in colour and phase multiplier, and their
 * factories start the timer once a shared pointer owns the view.
 */
#include "ui/widgets/WaterWaveView.h"

#include <cmath>
#include <numbers>

#include "platform/ui/Path.h"
#include "platform/ui/Screen.h"

namespace {

ui::Color waterColor(int red, int green, int blue) {
    // Each channel goes over as its level / 255 in single precision.
    return ui::Color::rgb(static_cast<float>(red) / 255.0f, static_cast<float>(green) / 255.0f,
                          static_cast<float>(blue) / 255.0f, 0.6);
}

} // namespace

WaterWaveView::WaterWaveView(ui::Rect frame, ui::Color color, float phaseMultiplier)
    : View(frame), m_currentWaterColor(color), m_phaseMultiplier(phaseMultiplier) {}

WaterWaveView::~WaterWaveView() {
    // The timer is null when start() never ran, as with a view made through a subclass constructor
    // alone.
    if (m_timer) {
        m_timer->invalidate();
    }
}

void WaterWaveView::start() {
    setBackgroundColor(ui::Color::clear());
    std::weak_ptr<WaterWaveView> weak = std::static_pointer_cast<WaterWaveView>(sharedView());
    m_timer = fnd::Timer::scheduled(kStepInterval, true, [weak](fnd::Timer& timer) {
        if (auto view = weak.lock()) {
            view->animateWave();
        } else {
            timer.invalidate();
        }
    });
}

void WaterWaveView::animateWave() {
    // The limits are tested after the step, so the direction set here takes effect on the next
    // tick. From 1.5 the factor first falls to 1.49; a full fall takes about 50 ticks, or 4
    // seconds.
    m_a = static_cast<float>(m_jia ? m_a + 0.01 : m_a - 0.01);
    if (m_a <= 1.0f) {
        m_jia = true;
    }
    if (m_a >= 1.5f) {
        m_jia = false;
    }
    m_b = static_cast<float>(m_b + 0.1);
    setNeedsDisplay();
}

void WaterWaveView::draw(ui::DrawingContext& context) {
    View::draw(context);
    const double pi = std::numbers::pi;
    const float width = static_cast<float>(ui::Screen::main().bounds().size.width);
    const double height = bounds().size.height;
    ui::Path path;
    path.moveTo({ 0, m_currentLinePointY });
    // One tick adds 0.1 to b. With multiplier 4 the angle grows by 0.4 / pi, about 0.127 radians,
    // which moves the wave some 7.3 points to the left; multiplier 8 doubles that.
    const float phase = m_b * m_phaseMultiplier;
    for (float x = 0; x <= width; x += 1) {
        // The wave repeats every 360 points. At the largest factor, 1.5, it swings 15 points
        // around the mean line at 15, so y runs from 0 to 30 and just reaches the view's top.
        float y = static_cast<float>(m_a * std::sin((x / 180.0f) * pi + phase / pi) * 10 + m_currentLinePointY);
        path.lineTo({ x, y });
    }
    // The outline runs down the right side, along the bottom and back up to its starting point, so
    // the fill covers everything below the wave.
    path.lineTo({ width, height });
    path.lineTo({ 0, height });
    path.lineTo({ 0, m_currentLinePointY });
    context.setFillColor(m_currentWaterColor);
    context.setLineWidth(1);
    context.fill(path);
}

std::shared_ptr<topWaterView> topWaterView::initWithFrame(ui::Rect frame) {
    auto view = std::make_shared<topWaterView>(frame);
    // start() calls sharedView(), so it has to follow make_shared and cannot move into the
    // constructor.
    view->start();
    return view;
}

topWaterView::topWaterView(ui::Rect frame) : WaterWaveView(frame, waterColor(255, 81, 0), 4) {}

std::shared_ptr<bottomWaterView> bottomWaterView::initWithFrame(ui::Rect frame) {
    auto view = std::make_shared<bottomWaterView>(frame);
    view->start();
    return view;
}

bottomWaterView::bottomWaterView(ui::Rect frame) : WaterWaveView(frame, waterColor(252, 112, 27), 8) {}
