#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ui {

class ViewController;

// Screens made by their class name, for scripted runs and the driver's push: each library
// of screens registers its classes once at start (the program does it in app/Screens.cpp),
// so that a screen no tab leads to can still be opened by name. A class may name the
// opening values an opener sets on a new screen before showing it (a package's code, a
// page's address), so that such a screen opened by name can do its work. Main thread only.
class ViewControllerRegistry {
public:
    using Factory = std::function<std::shared_ptr<ViewController>()>;
    using Setter = std::function<void(ViewController&, const std::string& value)>;
    // Opening values by name.
    using OpeningValues = std::map<std::string, Setter>;
    // Names and values, set in this order.
    using Values = std::vector<std::pair<std::string, std::string>>;

    // A later registration of the same name replaces the earlier one.
    static void registerClass(const std::string& className, Factory factory, OpeningValues values = {});
    template <class T>
    static void registerClass(const std::string& className) {
        registerClass(className, [] { return std::make_shared<T>(); });
    }
    // With opening values set by the class's text setters.
    template <class T>
    static void registerClass(const std::string& className,
                              const std::vector<std::pair<std::string, void (T::*)(std::string)>>& setters) {
        OpeningValues values;
        for (const auto& entry : setters) {
            auto setter = entry.second;
            values[entry.first] = [setter](ViewController& screen, const std::string& value) {
                (static_cast<T&>(screen).*setter)(value);
            };
        }
        registerClass(
            className, [] { return std::make_shared<T>(); }, std::move(values));
    }
    static void unregisterClass(const std::string& className);

    // A new screen of the class, or null when no class has that name.
    static std::shared_ptr<ViewController> make(const std::string& className);
    // A new screen with the opening values set; null with the reason in `error` when no
    // class has that name or the class takes no value of one of the names.
    static std::shared_ptr<ViewController> make(const std::string& className, const Values& values, std::string* error);
    // The registered names, in alphabetical order.
    static std::vector<std::string> classNames();
    // The names of a class's opening values, in alphabetical order.
    static std::vector<std::string> openingValueNames(const std::string& className);
};

} // namespace ui
