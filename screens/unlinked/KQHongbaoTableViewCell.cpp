/*
 * Builds and fills one red-envelope row. The accessors create each view on first use and return
 * the same one afterwards, so createUIofCell() can place the views once and setItem() can refill
 * them for every later envelope. setItem() also works out the sentence from the kind, picks font
 * sizes by text length and looks up the carrier's name and picture.
 */
#include "screens/unlinked/KQHongbaoTableViewCell.h"

#include "screens/unlinked/UnlinkedCommon.h"
#include "screens/unlinked/UnlinkedViews.h"
#include "screens/wallet/WalletFormats.h"

#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

namespace {

// An unknown carrier has empty strings here, not null pointers, so setItem() can read the first
// character of picture and pass name on without a null test.
struct Carrier {
    const char* name;
    const char* picture;
};

// Maps the carrier code as a number: "2" gives 中国电信 with the picture "dianxin", and 0 or 4 falls
// to the empty pair.
Carrier carrierOf(const std::string& isp) {
    switch (unlinked::integerValue(isp)) {
    case 1:
        return { "中国移动", "yidong" };
    case 2:
        return { "中国电信", "dianxin" };
    case 3:
        return { "中国联通", "liantong" };
    default:
        return { "", "" };
    }
}

} // namespace

const std::shared_ptr<ui::ImageView>& KQHongbaoTableViewCell::imageHongbao() {
    if (!m_imageHongbao) {
        m_imageHongbao = ui::ImageView::make(ui::Image::named("hongbao_icon"));
    }
    return m_imageHongbao;
}

const std::shared_ptr<ui::ImageView>& KQHongbaoTableViewCell::imageMobile() {
    if (!m_imageMobile) {
        m_imageMobile = ui::ImageView::make(ui::Image::named("liuliang_yidong"));
    }
    return m_imageMobile;
}

const std::shared_ptr<ui::Label>& KQHongbaoTableViewCell::mobile() {
    if (!m_mobile) {
        // The texts given at creation are placeholders that stay only until setItem() gets its
        // first non-null item.
        m_mobile = unlinked::makeLabel({}, "中国移动", 12, ui::Color::whiteColor());
    }
    return m_mobile;
}

const std::shared_ptr<ui::Label>& KQHongbaoTableViewCell::flowNum() {
    if (!m_flowNum) {
        m_flowNum = unlinked::makeLabel({}, "40MB", 20, ui::Color::whiteColor(), ui::TextAlignment::Center);
    }
    return m_flowNum;
}

const std::shared_ptr<ui::Label>& KQHongbaoTableViewCell::timeLaebl() {
    if (!m_timeLaebl) {
        m_timeLaebl = unlinked::makeLabel({}, "2016.01.04--08:13:34", 13, colorFromHexString("#888888"));
    }
    return m_timeLaebl;
}

const std::shared_ptr<ui::Label>& KQHongbaoTableViewCell::title() {
    if (!m_title) {
        m_title = unlinked::makeLabel({}, "赠送给XXXXXXXX的红包", 15, colorFromHexString("#646464"));
    }
    return m_title;
}

void KQHongbaoTableViewCell::createUIofCell() {
    auto content = contentViewPtr();
    auto card = ui::View::make();
    card->layer().setBorderWidth(1);
    card->layer().setBorderColor(colorFromHexString("#D6D7DC"));
    card->layer().setCornerRadius(5);
    // Clipping keeps the background plate, which fills the whole card, inside the rounded corners.
    card->setClipsToBounds(true);
    content->addSubview(card);
    lay_makeConstraints(card, [&](LayConstraintMaker& make) {
        make.top().equalTo(content);
        make.bottom().equalTo(content);
        make.left().equalTo(content).offset(15);
        make.right().equalTo(content).offset(-15);
    });
    // The red half disc at the plate's right end, under the amount, keeps its shape at every
    // width: the plain middle takes the stretch.
    auto plate = ui::Image::named("hongbao01");
    auto background = ui::ImageView::make(plate ? plate->resizable({ 0, 0, 0, 98 }) : nullptr);
    // The plate goes in first so that the envelope, texts and rule added after it are drawn on
    // top.
    card->addSubview(background);
    lay_makeConstraints(background, [&](LayConstraintMaker& make) { make.edges().equalTo(card); });

    auto envelope = imageHongbao();
    card->addSubview(envelope);
    lay_makeConstraints(envelope, [&](LayConstraintMaker& make) {
        make.top().equalTo(card).offset(17);
        make.left().equalTo(card).offset(8);
        make.size().equalTo(ui::Size { 15.5, 18 });
    });
    auto sentence = title();
    card->addSubview(sentence);
    lay_makeConstraints(sentence, [&](LayConstraintMaker& make) {
        make.top().equalTo(card).offset(13);
        make.left().equalTo(card).offset(28);
        make.size().equalTo(ui::Size { 180, 20 });
    });
    auto date = timeLaebl();
    card->addSubview(date);
    lay_makeConstraints(date, [&](LayConstraintMaker& make) {
        make.top().equalTo(card).offset(35);
        make.left().equalTo(card).offset(28);
    });
    auto volume = flowNum();
    card->addSubview(volume);
    lay_makeConstraints(volume, [&](LayConstraintMaker& make) {
        make.top().equalTo(card).offset(9);
        make.right().equalTo(card).offset(-7);
        make.width().equalTo(70);
    });
    auto rule = ui::View::make();
    rule->setBackgroundColor(ui::Color::whiteColor());
    card->addSubview(rule);
    lay_makeConstraints(rule, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(volume)).offset(25);
        make.right().equalTo(card).offset(-12);
        make.size().equalTo(ui::Size { 60, 1 });
    });
    auto carrier = mobile();
    card->addSubview(carrier);
    lay_makeConstraints(carrier, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(rule)).offset(7);
        make.right().equalTo(card).offset(-12);
    });
    auto carrierPicture = imageMobile();
    card->addSubview(carrierPicture);
    lay_makeConstraints(carrierPicture, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(rule)).offset(7);
        // Counted from the label's right edge, so the picture stays put whatever the name's width.
        // Its right side is 12 + 48 = 60 points from the card's right edge; four characters at
        // size 12 take about those 48 points.
        make.right().equalTo(lay_right(carrier)).offset(-48);
        make.size().equalTo(ui::Size { 15, 15 });
    });
}

void KQHongbaoTableViewCell::setItem(std::shared_ptr<KQMyGiftBoxItem> item) {
    m_item = std::move(item);
    // Views and constraints are added once per cell; building again for a reused row would add a
    // second card over the first.
    if (!m_built) {
        m_built = true;
        createUIofCell();
    }
    // A null item still gets a built card but changes no text: a new cell keeps its placeholders,
    // a reused one the previous envelope's values.
    if (!m_item) {
        return;
    }
    const KQMyGiftBoxItem& envelope = *m_item;
    Carrier carrier = carrierOf(envelope.isp());

    std::string sentence;
    // The title names the receiver and the content the sender, with the to and from fields
    // standing in when they are empty. For kind 1 with no title and to() "abc" the sentence is
    // 赠送给abc红包.
    if (m_Owntype == 1) {
        sentence = "赠送给" + (envelope.title().empty() ? envelope.to() : envelope.title()) + "红包";
    } else if (m_Owntype == 2) {
        sentence = "收到" + (envelope.content().empty() ? envelope.from() : envelope.content()) + "的红包";
    }

    const std::string& volume = envelope.volume();
    flowNum()->setText(wallet::volumeText(volume));
    // Judged on the raw volume, not on the text shown. "100.25" is below 1024 and has six
    // characters, so it gets size 14 in the 70-point label; "500" keeps size 20.
    bool longSmallVolume = unlinked::integerValue(volume) < 1024 && wallet::characterCount(volume) > 5;
    flowNum()->setFont(ui::Font::systemFont(longSmallVolume ? 14 : 20));

    title()->setText(sentence);
    // The size is set for short sentences too, since a reused row may still have the smaller one.
    // Fifteen characters keep size 15, sixteen drop to 13.
    title()->setFont(ui::Font::systemFont(wallet::characterCount(sentence) > 15 ? 13 : 15));

    std::string time = envelope.time();
    // Changes a local copy, so the item keeps its own string: "2016-01-04+08:13:34" is shown with
    // a space in the middle.
    for (char& c : time) {
        if (c == '+') {
            c = ' ';
        }
    }
    timeLaebl()->setText(time);
    mobile()->setText(carrier.name);
    // A null image for an unknown carrier replaces the picture left by the row's previous
    // envelope.
    imageMobile()->setImage(*carrier.picture ? ui::Image::named(carrier.picture) : nullptr);
}
