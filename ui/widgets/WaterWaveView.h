#pragma once

#include <memory>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/View.h"

// A decorative view that fills the area under a moving sine wave: the edge travels
// sideways and slowly swells and shrinks. topWaterView and bottomWaterView are the two
// looks of the coin shop's header, drawn over each other.
//
// Design notes:
//  1. Every 0.08 s a step moves the amplitude factor a between 0.99 and 1.5 by 0.01 and
//     the phase b on by 0.1, then asks for a redraw.
//  2. The timer holds the view weakly and the view stops it when it goes away, so a
//     view that its screen dropped stops animating and is freed (the timer must not keep
//     a view alive for the life of the process).
//  3. The wave spans the main screen's width, not the view's.
class WaterWaveView : public ui::View {
public:
    ~WaterWaveView() override;

    void animateWave();
    void draw(ui::DrawingContext& context) override;

    const ui::Color& currentWaterColor() const { return m_currentWaterColor; }
    float currentLinePointY() const { return m_currentLinePointY; }
    float a() const { return m_a; }
    float b() const { return m_b; }
    bool jia() const { return m_jia; }
    // The timer that drives the steps (invalid once the view has gone).
    const std::shared_ptr<fnd::Timer>& timer() const { return m_timer; }

    static constexpr double kStepInterval = 0.08;

protected:
    WaterWaveView(ui::Rect frame, ui::Color color, float phaseMultiplier);
    // The set-up that needs the view's shared pointer: clear background and the timer.
    void start();

private:
    ui::Color m_currentWaterColor;
    std::shared_ptr<fnd::Timer> m_timer;
    float m_phaseMultiplier;          // k of the wave formula
    float m_currentLinePointY { 15 }; // the wave's mean line, from the top
    float m_a { 1.5f };               // amplitude factor
    float m_b { 0 };                  // phase, grows without limit
    bool m_jia { false };             // true while the amplitude rises
};

// Orange 255, 81, 0 at 0.6; phase multiplier 4.
class topWaterView : public WaterWaveView {
public:
    static std::shared_ptr<topWaterView> initWithFrame(ui::Rect frame);
    explicit topWaterView(ui::Rect frame);
};

// Orange 252, 112, 27 at 0.6; phase multiplier 8.
class bottomWaterView : public WaterWaveView {
public:
    static std::shared_ptr<bottomWaterView> initWithFrame(ui::Rect frame);
    explicit bottomWaterView(ui::Rect frame);
};
