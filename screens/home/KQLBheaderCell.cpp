/*
 * Builds the section header once for the screen width and leaves its label empty; the record list
 * sets text, colour and font each time it hands a header out, so a reused one keeps no old month.
 */
#include "screens/home/KQLBheaderCell.h"

#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "ui/widgets/Palette.h"

KQLBheaderCell::KQLBheaderCell(std::string reuseIdentifier)
    : ui::TableViewHeaderFooterView(std::move(reuseIdentifier)) {
    const double W = ui::Screen::main().bounds().width();
    m_dataLb = ui::Label::make({ 12, 8, 150, 15 });
    auto top = ui::View::make({ 0, 0, W, 0.5 });
    top->setBackgroundColor(colorFromHexString("#e3e3e3"));
    auto bottom = ui::View::make({ 0, 29, W, 0.5 });
    bottom->setBackgroundColor(colorFromHexString("e3e3e3"));
    addSubview(top);
    addSubview(bottom);
    addSubview(m_dataLb);
}
