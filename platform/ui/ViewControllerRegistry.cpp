/*
 * Keeps one map from class name to a factory and its named setters, and builds screens from it.
 * Both make functions look a name up and run its factory; the one that takes values first checks
 * their names against the setters, then applies them to the new screen, and reports a failure as
 * null plus an optional text.
 */
#include "platform/ui/ViewControllerRegistry.h"

#include "platform/ui/ViewController.h"

namespace ui {

namespace {

struct Registration {
    ViewControllerRegistry::Factory factory;
    ViewControllerRegistry::OpeningValues values;
};

// A function-local static is built on first use, so classes can also register from static
// initialisers in other files. The map's sorted order gives the listings their alphabetical order.
std::map<std::string, Registration>& classes() {
    static std::map<std::string, Registration> s_classes;
    return s_classes;
}

} // namespace

// An empty factory is ignored and leaves an earlier registration in place, so both make functions
// can call the stored factory untested.
void ViewControllerRegistry::registerClass(const std::string& className, Factory factory, OpeningValues values) {
    if (factory) {
        classes()[className] = { std::move(factory), std::move(values) };
    }
}

void ViewControllerRegistry::unregisterClass(const std::string& className) {
    classes().erase(className);
}

std::shared_ptr<ViewController> ViewControllerRegistry::make(const std::string& className) {
    auto it = classes().find(className);
    return it == classes().end() ? nullptr : it->second.factory();
}

std::shared_ptr<ViewController> ViewControllerRegistry::make(const std::string& className, const Values& values,
                                                             std::string* error) {
    auto fail = [&](std::string reason) -> std::shared_ptr<ViewController> {
        if (error) {
            *error = std::move(reason);
        }
        return nullptr;
    };
    auto it = classes().find(className);
    if (it == classes().end()) {
        return fail("no screen is registered as " + className);
    }
    // Held by reference while the factory and setters run, so none of them may unregister or
    // replace this class.
    const Registration& registration = it->second;
    // Every name is checked before the screen is made: a screen is made whole or not at all.
    for (const auto& [name, value] : values) {
        if (registration.values.count(name) == 0) {
            std::string known;
            for (const auto& [own, setter] : registration.values) {
                known += (known.empty() ? "" : ", ") + own;
            }
            return fail(className + " takes no opening value \"" + name + "\"" +
                        (known.empty() ? " (it takes none)" : " (it takes " + known + ")"));
        }
    }
    auto screen = registration.factory();
    if (!screen) {
        return fail("the screen " + className + " could not be made");
    }
    // at() finds each name because of the check above. A name given twice runs its setter twice,
    // in the caller's order.
    for (const auto& [name, value] : values) {
        registration.values.at(name)(*screen, value);
    }
    return screen;
}

std::vector<std::string> ViewControllerRegistry::classNames() {
    std::vector<std::string> names;
    for (const auto& [name, registration] : classes()) {
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> ViewControllerRegistry::openingValueNames(const std::string& className) {
    std::vector<std::string> names;
    auto it = classes().find(className);
    if (it != classes().end()) {
        for (const auto& [name, setter] : it->second.values) {
            names.push_back(name);
        }
    }
    return names;
}

} // namespace ui
