#pragma once

#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <map>
#include <string>

// The short text form of every layout constraint of the process, with the views' and
// constraints' keys in place of addresses:
//   <LayLayoutConstraint:title-width Label:title.width == 100 ^high>
// It replaces the toolkit's own form when the layout DSL is loaded.

// The name tables, made once on first use.
const std::map<int64_t, std::string>& layoutRelationDescriptionsByValue();
const std::map<int64_t, std::string>& layoutAttributeDescriptionsByValue();
const std::map<float, std::string>& layoutPriorityDescriptionsByValue();

// "Type:key" when the object has a key, else "Type:address".
std::string descriptionForObject(const ui::View* view);
std::string descriptionForObject(const ui::LayoutItem& item);
std::string descriptionForObject(const ui::LayoutConstraint* constraint);

// The text form of a constraint.
std::string description(const ui::LayoutConstraint& constraint);

// Makes description() the text form of every layout constraint (done when the program
// loads; calling it again changes nothing).
void layInstallDebugDescriptions();
