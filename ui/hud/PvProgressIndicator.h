#pragma once

// An indicator that shows a fraction done (0...1). The progress HUD hands its progress
// to an indicator that is one, the custom view included.
class PvProgressIndicator {
public:
    virtual ~PvProgressIndicator() = default;
    virtual float progress() const = 0;
    virtual void setProgress(float progress) = 0;
};
