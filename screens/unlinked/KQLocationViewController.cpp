// Design notes: the region picker.
//
// 1. Steps (locationState): 0 a country is being chosen, 1 a province, 2 a city, 3 a city
//    has been chosen (another may still be tapped). A tap moves one step on and shows the
//    children of the tapped node; a node without children keeps the list on screen and
//    moves the step back, so the name still counts as chosen.
// 2. The world list is read on the main thread and parsed on a global queue into a list
//    of its own; only the main queue puts it into arrayWorldData and the tables, so the
//    body shows nothing until the parse has ended and no list is shared between threads.
// 3. Odd shapes of the world list: one object where a list is expected counts as a list
//    of one; a node that is no object or has no text name is left out.
// 4. The delegate hears the chosen region at every disappearance, nothing before a tap.

#include "screens/unlinked/KQLocationViewController.h"

#include "core/Categories.h"
#include "jsoncodec/JSONDecoder.h"
#include "platform/foundation/Collections.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Resources.h"
#include "screens/unlinked/UnlinkedCommon.h"
#include "screens/unlinked/UnlinkedViews.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

#include <sstream>

// ---- the world list ----

std::shared_ptr<KQLocationWorldData> KQLocationWorldData::locationDataWithValue(std::optional<Children> value,
                                                                                std::string key) {
    // Makes a fresh node and fills it through setData. Both arguments are taken by value and moved
    // on, so a caller that passes a temporary list of children hands it over without a copy.
    auto node = locationData();
    node->setData(std::move(value), std::move(key));
    return node;
}

// Replaces both halves of the node. A missing value and an empty list are different here, but
// reloadData treats both as "no children" and keeps the current list on screen.
void KQLocationWorldData::setData(std::optional<Children> value, std::string key) {
    idValue = std::move(value);
    strKey = std::move(key);
}

namespace {

// The keys of the world list, made once per parse.
struct WorldKeys {
    // The keys follow the nesting of the text: Location holds CountryRegion, a country holds
    // State, a province holds City, and a node at those three levels carries its Name. The objects
    // are built once because member needs a key object for each lookup, and a world list causes
    // many lookups.
    fnd::Ref<fnd::Object> name = fnd::str("Name");
    fnd::Ref<fnd::Object> city = fnd::str("City");
    fnd::Ref<fnd::Object> state = fnd::str("State");
    fnd::Ref<fnd::Object> location = fnd::str("Location");
    fnd::Ref<fnd::Object> countryRegion = fnd::str("CountryRegion");

    // The cast gives null for a null pointer as well as for an object of another kind, so callers
    // need no check of their own before asking.
    static const fnd::Dictionary* asDictionary(const fnd::Object* object) {
        return dynamic_cast<const fnd::Dictionary*>(object);
    }
    // Looks up one key and answers null when the object is missing or is no dictionary. This lets
    // lookups be nested: a break anywhere in the chain comes out as null at the end. The result is
    // borrowed from the parsed tree and must not outlive it.
    static const fnd::Object* member(const fnd::Object* object, const fnd::Ref<fnd::Object>& key) {
        const fnd::Dictionary* dictionary = asDictionary(object);
        return dictionary ? dictionary->objectForKey(key.get()) : nullptr;
    }
    // Null when the node has no Name or the Name is not a string; the builders below take that as
    // the sign to leave the node out. An empty string still counts as a name.
    const fnd::String* nameOf(const fnd::Object* node) const {
        return dynamic_cast<const fnd::String*>(member(node, name));
    }
    // The elements of a list; one object where a list is expected is a list of one.
    template <class Visit>
    static void forEach(const fnd::Object* value, Visit visit) {
        // The array test comes first, then the single object. Any other value, null included,
        // matches neither branch and visits nothing, so a missing list reads as an empty one.
        if (auto* array = dynamic_cast<const fnd::Array*>(value)) {
            for (uint64_t i = 0; i < array->count(); ++i) {
                visit(array->objectAtIndex(i));
            }
        } else if (asDictionary(value)) {
            visit(value);
        }
    }

    // Builds the leaves of the tree. A city gets no child list at all, and its text is copied into
    // a std::string because the parsed tree is released when the parse ends.
    KQLocationWorldData::Children cities(const fnd::Object* province) const {
        KQLocationWorldData::Children list;
        forEach(member(province, city), [&](const fnd::Object* node) {
            if (const fnd::String* text = nameOf(node)) {
                list.push_back(KQLocationWorldData::locationDataWithValue(std::nullopt, std::string(text->utf8())));
            }
        });
        return list;
    }
    // Null for a nameless province, which countryNode either drops or reads in another way. A
    // named province without City still becomes a node, with an empty child list.
    std::shared_ptr<KQLocationWorldData> provinceNode(const fnd::Object* province) const {
        const fnd::String* text = nameOf(province);
        return text ? KQLocationWorldData::locationDataWithValue(cities(province), std::string(text->utf8())) : nullptr;
    }
    // Chooses the shape of a country's children from what State holds. An array gives one child
    // per named province; a single named object gives one province; a single nameless object gives
    // its cities directly. With no State the country is kept with an empty list, so it can still
    // be chosen.
    std::shared_ptr<KQLocationWorldData> countryNode(const fnd::Object* country) const {
        const fnd::String* text = nameOf(country);
        if (!text) {
            return nullptr;
        }
        const fnd::Object* states = member(country, state);
        KQLocationWorldData::Children children;
        // The array is handled apart from the single object on purpose, although forEach could
        // take both: only a lone nameless object means "no province level". Inside an array a
        // nameless entry is dropped and its cities are not lifted up.
        if (dynamic_cast<const fnd::Array*>(states)) {
            forEach(states, [&](const fnd::Object* province) {
                if (auto node = provinceNode(province)) {
                    children.push_back(std::move(node));
                }
            });
        } else if (asDictionary(states)) {
            if (auto node = provinceNode(states)) {
                children.push_back(std::move(node));
            } else {
                // A country without a province level lists its cities directly.
                children = cities(states);
            }
        }
        return KQLocationWorldData::locationDataWithValue(std::move(children), std::string(text->utf8()));
    }
};

} // namespace

// Walks from the root to the list of countries and builds one node for each country with a name.
// It touches no member of the screen, which is what lets setupData run it on a global queue.
KQLocationViewController::WorldList KQLocationViewController::worldFromJSONText(std::string_view text) {
    WorldList world;
    if (text.empty()) {
        return world;
    }
    // The root has to stay alive for the whole walk, since the pointers handed out by member and
    // nameOf point into it. The finished nodes hold copies only, so the root can go when this
    // function returns.
    fnd::Ref<fnd::Object> root = objectFromJSONString(text);
    const WorldKeys keys;
    const fnd::Object* countries = WorldKeys::member(WorldKeys::member(root.get(), keys.location), keys.countryRegion);
    WorldKeys::forEach(countries, [&](const fnd::Object* country) {
        if (auto node = keys.countryNode(country)) {
            world.push_back(std::move(node));
        }
    });
    return world;
}

// ---- cells ----

namespace {

// Takes a waiting cell from the table's reuse pool, or makes one when the pool has none or the
// cell is of another type. A reused cell still shows its old row, so the caller must set the item
// afterwards.
template <class Cell>
std::shared_ptr<Cell> dequeueOrMake(ui::TableView& tableView) {
    auto cell = std::dynamic_pointer_cast<Cell>(tableView.dequeueReusableCell(Cell::kReuseIdentifier));
    return cell ? cell : std::make_shared<Cell>();
}

// The label has no frame and no text yet: constraints in the cell's constructor place it, and
// setItem fills it in.
std::shared_ptr<ui::Label> locationLabel(double fontSize, const char* hex) {
    return unlinked::makeLabel({}, "", fontSize, colorFromHexString(hex));
}

} // namespace

std::shared_ptr<KQLocationCell> KQLocationCell::cellWithTableView(ui::TableView& tableView) {
    return dequeueOrMake<KQLocationCell>(tableView);
}

// The label gets no font here; cellForRowAtIndexPath sets it for each body row. Centring it
// vertically keeps it independent of the row height.
KQLocationCell::KQLocationCell() : KQProfileCommonCell(ui::TableViewCellStyle::Default, kReuseIdentifier) {
    m_labelTitle = ui::Label::make();
    auto content = contentViewPtr();
    content->addSubview(m_labelTitle);
    lay_makeConstraints(m_labelTitle, [&](LayConstraintMaker& make) {
        make.left().equalTo(content).offset(32);
        make.centerY().equalTo(content);
    });
}

// The label is written before the item is moved to the base class, because the pointer is empty
// after the move. A null item clears the text, so a reused cell does not keep the name of its
// former row.
void KQLocationCell::setItem(std::shared_ptr<KQProfileCommonItem> item) {
    m_labelTitle->setText(item ? item->title() : std::string());
    KQProfileCommonCell::setItem(std::move(item));
}

std::shared_ptr<KQLocationSection0_1Cell> KQLocationSection0_1Cell::cellWithTableView(ui::TableView& tableView) {
    return dequeueOrMake<KQLocationSection0_1Cell>(tableView);
}

KQLocationSection0_1Cell::KQLocationSection0_1Cell()
    : KQProfileCommonCell(ui::TableViewCellStyle::Default, kReuseIdentifier) {
    // A caption sits low in its row. With the row height of 53 used for captions, the offsets 26
    // and 13.5 leave 53 - 26 - 13.5 = 13.5 points for the label, the same number as its font size,
    // so a change to one of these calls for a look at the others.
    m_labelTitle = locationLabel(13.5, "#777777");
    auto content = contentViewPtr();
    content->addSubview(m_labelTitle);
    lay_makeConstraints(m_labelTitle, [&](LayConstraintMaker& make) {
        make.left().equalTo(content).offset(32);
        make.top().equalTo(content).offset(26);
        make.bottom().equalTo(content).offset(-13.5);
    });
}

void KQLocationSection0_1Cell::setItem(std::shared_ptr<KQProfileCommonItem> item) {
    m_labelTitle->setText(item ? item->title() : std::string());
    KQProfileCommonCell::setItem(std::move(item));
}

std::shared_ptr<KQLocationSection0_ImageCell>
KQLocationSection0_ImageCell::cellWithTableView(ui::TableView& tableView) {
    return dequeueOrMake<KQLocationSection0_ImageCell>(tableView);
}

KQLocationSection0_ImageCell::KQLocationSection0_ImageCell()
    : KQProfileCommonCell(ui::TableViewCellStyle::Default, kReuseIdentifier) {
    // The title starts at 32 + 16 + 6 = 54 points from the left, measured from the icon's right
    // edge. In a 42 point row the 21 point icon has 10 points above it and 11 below.
    m_imageViewIcon = ui::ImageView::make();
    m_labelTitle = locationLabel(14.5, "#333333");
    auto content = contentViewPtr();
    content->addSubview(m_imageViewIcon);
    content->addSubview(m_labelTitle);
    lay_makeConstraints(m_imageViewIcon, [&](LayConstraintMaker& make) {
        make.width().equalTo(16);
        make.height().equalTo(21);
        make.left().equalTo(content).offset(32);
        make.top().equalTo(content).offset(10);
    });
    lay_makeConstraints(m_labelTitle, [&](LayConstraintMaker& make) {
        make.left().equalTo(lay_right(m_imageViewIcon)).offset(6);
        make.centerY().equalTo(content);
    });
}

void KQLocationSection0_ImageCell::setItem(std::shared_ptr<KQProfileCommonItem> item) {
    // Unlike the other cells, this one leaves text and picture as they are when the item is null.
    // An item with an empty icon name changes the text only; the chosen region arrives here as
    // such an item, and the pin set by the first item stays beside it.
    if (item) {
        m_labelTitle->setText(item->title());
        if (!item->icon().empty()) {
            m_imageViewIcon->setImage(ui::Image::named(item->icon()));
        }
    }
    KQProfileCommonCell::setItem(std::move(item));
}

std::shared_ptr<KQLocationSection0_2Cell> KQLocationSection0_2Cell::cellWithTableView(ui::TableView& tableView) {
    return dequeueOrMake<KQLocationSection0_2Cell>(tableView);
}

KQLocationSection0_2Cell::KQLocationSection0_2Cell()
    : KQProfileCommonCell(ui::TableViewCellStyle::Default, kReuseIdentifier) {
    // The caption is fixed text and is written once here; setItem changes only the label on the
    // right.
    m_labelCaption = locationLabel(14.5, "#777777");
    m_labelCaption->setText("已选地区");
    m_labelTitle = locationLabel(14.5, "#333333");
    auto content = contentViewPtr();
    content->addSubview(m_labelCaption);
    content->addSubview(m_labelTitle);
    lay_makeConstraints(m_labelCaption, [&](LayConstraintMaker& make) {
        make.left().equalTo(content).offset(32);
        make.centerY().equalTo(content);
    });
    lay_makeConstraints(m_labelTitle, [&](LayConstraintMaker& make) {
        make.right().equalTo(content).offset(-32);
        make.centerY().equalTo(content);
    });
}

void KQLocationSection0_2Cell::setItem(std::shared_ptr<KQProfileCommonItem> item) {
    m_labelTitle->setText(item ? item->title() : std::string());
    KQProfileCommonCell::setItem(std::move(item));
}

// ---- the screen ----

void KQLocationViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    auto back = unlinked::makeBackButton();
    unlinked::onTap<KQLocationViewController>(
        back, std::static_pointer_cast<KQLocationViewController>(sharedController()),
        [](KQLocationViewController& self, ui::Control&) { unlinked::popScreen(self); });
    navigationItem().setLeftBarButtonItem(ui::BarButtonItem::makeWithCustomView(back));
    // The rows have to exist before initUI attaches the tables that read them. The world list
    // comes later: its result is posted to the main queue and reaches the body through reloadData.
    setupData();
    initUI();
}

void KQLocationViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // The header table lies under the bars, its rows start below them.
    unlinked::insetBelowBars(*tableViewHeader(), *this);
}

// Resets the step, builds the four header rows and starts loading the world list. The current
// location must be set before the view loads, because its text is copied into the rows here and a
// later setCurLocation does not change them.
void KQLocationViewController::setupData() {
    m_locationState = 0;
    m_curSelectedIndex = 0;

    std::vector<std::string> words;
    // Splits at each single blank, so "A B C" gives "A", "B", "C" and the first word is "A". An
    // empty location gives no words, and a leading blank gives an empty first word.
    std::stringstream split(m_curLocation);
    for (std::string word; std::getline(split, word, ' ');) {
        words.push_back(word);
    }
    const std::string firstWord = words.empty() ? std::string() : words.front();
    // The positions matter: rows 0 and 2 are captions, row 1 is the location with its pin, and row
    // 3 is the chosen region, which showChoice looks up by its index. Row 3 starts with the first
    // word of the location, but m_country stays empty, so this preset is not reported to the
    // delegate.
    m_arrayDataSourceSecion0 = {
        KQLocationItem::itemWithTitle<KQLocationItem>("当前位置", ""),
        KQLocationItem::itemWithTitle<KQLocationItem>(m_curLocation, "laction"),
        KQLocationItem::itemWithTitle<KQLocationItem>("全部地区", ""),
        KQLocationItem::itemWithTitle<KQLocationItem>(firstWord, ""),
    };

    std::string text;
    const std::string path = ui::bundleResourcePath("shijieshuju.json");
    // A missing resource is turned into the same kind of error as a failed read, with the POSIX
    // code for "no such file". Either way the error is logged, the text stays empty and the rest
    // runs on with an empty world list.
    fnd::Result<std::string> read =
        path.empty() ? fnd::Result<std::string>(
                           fnd::Error::make(fnd::kPosixErrorDomain, 2, "The resource shijieshuju.json is missing."))
                     : fnd::FileManager::readTextFile(path);
    if (read) {
        text = std::move(read.value());
    } else {
        fnd::logf("Error:%s", read.error()->localizedDescription.c_str());
    }

    // The queued work holds only a weak pointer, so a slow parse does not keep a closed screen
    // alive. The pointer is locked on the main queue, and the result is dropped if the screen has
    // gone.
    std::weak_ptr<KQLocationViewController> weak =
        std::static_pointer_cast<KQLocationViewController>(sharedController());
    fnd::DispatchQueue::global()->async([weak, text = std::move(text)] {
        auto world = std::make_shared<WorldList>(worldFromJSONText(text));
        fnd::DispatchQueue::main()->async([weak, world] {
            if (auto self = weak.lock()) {
                self->m_arrayWorldData.insert(self->m_arrayWorldData.end(), world->begin(), world->end());
                // Set even when the list came out empty, so it says that loading has ended and not
                // that there are countries to show. It is set before reloadData fills the body.
                self->m_worldLoaded = true;
                self->reloadData();
            }
        });
    });
}

// Made on first use, so viewWillAppear, initUI and the kept cells can ask for it in any order. The
// screen owns the table while the table gets weak pointers back; strong ones would form a cycle
// that keeps both alive.
const std::shared_ptr<ui::TableView>& KQLocationViewController::tableViewHeader() {
    if (!m_tableViewHeader) {
        auto self = std::static_pointer_cast<KQLocationViewController>(sharedController());
        m_tableViewHeader = ui::TableView::make();
        m_tableViewHeader->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
        m_tableViewHeader->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
    }
    return m_tableViewHeader;
}

const std::shared_ptr<ui::TableView>& KQLocationViewController::tableViewBody() {
    if (!m_tableViewBody) {
        auto self = std::static_pointer_cast<KQLocationViewController>(sharedController());
        m_tableViewBody = ui::TableView::make();
        m_tableViewBody->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
        m_tableViewBody->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
    }
    return m_tableViewBody;
}

// Made once and then held by the screen, so that a tap can change the row directly without
// reloading the header. Its contents come from cellForRowAtIndexPath at first and from the chosen
// region later.
const std::shared_ptr<KQLocationSection0_ImageCell>& KQLocationViewController::section0ImageCell() {
    if (!m_section0ImageCell) {
        m_section0ImageCell = KQLocationSection0_ImageCell::cellWithTableView(*tableViewHeader());
    }
    return m_section0ImageCell;
}

const std::shared_ptr<KQLocationSection0_2Cell>& KQLocationViewController::section0SelectedRegionCell() {
    if (!m_section0SelectedRegionCell) {
        m_section0SelectedRegionCell = KQLocationSection0_2Cell::cellWithTableView(*tableViewHeader());
    }
    return m_section0SelectedRegionCell;
}

void KQLocationViewController::initUI() {
    setTitle("选择地区");
    auto root = view();
    root->setBackgroundColor(ui::Color::whiteColor());

    auto header = tableViewHeader();
    root->addSubview(header);
    lay_makeConstraints(header, [&](LayConstraintMaker& make) {
        make.top().left().right().equalTo(root);
        make.height().equalTo(254);
    });
    // The header is a fixed block. Its rows take 53 + 42 + 53 + 42 = 190 of the 254 points, and
    // the rest leaves room for the inset below the bars; since it does not scroll, a row that no
    // longer fits could not be reached.
    header->setScrollEnabled(false);
    header->setShowsVerticalScrollIndicator(false);
    header->setShowsHorizontalScrollIndicator(false);
    header->setBounces(false);
    header->setSectionHeaderHeight(0);
    setExtraCellLineHidden(*header);
    header->setBackgroundColor(ui::Color::rgb(0, 1, 0));

    auto body = tableViewBody();
    root->addSubview(body);
    auto line = ui::View::make();
    line->setBackgroundColor(ui::Color::white(0.3, 0.3));
    // Added after the body, so it is drawn over it. The body starts at the top of this line, 19
    // points below the header, and the line covers its upper edge from 13 points in.
    root->addSubview(line);
    lay_makeConstraints(line, [&](LayConstraintMaker& make) {
        make.height().equalTo(0.5);
        make.top().equalTo(lay_bottom(header)).offset(19);
        make.left().equalTo(root).offset(13);
        make.right().equalTo(root);
    });
    lay_makeConstraints(body, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(line));
        make.left().right().bottom().equalTo(root);
    });
    body->setSectionHeaderHeight(0);
    setExtraCellLineHidden(*body);
}

// Both tables share this data source and are told apart by address. The body has no rows until
// reloadData has filled m_arrayDataSource.
int64_t KQLocationViewController::numberOfRowsInSection(ui::TableView& tableView, int64_t) {
    if (&tableView == m_tableViewHeader.get()) {
        return static_cast<int64_t>(m_arrayDataSourceSecion0.size());
    }
    return static_cast<int64_t>(m_arrayDataSource.size());
}

std::optional<double> KQLocationViewController::heightForRowAtIndexPath(ui::TableView& tableView,
                                                                        const ui::IndexPath& indexPath) {
    if (&tableView == m_tableViewHeader.get()) {
        // Even rows are the captions (53), odd rows the location and the chosen region (42).
        return indexPath.row % 2 == 0 ? 53 : 42;
    }
    return 42;
}

std::shared_ptr<ui::TableViewCell> KQLocationViewController::cellForRowAtIndexPath(ui::TableView& tableView,
                                                                                   const ui::IndexPath& indexPath) {
    const auto row = static_cast<size_t>(indexPath.row);
    if (&tableView != m_tableViewHeader.get()) {
        auto cell = KQLocationCell::cellWithTableView(tableView);
        cell->labelTitle()->setFont(ui::Font::systemFont(14.5));
        cell->setItem(KQLocationItem::itemWithTitle<KQLocationItem>(m_arrayDataSource[row]->strKey, ""));
        return cell;
    }
    std::shared_ptr<KQProfileCommonCell> cell;
    if (row == 1 || row == 3) {
        // The two kept rows: given their item once, then updated by the taps alone.
        cell = row == 1 ? std::shared_ptr<KQProfileCommonCell>(section0ImageCell())
                        : std::shared_ptr<KQProfileCommonCell>(section0SelectedRegionCell());
        if (!cell->item()) {
            cell->setItem(m_arrayDataSourceSecion0[row]);
        }
    } else {
        cell = KQLocationSection0_1Cell::cellWithTableView(tableView);
        cell->setItem(m_arrayDataSourceSecion0[row]);
    }
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    return cell;
}

// Finds the list for the current step and shows it only if it has entries. At step 1 the index
// counts in the world list, because that is what the body showed when the country was tapped; at
// step 2 it counts in the list of provinces still on screen.
void KQLocationViewController::reloadData() {
    std::optional<WorldList> list;
    switch (m_locationState) {
    case 0:
        // This and the cases below copy the list of pointers, not the nodes. The move into
        // m_arrayDataSource further down therefore empties no child list inside the world tree.
        list = m_arrayWorldData;
        break;
    case 1:
        if (m_curSelectedIndex >= 0 && static_cast<size_t>(m_curSelectedIndex) < m_arrayWorldData.size()) {
            list = m_arrayWorldData[static_cast<size_t>(m_curSelectedIndex)]->idValue;
        }
        if (!list || list->empty()) {
            m_locationState = 0;
        }
        break;
    case 2:
        if (m_curSelectedIndex >= 0 && static_cast<size_t>(m_curSelectedIndex) < m_arrayDataSource.size()) {
            list = m_arrayDataSource[static_cast<size_t>(m_curSelectedIndex)]->idValue;
        }
        if (!list || list->empty()) {
            m_locationState = 1;
        }
        break;
    // After a city has been chosen there is no deeper list, so the body stays as it is.
    default:
        return;
    }
    if (list && !list->empty()) {
        m_arrayDataSource = std::move(*list);
        // The new list replaces the old one before the table asks for its rows again, so the count
        // and the cells come from the same list.
        tableViewBody()->reloadData();
    } else if (m_finalAddress) {
        // The tapped node has no children, so the choice is complete and moves up into the
        // location row. Before the first tap m_finalAddress is null, and an empty world list
        // leaves the header alone.
        section0ImageCell()->setItem(m_finalAddress);
    }
}

// Retitles the item of header row 3 in place and hands it to the kept cell again, since changing
// the item does not update the label. m_finalAddress shares that item, so it always carries the
// latest title.
void KQLocationViewController::showChoice(const std::string& title) {
    const auto& item = m_arrayDataSourceSecion0[3];
    item->setTitle(title);
    section0SelectedRegionCell()->setItem(item);
    m_finalAddress = item;
}

void KQLocationViewController::didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) {
    // Taps on the header are ignored, and so is a row outside the current list.
    if (&tableView != m_tableViewBody.get() || indexPath.row < 0 ||
        static_cast<size_t>(indexPath.row) >= m_arrayDataSource.size()) {
        return;
    }
    tableView.deselectRowAtIndexPath(indexPath, true);
    m_curSelectedIndex = indexPath.row;
    const std::string name = m_arrayDataSource[static_cast<size_t>(indexPath.row)]->strKey;
    switch (m_locationState) {
    case 0:
        m_locationState = 1;
        m_country = name;
        // The choice has to be shown before reloadData runs: for a node without children,
        // reloadData copies m_finalAddress into the location row, and in the other order that row
        // would miss the name just tapped.
        showChoice(m_country);
        reloadData();
        break;
    case 1:
        m_locationState = 2;
        m_province = name;
        // Example: for a country A that lists its cities directly, a tap on X stores X as the
        // province and shows "A X". The step goes to 2, finds no children and returns to 1, so a
        // tap on Y then gives "A Y".
        showChoice(m_country + " " + m_province);
        reloadData();
        break;
    // Steps 2 and 3 both end here. A further tap replaces only the city and keeps country and
    // province, and the list stays on screen so that it can be repeated.
    default:
        m_city = name;
        if (!m_city.empty()) {
            showChoice(m_country + " " + m_province + " " + m_city);
        }
        if (m_finalAddress) {
            section0ImageCell()->setItem(m_finalAddress);
        }
        m_locationState = 3;
        break;
    }
}

// Joins the names down to the deepest one chosen, without trailing blanks: "A", "A P" or "A P C".
// The names are never cleared between taps; that works because the picker does not return to an
// earlier step once a deeper list has been shown.
std::string KQLocationViewController::chosenRegion() const {
    if (!m_city.empty()) {
        return m_country + " " + m_province + " " + m_city;
    }
    if (!m_province.empty()) {
        return m_country + " " + m_province;
    }
    return m_country;
}

void KQLocationViewController::viewDidDisappear(bool animated) {
    ui::ViewController::viewDidDisappear(animated);
    // Locking first keeps the delegate alive during the call. An empty region means that nothing
    // was tapped, and then the delegate is not called.
    auto delegate = m_delegate.lock();
    const std::string region = chosenRegion();
    if (delegate && !region.empty()) {
        delegate->locationView(*this, region);
    }
}
