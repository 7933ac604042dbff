#pragma once

#include <string>

class KQLocationViewController;

// Hears the region a region picker settled on, as one text of blank-separated names
// ("中国 广东 深圳"), each time the picker leaves the screen.
class KQLocationViewDelegate {
public:
    virtual ~KQLocationViewDelegate() = default;
    virtual void locationView(KQLocationViewController& picker, const std::string& location) {
        (void)picker;
        (void)location;
    }
};
