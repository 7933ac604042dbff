#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class ViewController;

// Screens made by their class name, for scripted runs and the driver's push: each library
// of screens registers its classes once at start (the program does it in app/Screens.cpp),
// so that a screen no tab leads to can still be opened by name. Main thread only.
class ViewControllerRegistry {
public:
    using Factory = std::function<std::shared_ptr<ViewController>()>;

    // A later registration of the same name replaces the earlier one.
    static void registerClass(const std::string& className, Factory factory);
    template <class T>
    static void registerClass(const std::string& className) {
        registerClass(className, [] { return std::make_shared<T>(); });
    }
    static void unregisterClass(const std::string& className);

    // A new screen of the class, or null when no class has that name.
    static std::shared_ptr<ViewController> make(const std::string& className);
    // The registered names, in alphabetical order.
    static std::vector<std::string> classNames();
};

} // namespace ui
