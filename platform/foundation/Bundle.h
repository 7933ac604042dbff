#pragma once

#include <map>
#include <optional>
#include <string>

namespace fnd {

// The application bundle: its resources directory and the facts of Info.json in it
// (identifier, name, display name, short version, build version). Texts of the facts
// file only; a missing or broken file leaves every fact absent (and is logged once).
class Bundle {
public:
    // The bundle in Paths::resourcesDirectory(), read on first use.
    static const Bundle& main();
    explicit Bundle(std::string resourcesDirectory);

    const std::string& resourcesDirectory() const { return m_resourcesDirectory; }

    std::optional<std::string> infoString(const std::string& key) const;
    std::optional<std::string> identifier() const { return infoString("identifier"); }
    std::optional<std::string> name() const { return infoString("name"); }
    std::optional<std::string> displayName() const { return infoString("displayName"); }
    std::optional<std::string> shortVersion() const { return infoString("shortVersion"); }
    std::optional<std::string> buildVersion() const { return infoString("buildVersion"); }

    // The path of a resource file, when it exists ("Advertisement.png", "icons/back.png").
    std::optional<std::string> pathForResource(const std::string& name) const;

private:
    std::string m_resourcesDirectory;
    std::map<std::string, std::string> m_info;
};

} // namespace fnd
