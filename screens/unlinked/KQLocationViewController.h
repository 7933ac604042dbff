#pragma once

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "screens/account/KQLocationViewDelegate.h"
#include "screens/account/KQProfileCommonItem.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {
class ImageView;
class Label;
} // namespace ui

// One node of the world list: a country (its children the provinces, or the cities of a
// country without provinces), a province (its children the cities) or a city (none).
class KQLocationWorldData {
public:
    using Children = std::vector<std::shared_ptr<KQLocationWorldData>>;

    static std::shared_ptr<KQLocationWorldData> locationData() { return std::make_shared<KQLocationWorldData>(); }
    static std::shared_ptr<KQLocationWorldData> locationDataWithValue(std::optional<Children> value, std::string key);
    void setData(std::optional<Children> value, std::string key);

    std::string strKey;              // the node's name
    std::optional<Children> idValue; // the children; none for a city
};

// A row of the picker's header table.
class KQLocationItem : public KQProfileCommonItem {};

// The picker's cells: a row of the body list, a caption row, the current location with
// its pin, and the region chosen so far.
class KQLocationCell : public KQProfileCommonCell {
public:
    static constexpr const char* kReuseIdentifier = "cellCountry";
    static std::shared_ptr<KQLocationCell> cellWithTableView(ui::TableView& tableView);
    KQLocationCell();
    void setItem(std::shared_ptr<KQProfileCommonItem> item) override;
    const std::shared_ptr<ui::Label>& labelTitle() const { return m_labelTitle; }

private:
    std::shared_ptr<ui::Label> m_labelTitle;
};

class KQLocationSection0_1Cell : public KQProfileCommonCell {
public:
    static constexpr const char* kReuseIdentifier = "cellCountry0";
    static std::shared_ptr<KQLocationSection0_1Cell> cellWithTableView(ui::TableView& tableView);
    KQLocationSection0_1Cell();
    void setItem(std::shared_ptr<KQProfileCommonItem> item) override;
    const std::shared_ptr<ui::Label>& labelTitle() const { return m_labelTitle; }

private:
    std::shared_ptr<ui::Label> m_labelTitle;
};

class KQLocationSection0_ImageCell : public KQProfileCommonCell {
public:
    static constexpr const char* kReuseIdentifier = "cellSecionImage";
    static std::shared_ptr<KQLocationSection0_ImageCell> cellWithTableView(ui::TableView& tableView);
    KQLocationSection0_ImageCell();
    // Shows the title, and the item's picture when it names one (else the picture stays).
    void setItem(std::shared_ptr<KQProfileCommonItem> item) override;
    const std::shared_ptr<ui::Label>& labelTitle() const { return m_labelTitle; }
    const std::shared_ptr<ui::ImageView>& imageViewIcon() const { return m_imageViewIcon; }

private:
    std::shared_ptr<ui::ImageView> m_imageViewIcon;
    std::shared_ptr<ui::Label> m_labelTitle;
};

class KQLocationSection0_2Cell : public KQProfileCommonCell {
public:
    static constexpr const char* kReuseIdentifier = "cellSecion23";
    static std::shared_ptr<KQLocationSection0_2Cell> cellWithTableView(ui::TableView& tableView);
    KQLocationSection0_2Cell();
    void setItem(std::shared_ptr<KQProfileCommonItem> item) override;
    const std::shared_ptr<ui::Label>& labelTitle() const { return m_labelTitle; }

private:
    std::shared_ptr<ui::Label> m_labelCaption;
    std::shared_ptr<ui::Label> m_labelTitle;
};

// The region picker ("选择地区"): country, province and city in three steps from the
// bundle's world list "shijieshuju.json", with the current location and the region chosen
// so far in a fixed header. Each time it leaves the screen it tells its delegate the
// region chosen, as one text of blank-separated names.
class KQLocationViewController : public ui::ViewController,
                                 public ui::TableViewDataSource,
                                 public ui::TableViewDelegate {
public:
    using WorldList = std::vector<std::shared_ptr<KQLocationWorldData>>;

    // The countries of a world list text, in file order; nothing for a text that is no
    // such list. Parsed with the JSON codec; safe on any thread.
    static WorldList worldFromJSONText(std::string_view text);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    void setupData();
    void initUI();
    // Shows the list of the current step (and steps back when that list is empty).
    void reloadData();

    int32_t locationState() const { return m_locationState; }
    int64_t curSelectedIndex() const { return m_curSelectedIndex; }
    std::shared_ptr<KQLocationViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<KQLocationViewDelegate> delegate) { m_delegate = std::move(delegate); }
    const std::string& curLocation() const { return m_curLocation; }
    void setCurLocation(std::string location) { m_curLocation = std::move(location); }
    const WorldList& arrayWorldData() const { return m_arrayWorldData; }
    const WorldList& arrayDataSource() const { return m_arrayDataSource; }
    const std::vector<std::shared_ptr<KQLocationItem>>& arrayDataSourceSecion0() const {
        return m_arrayDataSourceSecion0;
    }
    const std::string& country() const { return m_country; }
    const std::string& province() const { return m_province; }
    const std::string& city() const { return m_city; }
    const std::shared_ptr<KQLocationItem>& finalAddress() const { return m_finalAddress; }
    // Whether the world list has been read (the body shows nothing before).
    bool worldLoaded() const { return m_worldLoaded; }
    // The region text the delegate is told: the chosen names joined by blanks.
    std::string chosenRegion() const;

    const std::shared_ptr<ui::TableView>& tableViewHeader();
    const std::shared_ptr<ui::TableView>& tableViewBody();
    const std::shared_ptr<KQLocationSection0_ImageCell>& section0ImageCell();
    const std::shared_ptr<KQLocationSection0_2Cell>& section0SelectedRegionCell();

    int64_t numberOfRowsInSection(ui::TableView& tableView, int64_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView,
                                                             const ui::IndexPath& indexPath) override;
    std::optional<double> heightForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    std::optional<double> heightForHeaderInSection(ui::TableView&, int64_t) override { return 0; }
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

private:
    void showChoice(const std::string& title);

    int32_t m_locationState { 0 }; // 0 country, 1 province, 2 city, 3 city chosen
    int64_t m_curSelectedIndex { 0 };
    std::weak_ptr<KQLocationViewDelegate> m_delegate;
    std::string m_curLocation;
    WorldList m_arrayWorldData;
    std::shared_ptr<ui::TableView> m_tableViewHeader;
    std::shared_ptr<ui::TableView> m_tableViewBody;
    WorldList m_arrayDataSource;
    std::vector<std::shared_ptr<KQLocationItem>> m_arrayDataSourceSecion0;
    std::string m_country;
    std::string m_province;
    std::string m_city;
    std::shared_ptr<KQLocationSection0_ImageCell> m_section0ImageCell;
    std::shared_ptr<KQLocationSection0_2Cell> m_section0SelectedRegionCell;
    std::shared_ptr<KQLocationItem> m_finalAddress;
    bool m_worldLoaded { false };
};
