#include "screens/home/KQActivityTableViewCell.h"

#include "platform/foundation/Json.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "ui/image/PicWebImageViews.h"
#include "ui/widgets/Palette.h"

namespace {

std::string textAt(const fnd::Json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    auto it = object.find(key);
    if (it == object.end()) {
        return {};
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    return it->is_number() ? it->dump() : std::string();
}

constexpr double kTextX = 90;      // the texts start right of the picture
constexpr double kMargin = 12;     // the picture's margin, kept at the right edge too
constexpr double kStampWidth = 90; // the expired stamp, at the right margin
constexpr double kStampGap = 4;    // between an expired activity's texts and its stamp

} // namespace

std::shared_ptr<KQActivityTableViewModel> KQActivityTableViewModel::fromActivity(const fnd::Json& activity) {
    auto model = std::make_shared<KQActivityTableViewModel>();
    model->url = textAt(activity, "pic");
    model->jumpLink = textAt(activity, "address");
    model->title = textAt(activity, "title");
    model->content = textAt(activity, "desc");
    model->isOutTime = textAt(activity, "state");
    return model;
}

KQActivityTableViewCell::KQActivityTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
    const double W = ui::Screen::main().bounds().width();
    m_imgViewLogo = ui::ImageView::make(ui::Rect { 12, 10, 70, 70 });
    m_imgViewLogo->setImage(ui::Image::named("login_logo"));
    m_imgViewLogo->setTag(0);
    // The texts keep the picture's 12-point margin at the right edge too (running to the
    // edge, a description wrapped 4 points from it on the narrow phones).
    m_lableTitle = ui::Label::make({ kTextX, 10, W - kTextX - kMargin, 26 });
    m_lableTitle->setTextColor(colorFromHexString("#000000"));
    m_lableTitle->setFont(ui::Font::named("Helvetica", 15));
    m_lableTitle->setTag(1);
    m_lableTitle->setText("活动");
    // Two lines of the description fit between the title and the picture's foot (a
    // description wraps on the narrow phones, where 30 points held one line).
    m_labelContent = ui::Label::make({ kTextX, 36, W - kTextX - kMargin, 40 });
    m_labelContent->setTextColor(colorFromHexString("#808080"));
    m_labelContent->setFont(ui::Font::named("Helvetica", 13));
    m_labelContent->setNumberOfLines(0);
    m_labelContent->setTag(2);
    m_labelContent->setText("活动内容");
    m_imgViewOutTime = ui::ImageView::make(ui::Rect { W - kMargin - kStampWidth, 5, kStampWidth, 80 });
    m_imgViewOutTime->setImage(ui::Image::named("earn_overdue"));
    m_imgViewJian = ui::ImageView::make(ui::Rect { W - 33, 0, 21, 25 });
    m_imgViewJian->setImage(ui::Image::named("home_Recommend"));
    for (const std::shared_ptr<ui::View>& view : std::initializer_list<std::shared_ptr<ui::View>> {
             m_imgViewLogo, m_lableTitle, m_labelContent, m_imgViewOutTime, m_imgViewJian }) {
        contentView().addSubview(view);
    }
}

void KQActivityTableViewCell::setCellData(const KQActivityTableViewModel& model) {
    pic_setImageWithURL(m_imgViewLogo, model.url, ui::Image::named("load1.png"));
    m_lableTitle->setText(model.title);
    m_labelContent->setText(model.content);
    const bool running = model.isOutTime == "0";
    m_imgViewJian->setImage(running ? ui::Image::named("home_Recommend") : nullptr);
    m_imgViewOutTime->setImage(running ? nullptr : ui::Image::named("earn_overdue"));
    m_lableTitle->setTextColor(colorFromHexString(running ? "#323232" : "#808080"));
    m_labelContent->setTextColor(colorFromHexString(running ? "#666666" : "#808080"));
    // The stamp takes the right end of an expired activity's row: its texts wrap before it
    // rather than run under it. A reused row takes the whole width back when running.
    const double right = running ? kMargin : kMargin + kStampWidth + kStampGap;
    const double width = ui::Screen::main().bounds().width() - kTextX - right;
    for (const auto& text : { m_lableTitle, m_labelContent }) {
        const ui::Rect frame = text->frame();
        text->setFrame({ frame.x(), frame.y(), width, frame.height() });
    }
}
