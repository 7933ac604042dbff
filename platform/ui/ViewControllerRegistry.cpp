#include "platform/ui/ViewControllerRegistry.h"

#include "platform/ui/ViewController.h"

#include <map>

namespace ui {

namespace {

std::map<std::string, ViewControllerRegistry::Factory>& classes() {
    static std::map<std::string, ViewControllerRegistry::Factory> s_classes;
    return s_classes;
}

} // namespace

void ViewControllerRegistry::registerClass(const std::string& className, Factory factory) {
    if (factory) {
        classes()[className] = std::move(factory);
    }
}

void ViewControllerRegistry::unregisterClass(const std::string& className) {
    classes().erase(className);
}

std::shared_ptr<ViewController> ViewControllerRegistry::make(const std::string& className) {
    auto it = classes().find(className);
    return it == classes().end() ? nullptr : it->second();
}

std::vector<std::string> ViewControllerRegistry::classNames() {
    std::vector<std::string> names;
    for (const auto& [name, factory] : classes()) {
        names.push_back(name);
    }
    return names;
}

} // namespace ui
